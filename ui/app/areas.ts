// Every area of the UI plugs into the frame here, once, when the page starts: the router imports this
// module before it builds its table. A new area adds its definition (its folder's area.ts) to the list.
import { registerArea } from './area'
import { databaseArea } from '../database/area'
import { mailArea } from '../mail/area'
import { notesArea } from '../notes/area'
import { storageArea } from '../storage/area'
import { toolsArea } from '../tools/area'
import { voiceArea } from '../voice/area'

for (const area of [toolsArea, notesArea, databaseArea, mailArea, storageArea, voiceArea]) registerArea(area)
