// What the parts of the database store share: the open session, which half of the page shows (on a
// narrow window) and which tab, the SQL the session's server speaks, the page's short texts and its
// confirmation dialog.
import type { Ref } from 'vue'
import type { Asking } from '../app/util/confirmation'
import type { Flash } from '../app/util/flash'

export interface DbPage {
  sessionId: Readonly<Ref<string | null>>
  /** On a narrow window: true while the list of connections and tables shows instead of the work area. */
  listMode: Ref<boolean>
  tab: Ref<'data' | 'query'>
  isMysql: Readonly<Ref<boolean>>
  flash: Flash
  ask: Asking['ask']
}
