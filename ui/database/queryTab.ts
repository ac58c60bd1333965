// The database page's SQL tab: the typed text, its run and what came back. A statement typed here that
// changes the schema refreshes the table list and completion, as the designer's statements do.
import { computed, ref, shallowRef, triggerRef } from 'vue'
import { errorText } from '../app/util/errorText'
import { dbApi } from './dbApi'
import type { ResultRows } from './resultStream'
import type { DbPage } from './dbPage'
import { changesSchema } from './sqlText'

export function useQueryTab({ sessionId, flash }: DbPage, schemaChanged: () => Promise<unknown>) {
  const queryText = ref('')
  // Held as it came, not made deeply reactive: a result of a million rows would otherwise get a proxy per
  // row and per cell read, and the grid draws only a window of it anyway.
  const queryResult = shallowRef<ResultRows | null>(null)
  const queryError = ref('')
  const running = ref(false)

  // Each run's number: the rows of a run that a newer one replaced are not shown.
  let runs = 0

  async function runQuery() {
    const id = sessionId.value
    if (!id || !queryText.value.trim()) return
    const run = ++runs
    running.value = true
    queryError.value = ''
    queryResult.value = null
    const show = (result: ResultRows) => {
      if (run !== runs) return
      queryResult.value = result
      triggerRef(queryResult)  // the same result, with more rows
    }
    try {
      const result = await dbApi.queryRows(id, queryText.value, show)
      if (run !== runs) return
      show(result)
      if (result.affected !== null) flash.show(`${result.affected} satır etkilendi`)
      if (changesSchema(queryText.value)) await schemaChanged()
    } catch (e) {
      if (run === runs) queryError.value = errorText(e)
    } finally {
      if (run === runs) running.value = false
    }
  }

  const queryStatus = computed(() => {
    const r = queryResult.value
    if (!r) return ''
    if (r.affected !== null) return `${r.affected} satır etkilendi`
    return running.value ? `${r.rows.length} satır…` : `${r.rows.length} satır`
  })

  function forget() {
    runs++
    queryText.value = ''
    queryResult.value = null
    queryError.value = ''
    running.value = false
  }

  return { queryText, queryResult, queryError, running, queryStatus, runQuery, forget }
}
