// The notes area: the notes page, and the presence signals the service fires "on visit" and "on
// leave" reminders on.
import type { AreaDefinition } from '../app/area'
import { onDemand } from '../app/util/onDemand'

// The service's calls load with the first visit signal, not with the page.
const notes = onDemand(() => import('./notesApi'))

export const notesArea: AreaDefinition = {
  id: 'notes',
  pages: { '/storage/notes': () => import('./NotesView.vue') },
  visitTracker: {
    visit: () => void notes((m) => m.notesApi.trackVisit()),
    leave: () => void notes((m) => m.notesApi.trackLeave()),
  },
}
