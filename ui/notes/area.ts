// The notes area: the notes page, and the presence signals the service fires "on visit" and "on
// leave" reminders on.
import type { AreaDefinition } from '../app/area'
import { notesApi } from './notesApi'

export const notesArea: AreaDefinition = {
  id: 'notes',
  pages: { '/storage/notes': () => import('./NotesView.vue') },
  visitTracker: {
    visit: () => void notesApi.trackVisit(),
    leave: () => void notesApi.trackLeave(),
  },
}
