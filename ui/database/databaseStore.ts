// The `database` store: the database page's one session at a time, its tables and the data grid, the
// row editor, the SQL tab, the schema and database operations, export and import. The store owns the
// open session (its job's cancel ends it), so the page may go and come back to it; a sign-out closes it
// and clears everything the user typed or saw, since the next user gets the same store.
import { defineStore } from 'pinia'
import { computed, onScopeDispose, reactive, ref } from 'vue'
import { registerLifecycle } from '../app/hub/registry'
import { isNativeShell } from '../app/platform'
import { useJobsStore } from '../app/stores/jobs'
import { shellFileDialog, shellSaveDialog } from '../app/native/services'
import { readTextFile, writeFile } from '../app/native/fs'
import { useBusy } from '../app/util/busy'
import { useFlash } from '../app/util/flash'
import { dbProfileApi, openSession, profilesOf, type ConnectionProfile } from '../app/connections'
import { dbApi, DB_PAGE_SIZE, portOf, type ColumnInfo, type DbRecord, type QueryResult, type TableInfo } from './dbApi'
import { alterStatements, changesSchema, editText, quoteIdent, toCsv, toInserts, type DesignRow } from './sqlText'

export const FLASH_MS = 2800
export const JOB_ID = 'db-session'
const NO_ROW_CHANGED = 'Hiçbir satır değişmedi'

const DATABASES_MYSQL =
  "SELECT schema_name FROM information_schema.schemata WHERE schema_name NOT IN ('information_schema','mysql','performance_schema','sys') ORDER BY schema_name"
const DATABASES_PG = 'SELECT datname FROM pg_database WHERE datistemplate=false ORDER BY datname'
const COMPLETION_SQL =
  "SELECT table_schema, table_name, column_name FROM information_schema.columns WHERE table_schema NOT IN ('pg_catalog','information_schema') ORDER BY table_schema, table_name, ordinal_position"

const errorText = (e: unknown) => (typeof e === 'string' ? e : e instanceof Error ? e.message : String(e))

export interface RowDialog {
  open: boolean
  mode: 'insert' | 'update'
  form: Record<string, string>
  loaded: Record<string, string>
  key: Record<string, unknown>
  /** The key's cells that are not text, by their bytes in hex (see keyRawOf). */
  keyRaw: Record<string, string>
}

export interface Confirmation {
  open: boolean
  title: string
  message: string
  action: () => unknown
}

const emptyForm = () => ({ dbType: 'postgresql', host: '', port: '5432' as string | number, database: '', username: '', password: '' })
const closedRowDialog = (): RowDialog => ({ open: false, mode: 'insert', form: {}, loaded: {}, key: {}, keyRaw: {} })
const closedConfirmation = (): Confirmation => ({ open: false, title: '', message: '', action: () => {} })

