// The `database` store: the database page's one session at a time, its tables and the data grid, the
// row editor, the SQL tab, the schema and database operations, export and import. The store owns the
// open session (useConnectionSession), so the page may go and come back to it; a sign-out closes it
// and clears everything the user typed or saw, since the next user gets the same store. Each part of
// the page keeps its own state and actions (dbConnection, tablePage, schema, queryTab, exportImport);
// the store puts them together.
import { defineStore } from 'pinia'
import { ref, watch } from 'vue'
import { useConfirmation } from '../app/util/confirmation'
import { useFlash } from '../app/util/flash'
import { useDbConnection } from './dbConnection'
import type { DbPage } from './dbPage'
import { useExportImport } from './exportImport'
import { useQueryTab } from './queryTab'
import { useSchema } from './schema'
import { useTablePage } from './tablePage'
import { rememberSession, SIGN_OUT_ROLLED_BACK, useTransaction } from './transaction'

export { JOB_ID } from './dbConnection'
export const FLASH_MS = 2800

export const useDatabaseStore = defineStore('database', () => {
  const flash = useFlash(FLASH_MS)
  const { confirmation, ask, clear: clearConfirmation } = useConfirmation()
  const tab = ref<'data' | 'query'>('data')
  /** A text that stays until the next connection: what became of a transaction the user could not see end. */
  const notice = ref('')

  const connection = useDbConnection(flash, {
    mayClose: () => tx.mayClose(),
    async opened() {
      notice.value = ''
      void tx.refreshTransaction()
      await schema.loadTables()
      void schema.loadSchemas()
    },
    closed() {
      tx.forgetTransaction()
      schema.tables.value = []
      tablePage.closeTable()
      query.queryResult.value = null
    },
    forget() {
      // The sign-out closed the session, and the server rolled its open transaction back.
      notice.value = tx.transaction.value?.open ? SIGN_OUT_ROLLED_BACK : ''
      tx.forgetTransaction()
      forgetSchema()
      forgetTablePage()
      forgetQuery()
      tab.value = 'data'
      clearConfirmation()
    },
  })
  const tx = useTransaction(connection.sessionId, flash)
  watch(connection.sessionId, (id) => rememberSession(id))
  const dbPage: DbPage = { sessionId: connection.sessionId, listMode: connection.listMode, tab, isMysql: connection.isMysql, flash, ask }
  const { forget: forgetTablePage, ...tablePage } = useTablePage(dbPage)
  const { forget: forgetSchema, ...schema } = useSchema(dbPage, tablePage)
  const { forget: forgetQuery, runQuery: runTyped, ...query } = useQueryTab(dbPage, schema.loadTables)
  // What the user types may open or end a transaction, or find it lost.
  async function runQuery() {
    await runTyped()
    await tx.refreshTransaction()
  }
  const transfer = useExportImport(dbPage, {
    selected: tablePage.selected,
    queryResult: query.queryResult,
    async imported() {
      await tx.refreshTransaction()
      await schema.loadTables()
      await schema.loadSchemas()
      if (tablePage.selected.value) await tablePage.loadPage()
    },
  })

  return {
    ...connection, ...tablePage, ...schema, ...query, ...transfer, runQuery,
    transaction: tx.transaction, leaving: tx.leaving, refreshTransaction: tx.refreshTransaction, chooseOnLeave: tx.chooseOnLeave,
    notice, flashText: flash.text, say: flash.show, tab, confirmation,
  }
})
