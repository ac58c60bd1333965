// Every route family of the stand-in. A new family is one file in this folder and one entry here.

import type { RouteFamily } from '../service.ts';
import { agent } from './agent.ts';
import { auth } from './auth.ts';
import { clipboard } from './clipboard.ts';
import { connections } from './connections.ts';
import { control } from './control.ts';
import { friendShares } from './friend_shares.ts';
import { mail } from './mail.ts';
import { modules } from './modules.ts';
import { notes } from './notes.ts';
import { notifications } from './notifications.ts';
import { storage } from './storage.ts';
import { syncBlocks } from './sync_blocks.ts';
import { syncDevices } from './sync_devices.ts';
import { updates } from './updates.ts';
import { users } from './users.ts';
import { voice } from './voice.ts';

export const ROUTE_FAMILIES: readonly RouteFamily[] = [
  control,
  users,
  auth,
  modules,
  notifications,
  updates,
  notes,
  storage,
  friendShares,
  agent,
  mail,
  syncDevices,
  syncBlocks,
  clipboard,
  connections,
  voice,
];
