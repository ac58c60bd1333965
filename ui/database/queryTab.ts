// The database page's SQL tab: the typed text, its run and what came back. A statement typed here that
// changes the schema refreshes the table list and completion, as the designer's statements do.
import { computed, ref, shallowRef } from 'vue'
import { errorText } from '../app/util/errorText'
import { dbApi, type QueryResult } from './dbApi'
import type { DbPage } from './dbPage'
import { changesSchema } from './sqlText'

export function useQueryTab({ sessionId, flash }: DbPage, schemaChanged: () => Promise<unknown>) {
  const queryText = ref('')
  // Held as it came, not made deeply reactive: a result of a million rows would otherwise get a proxy per
  // row and per cell read, and the grid draws only a window of it anyway.
  const queryResult = shallowRef<QueryResult | null>(null)
  const queryError = ref('')
  const running = ref(false)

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
      if (changesSchema(queryText.value)) await schemaChanged()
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

  function forget() {
    queryText.value = ''
    queryResult.value = null
    queryError.value = ''
    running.value = false
  }

  return { queryText, queryResult, queryError, running, queryStatus, runQuery, forget }
}