export const useDatabaseStore = defineStore('database', () => {
  const jobs = useJobsStore()
  const flash = useFlash(FLASH_MS)
  /** Counts the sign-outs: a connect answered after one is closed at once instead of opened. */
  let epoch = 0
  const profiles = ref<ConnectionProfile[]>([])
  const sessionId = ref<string | null>(null)
  const connected = ref(false)
  const listMode = ref(true)
  const connecting = ref(false)
  const title = ref('')
  const sessionHost = ref('')
  const current = ref<DbRecord | null>(null)
  const form = reactive(emptyForm())
  const tables = ref<TableInfo[]>([])
  const selected = ref<TableInfo | null>(null)
  const columns = ref<ColumnInfo[]>([])
  const rows = ref<Record<string, unknown>[]>([])
  const total = ref(0)
  const page = ref(1)
  const loading = ref(false)
  const tab = ref<'data' | 'query'>('data')
  const queryText = ref('')
  const queryResult = ref<QueryResult | null>(null)
  const queryError = ref('')
  const running = ref(false)
  const rowDialog = reactive<RowDialog>(closedRowDialog())
  const confirmation = reactive<Confirmation>(closedConfirmation())
  const schemas = ref<string[]>(['public'])
  const databases = ref<string[]>([])
  const completionMap = ref<Record<string, string[]>>({})

  // The native side speaks MySQL for both of these names; the page's own SQL follows it.
  const isMysql = computed(() => current.value?.dbType === 'mysql' || current.value?.dbType === 'mariadb')
  const offersMysqlTypes = computed(() => current.value?.dbType === 'mysql')
  const keyColumns = computed(() => columns.value.filter((c) => c.is_pk).map((c) => c.name))
  const hasKey = computed(() => keyColumns.value.length > 0)
  const pageCount = computed(() => Math.max(1, Math.ceil(total.value / DB_PAGE_SIZE)))
  const q = (name: string) => quoteIdent(name, isMysql.value)

  function ask(titleText: string, message: string, action: () => unknown) {
    Object.assign(confirmation, { open: true, title: titleText, message, action })
  }

  async function listProfiles() {
    profiles.value = profilesOf(await dbProfileApi.list())
  }

  // A saved connection is sent once at a time: a second press while it is on its way would save it twice.
  const profileSaving = useBusy()
  const saveProfile = () => profileSaving.run(saveProfileNow)

  async function saveProfileNow() {
    if (!form.host || !form.database || !form.username) return flash.show('Host, veritabanı ve kullanıcı gerekli')
    const data: Record<string, unknown> = {
      dbType: form.dbType,
      host: form.host,
      port: portOf(form.port),
      database: form.database,
      username: form.username,
    }
    if (form.password) data.password = form.password
    const result = await dbProfileApi.save(`${form.database}@${form.host}`, data)
    if (!result.ok) return flash.show('Kaydedilemedi')
    flash.show('Bağlantı kaydedildi')
    await listProfiles()
  }

  async function connect(record: DbRecord) {
    if (!isNativeShell()) return flash.show('Veritabanı sadece masaüstünde')
    if (!record.host || !record.database || !record.username) return flash.show('Host, veritabanı ve kullanıcı gerekli')
    connecting.value = true
    const started = epoch
    try {
      const id = await openSession(
        (id) => dbApi.connect(id, record),
        (id) => dbApi.close(id),
        () => started === epoch,
        (e) => flash.show(errorText(e)),
      )
      if (!id) return
      sessionId.value = id
      connected.value = true
      current.value = { ...record }
      title.value = record.name || `${record.database}@${record.host}`
      jobs.start({ id: JOB_ID, label: `Veritabanı: ${title.value}`, path: '/server/database', icon: 'pi pi-database', cancel: disconnect, session: true })
      sessionHost.value = record.host ?? ''
      await loadTables()
      void loadSchemas()
      void loadDatabases()
    } finally {
      connecting.value = false
    }
  }

  async function disconnect() {
    const id = sessionId.value
    if (id) await dbApi.close(id).catch(() => undefined)
    sessionId.value = null
    connected.value = false
    listMode.value = true
    jobs.finish(JOB_ID)
    tables.value = []
    selected.value = null
    columns.value = []
    rows.value = []
    queryResult.value = null
  }

  async function loadTables() {
    const id = sessionId.value
    if (!id) return
    try {
      tables.value = await dbApi.tables(id)
    } catch (e) {
      flash.show(errorText(e))
      return
    }
    void buildCompletion()
  }

  async function buildCompletion() {
    const id = sessionId.value
    if (!id) return
    try {
      const result = await dbApi.query(id, COMPLETION_SQL)
      const map: Record<string, string[]> = {}
      for (const r of result.rows) {
        const schema = String(r.table_schema ?? ''), table = String(r.table_name ?? ''), column = String(r.column_name ?? '')
        for (const key of [table, `${schema}.${table}`]) (map[key] ??= []).push(column)
      }
      completionMap.value = map
    } catch {
      // completion keeps what it had
    }
  }

  async function loadSchemas() {
    const id = sessionId.value
    if (!id) return
    try {
      schemas.value = await dbApi.schemas(id)
    } catch {
      schemas.value = ['public']
    }
  }

  async function loadDatabases() {
    const id = sessionId.value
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
    await disconnect()
    await connect(copy)
  }

  async function openTable(t: TableInfo) {
    listMode.value = false
    selected.value = t
    page.value = 1
    tab.value = 'data'
    const id = sessionId.value
    if (!id) return
    loading.value = true
    try {
      columns.value = await dbApi.columns(id, t.schema, t.name)
      await loadPage()
    } catch (e) {
      flash.show(errorText(e))
    } finally {
      loading.value = false
    }
  }

  async function loadPage() {
    const id = sessionId.value, t = selected.value
    if (!id || !t) return
    loading.value = true
    try {
      const result = await dbApi.tableRows(id, t.schema, t.name, DB_PAGE_SIZE, (page.value - 1) * DB_PAGE_SIZE)
      rows.value = result.rows
      total.value = result.total ?? result.rows.length
    } catch (e) {
      flash.show(errorText(e))
    } finally {
      loading.value = false
    }
  }

  async function goToPage(n: number) {
    page.value = Math.min(Math.max(1, n), pageCount.value)
    await loadPage()
  }

  function keyOf(row: Record<string, unknown>): Record<string, unknown> {
    const key: Record<string, unknown> = {}
    for (const name of keyColumns.value) key[name] = row[name] ?? null
    return key
  }

  /** A key cell whose bytes are not text (a BINARY key) comes with them in hex as `<column>Raw` beside it,
   *  unless a column has that name: its text, with U+FFFD for the bad bytes, would name no row. */
  function keyRawOf(row: Record<string, unknown>): Record<string, string> {
    const raw: Record<string, string> = {}
    for (const name of keyColumns.value) {
      const bytes = row[`${name}Raw`]
      if (typeof bytes === 'string' && !columns.value.some((c) => c.name === `${name}Raw`)) raw[name] = bytes
    }
    return raw
  }

  function openInsert() {
    const f: Record<string, string> = {}
    for (const c of columns.value) f[c.name] = ''
    Object.assign(rowDialog, { open: true, mode: 'insert', form: f, loaded: {}, key: {}, keyRaw: {} })
  }

  function openEdit(row: Record<string, unknown>) {
    if (!hasKey.value) return flash.show('Bu tabloda birincil anahtar yok — düzenlenemez')
    const f: Record<string, string> = {}
    for (const c of columns.value) f[c.name] = editText(row[c.name])
    Object.assign(rowDialog, { open: true, mode: 'update', form: f, loaded: { ...f }, key: keyOf(row), keyRaw: keyRawOf(row) })
  }

  async function saveRow() {
    const id = sessionId.value, t = selected.value
    if (!id || !t) return
    try {
      if (rowDialog.mode === 'insert') {
        const values: Record<string, unknown> = {}
        for (const c of columns.value) if (rowDialog.form[c.name]) values[c.name] = rowDialog.form[c.name]
        if (!Object.keys(values).length) return flash.show('En az bir alan gir')
        await dbApi.insert(id, t.schema, t.name, values)
        flash.show('Satır eklendi')
      } else {
        const values: Record<string, unknown> = {}
        for (const c of columns.value) {
          if (c.is_pk) continue
          const text = rowDialog.form[c.name] ?? ''
          if (text !== rowDialog.loaded[c.name]) values[c.name] = text === '' ? null : text
        }
        if (!Object.keys(values).length) {
          flash.show('Değişiklik yok')
          rowDialog.open = false
          return
        }
        const changed = await dbApi.update(id, t.schema, t.name, rowDialog.key, values, rowDialog.keyRaw)
        if (changed === 0) return flash.show(NO_ROW_CHANGED)
        flash.show('Satır güncellendi')
      }
      rowDialog.open = false
      await loadPage()
    } catch (e) {
      flash.show(errorText(e))
    }
  }

  function askDeleteRow(row: Record<string, unknown>) {
    if (!hasKey.value) return flash.show('Birincil anahtar yok — silinemez')
    const key = keyOf(row)
    const keyRaw = keyRawOf(row)
    ask('Satırı Sil', 'Bu satır silinsin mi?', async () => {
      const id = sessionId.value, t = selected.value
      if (!id || !t) return
      try {
        const changed = await dbApi.del(id, t.schema, t.name, key, keyRaw)
        if (changed === 0) return flash.show(NO_ROW_CHANGED)
        flash.show('Silindi')
        await loadPage()
      } catch (e) {
        flash.show(errorText(e))
      }
    })
  }

  async function runQuery() {
    const id = sessionId.value
    if (!id || !queryText.value.trim()) return
    running.value = true
    queryError.value = ''
    queryResult.value = null
    try {
      const result = await dbApi.query(id, queryText.value)
      queryResult.value = result
      if (result.affected !== null) flash.show(`${result.affected} satır etkilendi`)
      // The table list and completion follow a schema change made by hand, as they do for the designer's.
      if (changesSchema(queryText.value)) await loadTables()
    } catch (e) {
      queryError.value = errorText(e)
    } finally {
      running.value = false
    }
  }

  const queryStatus = computed(() => {
    const r = queryResult.value
    if (!r) return ''
    return r.affected !== null ? `${r.affected} satır etkilendi` : `${r.rows.length} satır`
  })

  // ---- schemas, databases and tables ----------------------------------------------------------------

  async function createDatabase(name: string) {
    const id = sessionId.value
    if (!id || !name.trim()) return
    try {
      await dbApi.createDatabase(id, name.trim())
      flash.show('Veritabanı oluşturuldu — kullanmak için ona yeniden bağlan')
    } catch (e) {
      flash.show(errorText(e))
    }
  }

  async function createSchema(name: string) {
    const id = sessionId.value
    if (!id || !name.trim()) return
    try {
      await dbApi.createSchema(id, name.trim())
      flash.show('Şema oluşturuldu')
      await loadSchemas()
      await loadTables()
    } catch (e) {
      flash.show(errorText(e))
    }
  }

  async function renameSchema(oldName: string, newName: string) {
    const id = sessionId.value
    if (!id || !newName.trim() || !oldName) return
    try {
      await dbApi.runScript(id, `ALTER SCHEMA ${q(oldName)} RENAME TO ${q(newName.trim())}`)
      flash.show('Şema yeniden adlandırıldı')
      await loadSchemas()
      await loadTables()
    } catch (e) {
      flash.show(errorText(e))
    }
  }

  function askDropSchema(schema: string) {
    ask('Şemayı Sil', `“${schema}” şeması ve İÇİNDEKİ TÜM tablolar/veriler silinecek (CASCADE). Emin misin?`, async () => {
      const id = sessionId.value
      if (!id) return
      try {
        await dbApi.dropSchema(id, schema, true)
        flash.show('Şema silindi')
        await loadSchemas()
        await loadTables()
      } catch (e) {
        flash.show(errorText(e))
      }
    })
  }

  /** Creates a table; false keeps the dialog open. */
  async function createTable(schema: string, name: string, design: DesignRow[]): Promise<boolean> {
    const id = sessionId.value
    if (!id) return false
    if (!name.trim()) {
      flash.show('Tablo adı gerekli')
      return false
    }
    const kept = design.filter((r) => r.name.trim())
    if (!kept.length) {
      flash.show('En az bir kolon gir')
      return false
    }
    try {
      await dbApi.createTable(
        id,
        schema,
        name.trim(),
        kept.map((r) => ({ name: r.name, dataType: r.dataType, nullable: r.nullable, default: r.default, isPk: r.isPk })),
      )
    } catch (e) {
      flash.show(errorText(e))
      return false
    }
    flash.show('Tablo oluşturuldu')
    await loadTables()
    return true
  }

  /** Loads a table's columns for the edit dialog; null when that failed. */
  async function designRows(t: TableInfo): Promise<DesignRow[] | null> {
    const id = sessionId.value
    if (!id) return null
    try {
      const cols = await dbApi.columns(id, t.schema, t.name)
      return cols.map((c) => {
        const loaded = { name: c.name, dataType: c.data_type, nullable: c.nullable, default: c.default ?? '' }
        return { ...loaded, isPk: c.is_pk, loaded: { ...loaded } }
      })
    } catch (e) {
      flash.show(errorText(e))
      return null
    }
  }

  /** Applies the edit dialog; false keeps it open. */
  async function alterTable(t: TableInfo, newName: string, design: DesignRow[]): Promise<boolean> {
    const id = sessionId.value
    if (!id) return false
    const statements = alterStatements(t.schema, t.name, newName, design, isMysql.value)
    if (!statements.length) {
      flash.show('Değişiklik yok')
      return true
    }
    try {
      await dbApi.runScript(id, statements.join(';\n') + ';')
    } catch (e) {
      flash.show(errorText(e))
      return false
    }
    flash.show('Tablo güncellendi')
    await loadTables()
    const sel = selected.value
    if (tab.value === 'data' && sel && sel.schema === t.schema && sel.name === t.name) {
      await openTable({ schema: t.schema, name: newName.trim() || t.name })
    }
    return true
  }

  function askDropTable(t: TableInfo) {
    ask('Tabloyu Sil', `“${t.schema}.${t.name}” tablosu ve tüm verisi silinecek. Emin misin?`, async () => {
      const id = sessionId.value
      if (!id) return
      try {
        await dbApi.dropTable(id, t.schema, t.name)
        flash.show('Tablo silindi')
        const sel = selected.value
        if (sel && sel.schema === t.schema && sel.name === t.name) {
          selected.value = null
          rows.value = []
          columns.value = []
        }
        await loadTables()
      } catch (e) {
        flash.show(errorText(e))
      }
    })
  }

  // ---- export and import ----------------------------------------------------------------------------

  async function exportAs(format: 'csv' | 'sql') {
    const id = sessionId.value
    if (!id) return
    let source: QueryResult
    let base: string, schema: string, table: string
    const sel = selected.value
    if (tab.value === 'data' && sel) {
      try {
        source = await dbApi.query(id, `SELECT * FROM ${q(sel.schema)}.${q(sel.name)}`)
      } catch (e) {
        return flash.show(errorText(e))
      }
      base = sel.name
      schema = sel.schema
      table = sel.name
    } else if (queryResult.value && queryResult.value.columns.length) {
      source = queryResult.value
      base = 'sorgu'
      schema = 'public'
      table = 'sorgu'
    } else {
      return flash.show('Aktarılacak veri yok')
    }
    const text =
      format === 'csv'
        ? toCsv(source.columns, source.rows)
        : toInserts(schema, table, source.columns, source.rows, isMysql.value)
    try {
      const path = await shellSaveDialog({ defaultPath: `${base}.${format}` })
      if (!path) return
      await writeFile(path, new TextEncoder().encode(text))
      flash.show('Dışa aktarıldı')
    } catch (e) {
      flash.show(errorText(e))
    }
  }

  async function importSql() {
    const id = sessionId.value
    if (!id) return
    try {
      const path = await shellFileDialog({ multiple: false, filters: [{ name: 'SQL', extensions: ['sql'] }] })
      if (typeof path !== 'string') return
      const text = await readTextFile(path)
      const n = await dbApi.runScript(id, text)
      flash.show(`İçe aktarıldı (${n} satır etkilendi)`)
      await loadTables()
      await loadSchemas()
      if (selected.value) await loadPage()
    } catch (e) {
      flash.show(errorText(e))
    }
  }

  /** Closes the open session and forgets everything: nobody is signed in any more. */
  function reset() {
    epoch++
    const id = sessionId.value
    if (id) void dbApi.close(id).catch(() => undefined)
    jobs.finish(JOB_ID)
    flash.text.value = ''
    profiles.value = []
    sessionId.value = null
    connected.value = false
    listMode.value = true
    connecting.value = false
    title.value = ''
    sessionHost.value = ''
    current.value = null
    Object.assign(form, emptyForm())
    tables.value = []
    selected.value = null
    columns.value = []
    rows.value = []
    total.value = 0
    page.value = 1
    loading.value = false
    tab.value = 'data'
    queryText.value = ''
    queryResult.value = null
    queryError.value = ''
    running.value = false
    Object.assign(rowDialog, closedRowDialog())
    Object.assign(confirmation, closedConfirmation())
    schemas.value = ['public']
    databases.value = []
    completionMap.value = {}
  }
  onScopeDispose(registerLifecycle({ onSignOut: reset }))

  return {
    flashText: flash.text, say: flash.show, profiles, sessionId, connected, listMode, connecting, title, sessionHost, current, form, tables, selected,
    columns, rows, total, page, loading, tab, queryText, queryResult, queryError, running, rowDialog, confirmation,
    schemas, databases, completionMap, isMysql, offersMysqlTypes, keyColumns, hasKey, pageCount, queryStatus,
    listProfiles, saveProfile, profileSaving, connect, disconnect, loadTables, loadSchemas, loadDatabases, switchDatabase, openTable,
    loadPage, goToPage, openInsert, openEdit, saveRow, askDeleteRow, runQuery, createDatabase, createSchema,
    renameSchema, askDropSchema, createTable, designRows, alterTable, askDropTable, exportAs, importSql, reset,
  }
})
