// The database page's export and import: the open table (on the data tab) or the SQL tab's result saved
// as CSV or INSERT statements, and a chosen .sql file run as one script.
import type { Ref } from 'vue'
import { readTextFile, writeFile } from '../app/native/fs'
import { shellFileDialog, shellSaveDialog } from '../app/native/services'
import { errorText } from '../app/util/errorText'
import { dbApi, type QueryResult, type TableInfo } from './dbApi'
import type { DbPage } from './dbPage'
import { allRows, type ResultRows } from './resultStream'
import { quoteIdent, toCsv, toInserts } from './sqlText'

export interface ExportSources {
  selected: Readonly<Ref<TableInfo | null>>
  queryResult: Readonly<Ref<ResultRows | null>>
  /** Lists schemas and tables again and reloads the open table's page, after an import. */
  imported(): Promise<unknown>
}

export function useExportImport({ sessionId, tab, isMysql, flash }: DbPage, { selected, queryResult, imported }: ExportSources) {
  const q = (name: string) => quoteIdent(name, isMysql.value)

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
      source = { ...queryResult.value, rows: allRows(queryResult.value.rows) }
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
      await imported()
    } catch (e) {
      flash.show(errorText(e))
    }
  }

  return { exportAs, importSql }
}
