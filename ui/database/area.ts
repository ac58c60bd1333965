// The database area: the database page of the server section. At start-up (a reload included) it closes
// the session that the page before left open, so its transaction and locks do not outlive the page.
import type { AreaDefinition } from '../app/area'
import { isNativeShell } from '../app/platform'
import { closeEarlierSession } from './transaction'

export const databaseArea: AreaDefinition = {
  id: 'database',
  pages: {
    '/server/database': () => import('./DatabaseView.vue'),
  },
  startup() {
    if (!isNativeShell()) return
    void closeEarlierSession().then(async (said) => {
      if (!said) return
      const { useDatabaseStore } = await import('./databaseStore')
      useDatabaseStore().notice = said
    })
  },
}
