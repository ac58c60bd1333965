// The database page's table page: the open table's columns and one page of its rows, and the row
// editor, which names a row by its primary key.
import { computed, reactive, ref } from 'vue'
import { errorText } from '../app/util/errorText'
import { dbApi, DB_PAGE_SIZE, type ColumnInfo, type TableInfo } from './dbApi'
import type { DbPage } from './dbPage'
import { editText } from './sqlText'

const NO_ROW_CHANGED = 'Hiçbir satır değişmedi'

export interface RowDialog {
  open: boolean
  mode: 'insert' | 'update'
  form: Record<string, string>
  loaded: Record<string, string>
  key: Record<string, unknown>
  /** The key's cells that are not text, by their bytes in hex (see keyRawOf). */
  keyRaw: Record<string, string>
}

const closedRowDialog = (): RowDialog => ({ open: false, mode: 'insert', form: {}, loaded: {}, key: {}, keyRaw: {} })

export function useTablePage({ sessionId, listMode, tab, flash, ask }: DbPage) {
  const selected = ref<TableInfo | null>(null)
  const columns = ref<ColumnInfo[]>([])
  const rows = ref<Record<string, unknown>[]>([])
  const total = ref(0)
  const page = ref(1)
  const loading = ref(false)
  const rowDialog = reactive<RowDialog>(closedRowDialog())

  const keyColumns = computed(() => columns.value.filter((c) => c.is_pk).map((c) => c.name))
  const hasKey = computed(() => keyColumns.value.length > 0)
  const pageCount = computed(() => Math.max(1, Math.ceil(total.value / DB_PAGE_SIZE)))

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

  /** Whether `t` is the open table. */
  const shows = (t: TableInfo) => selected.value?.schema === t.schema && selected.value.name === t.name

  /** Lets the open table go (its session closed, or the table is gone). */
  function closeTable() {
    selected.value = null
    columns.value = []
    rows.value = []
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

  function forget() {
    closeTable()
    total.value = 0
    page.value = 1
    loading.value = false
    Object.assign(rowDialog, closedRowDialog())
  }

  return {
    selected, columns, rows, total, page, loading, rowDialog, keyColumns, hasKey, pageCount,
    openTable, loadPage, goToPage, shows, closeTable, openInsert, openEdit, saveRow, askDeleteRow, forget,
  }
}
