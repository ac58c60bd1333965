// The `database` store: the database page's one session at a time, its tables and the data grid, the
// row editor, the SQL tab, the schema and database operations, export and import. The store owns the
// open session (useConnectionSession), so the page may go and come back to it; a sign-out closes it
// and clears everything the user typed or saw, since the next user gets the same store. Each part of
// the page keeps its own state and actions (dbConnection, tablePage, schema, queryTab, exportImport);
// the store puts them together.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { useConfirmation } from '../app/util/confirmation'
import { useFlash } from '../app/util/flash'
import { useDbConnection } from './dbConnection'
import type { DbPage } from './dbPage'
import { useExportImport } from './exportImport'
import { useQueryTab } from './queryTab'
import { useSchema } from './schema'
import { useTablePage } from './tablePage'

export { JOB_ID } from './dbConnection'
export const FLASH_MS = 2800

export const useDatabaseStore = defineStore('database', () => {
  const flash = useFlash(FLASH_MS)
  const { confirmation, ask, clear: clearConfirmation } = useConfirmation()
  const tab = ref<'data' | 'query'>('data')

  const connection = useDbConnection(flash, {
    async opened() {
      await schema.loadTables()
      void schema.loadSchemas()
    },
    closed() {
      schema.tables.value = []
      tablePage.closeTable()
      query.queryResult.value = null
    },
    forget() {
      forgetSchema()
      forgetTablePage()
      forgetQuery()
      tab.value = 'data'
      clearConfirmation()
    },
  })
  const dbPage: DbPage = { sessionId: connection.sessionId, listMode: connection.listMode, tab, isMysql: connection.isMysql, flash, ask }
  const { forget: forgetTablePage, ...tablePage } = useTablePage(dbPage)
  const { forget: forgetSchema, ...schema } = useSchema(dbPage, tablePage)
  const { forget: forgetQuery, ...query } = useQueryTab(dbPage, schema.loadTables)
  const transfer = useExportImport(dbPage, {
    selected: tablePage.selected,
    queryResult: query.queryResult,
    async imported() {
      await schema.loadTables()
      await schema.loadSchemas()
      if (tablePage.selected.value) await tablePage.loadPage()
    },
  })

  return {
    ...connection, ...tablePage, ...schema, ...query, ...transfer,
    flashText: flash.text, say: flash.show, tab, confirmation,
  }
})
