// The database area: the database page of the server section.
import type { AreaDefinition } from '../app/area'

export const databaseArea: AreaDefinition = {
  id: 'database',
  pages: {
    '/server/database': () => import('./DatabaseView.vue'),
  },
}
