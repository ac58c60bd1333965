// The database page's schema: the session's schemas and tables, the names the SQL editor completes,
// and the statements that create, rename, change and drop databases, schemas and tables.
import { ref } from 'vue'
import { errorText } from '../app/util/errorText'
import { dbApi, type TableInfo } from './dbApi'
import type { DbPage } from './dbPage'
import { alterStatements, quoteIdent, type DesignRow } from './sqlText'
import type { useTablePage } from './tablePage'

const COMPLETION_SQL =
  "SELECT table_schema, table_name, column_name FROM information_schema.columns WHERE table_schema NOT IN ('pg_catalog','information_schema') ORDER BY table_schema, table_name, ordinal_position"

type TablePage = Pick<ReturnType<typeof useTablePage>, 'shows' | 'openTable' | 'closeTable'>

export function useSchema({ sessionId, tab, isMysql, flash, ask }: DbPage, tablePage: TablePage) {
  const tables = ref<TableInfo[]>([])
  const schemas = ref<string[]>(['public'])
  /** Each table's columns, by its name and by schema.name. */
  const completionMap = ref<Record<string, string[]>>({})
  const q = (name: string) => quoteIdent(name, isMysql.value)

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

  /** Runs a change of the schemas and, when it worked, says so and lists schemas and tables again. */
  async function changeSchemas(change: () => Promise<unknown>, done: string) {
    try {
      await change()
      flash.show(done)
      await loadSchemas()
      await loadTables()
    } catch (e) {
      flash.show(errorText(e))
    }
  }

  async function createSchema(name: string) {
    const id = sessionId.value
    if (!id || !name.trim()) return
    await changeSchemas(() => dbApi.createSchema(id, name.trim()), 'Şema oluşturuldu')
  }

  async function renameSchema(oldName: string, newName: string) {
    const id = sessionId.value
    if (!id || !newName.trim() || !oldName) return
    const statement = `ALTER SCHEMA ${q(oldName)} RENAME TO ${q(newName.trim())}`
    await changeSchemas(() => dbApi.runScript(id, statement), 'Şema yeniden adlandırıldı')
  }

  function askDropSchema(schema: string) {
    ask('Şemayı Sil', `“${schema}” şeması ve İÇİNDEKİ TÜM tablolar/veriler silinecek (CASCADE). Emin misin?`, async () => {
      const id = sessionId.value
      if (!id) return
      await changeSchemas(() => dbApi.dropSchema(id, schema, true), 'Şema silindi')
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
    if (tab.value === 'data' && tablePage.shows(t)) {
      await tablePage.openTable({ schema: t.schema, name: newName.trim() || t.name })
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
        if (tablePage.shows(t)) tablePage.closeTable()
        await loadTables()
      } catch (e) {
        flash.show(errorText(e))
      }
    })
  }

  function forget() {
    tables.value = []
    schemas.value = ['public']
    completionMap.value = {}
  }

  return {
    tables, schemas, completionMap, loadTables, loadSchemas, createDatabase, createSchema, renameSchema, askDropSchema,
    createTable, designRows, alterTable, askDropTable, forget,
  }
}
