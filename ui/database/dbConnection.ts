// The database page's connection: the form and the saved connections, the one open session, and the
// server's other databases, which the page reconnects to on a switch.
import { computed, reactive, ref } from 'vue'
import { dbProfileApi, useConnectionSession } from '../app/connections'
import type { Flash } from '../app/util/flash'
import { dbApi, portOf, type DbRecord } from './dbApi'

export const JOB_ID = 'db-session'

const DATABASES_MYSQL =
  "SELECT schema_name FROM information_schema.schemata WHERE schema_name NOT IN ('information_schema','mysql','performance_schema','sys') ORDER BY schema_name"
const DATABASES_PG = 'SELECT datname FROM pg_database WHERE datistemplate=false ORDER BY datname'

const emptyForm = () => ({ dbType: 'postgresql', host: '', port: '5432' as string | number, database: '', username: '', password: '' })

const missing = (r: { host?: string; database?: string; username?: string }) =>
  r.host && r.database && r.username ? null : 'Host, veritabanı ve kullanıcı gerekli'

export interface DbConnectionHooks {
  /** The page's first loads once a session is open. */
  opened(): Promise<unknown>
  /** Whether the session may close now (see useConnectionSession). */
  mayClose(): Promise<boolean>
  /** Clears what the page showed of a session that closed. */
  closed(): void
  /** Clears the rest of what the user typed or saw, at a sign-out. */
  forget(): void
}

export function useDbConnection(flash: Flash, hooks: DbConnectionHooks) {
  const form = reactive(emptyForm())
  /** The record the open session was made from. */
  const current = ref<DbRecord | null>(null)
  const databases = ref<string[]>([])
  // The native side speaks MySQL for both of these names; the page's own SQL follows it.
  const isMysql = computed(() => current.value?.dbType === 'mysql' || current.value?.dbType === 'mariadb')
  const offersMysqlTypes = computed(() => current.value?.dbType === 'mysql')

  const session = useConnectionSession<DbRecord>({
    flash,
    profileApi: dbProfileApi,
    profileToSave() {
      const lack = missing(form)
      if (lack) return lack
      const data: Record<string, unknown> = {
        dbType: form.dbType,
        host: form.host,
        port: portOf(form.port),
        database: form.database,
        username: form.username,
      }
      if (form.password) data.password = form.password
      return { name: `${form.database}@${form.host}`, data }
    },
    native: dbApi,
    desktopOnly: 'Veritabanı sadece masaüstünde',
    missing,
    titleOf: (record) => record.name || `${record.database}@${record.host}`,
    job: { id: JOB_ID, label: (title) => `Veritabanı: ${title}`, path: '/server/database', icon: 'pi pi-database' },
    async opened(record) {
      current.value = { ...record }
      await hooks.opened()
      void loadDatabases()
    },
    mayClose: hooks.mayClose,
    closed: hooks.closed,
    forget() {
      current.value = null
      Object.assign(form, emptyForm())
      databases.value = []
      hooks.forget()
    },
  })

  async function loadDatabases() {
    const id = session.sessionId.value
    if (!id) return
    try {
      const result = await dbApi.query(id, isMysql.value ? DATABASES_MYSQL : DATABASES_PG)
      databases.value = result.rows.map((r) => String(r.datname ?? r.schema_name ?? ''))
    } catch {
      databases.value = []
    }
  }

  async function switchDatabase(name: string) {
    const record = current.value
    if (!record || name === record.database) return
    const copy: DbRecord = { ...record, database: name }
    delete copy.name
    if (!(await session.disconnect())) return
    await session.connect(copy)
  }

  return { ...session, form, current, databases, isMysql, offersMysqlTypes, loadDatabases, switchDatabase }
}
