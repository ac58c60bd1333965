// Every route family of the stand-in. A new family is one file in this folder and one entry here.

import type { RouteFamily } from '../service.ts';
import { account } from './account.ts';
import { agent } from './agent.ts';
import { auth } from './auth.ts';
import { clipboard } from './clipboard.ts';
import { community } from './community.ts';
import { connections } from './connections.ts';
import { control } from './control.ts';
import { fileshare } from './fileshare.ts';
import { friendShares } from './friend_shares.ts';
import { gamemanager } from './gamemanager.ts';
import { mail } from './mail.ts';
import { modules } from './modules.ts';
import { notes } from './notes.ts';
import { notifications } from './notifications.ts';
import { social } from './social.ts';
import { storage } from './storage.ts';
import { syncCommit } from './sync_commit.ts';
import { syncDevices } from './sync_devices.ts';
import { syncFeed } from './sync_feed.ts';
import { syncWeb } from './sync_web.ts';
import { updates } from './updates.ts';
import { users } from './users.ts';
import { voice } from './voice.ts';
import { voicechat } from './voicechat.ts';
import { watch } from './watch.ts';

export const ROUTE_FAMILIES: readonly RouteFamily[] = [
  control,
  users,
  auth,
  modules,
  notifications,
  updates,
  notes,
  // The friends routes come before the friend shares', which answer only what sharing needs of them.
  account,
  social,
  storage,
  friendShares,
  fileshare,
  agent,
  mail,
  syncDevices,
  syncCommit,
  // The web API's answer for a node's versions carries what the page and the puller read, so it comes first.
  syncWeb,
  syncFeed,
  clipboard,
  connections,
  voice,
  voicechat,
  watch,
  community,
  gamemanager,
];
