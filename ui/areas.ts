// Every area of the UI plugs into the frame here, once, when the page starts: the entry (main.ts) imports
// this module before the router, which builds its table from what is registered. A new area adds its
// definition (its folder's area.ts) to the list. Only the composition root imports the areas: the frame
// (app/) reaches them through what they register.
import { registerArea } from './app/area'
import { accountArea } from './account/area'
import { clipsyncArea } from './clipsync/area'
import { agentArea } from './agent/area'
import { communityArea } from './community/area'
import { databaseArea } from './database/area'
import { gamemanagerArea } from './gamemanager/area'
import { mailArea } from './mail/area'
import { notesArea } from './notes/area'
import { redisArea } from './redis/area'
import { socialArea } from './social/area'
import { sshArea } from './ssh/area'
import { storageArea } from './storage/area'
import { syncArea } from './sync/area'
import { toolsArea } from './tools/area'
import { voiceArea } from './voice/area'
import { watchArea } from './watch/area'

for (const area of [
  toolsArea,
  notesArea,
  databaseArea,
  redisArea,
  sshArea,
  mailArea,
  storageArea,
  syncArea,
  clipsyncArea,
  watchArea,
  accountArea,
  socialArea,
  communityArea,
  gamemanagerArea,
  voiceArea,
  agentArea,
])
  registerArea(area)
