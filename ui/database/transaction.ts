// The session's transaction as the page shows it: whether one is open (a badge in the tab bar), the text
// of one the server rolled back or lost, and the question asked before a disconnect would roll an open
// one back (commit, roll back, stay). The id of the open session is kept in the window's session
// storage, so the page that a reload brings closes it: a session that no page can reach any more would
// keep its transaction and its locks open until the program ends.
import { reactive, ref, type Ref } from 'vue'
import { errorText } from '../app/util/errorText'
import type { Flash } from '../app/util/flash'
import { dbApi, type TransactionState } from './dbApi'

export const OPEN_TITLE = 'Açık bir işlem var: COMMIT ya da ROLLBACK çalıştırılana dek değişiklikler onaylanmadı'
export const ROLLED_BACK = 'Açık işlem geri alındı'
export const RELOAD_ROLLED_BACK = 'Sayfa yenilendi: açık işlem geri alındı'
export const SIGN_OUT_ROLLED_BACK = 'Oturum kapandı: açık veritabanı işlemi geri alındı'

const STORAGE_KEY = 'zemlor.database.session'

function storage(): Storage | null {
  try {
    return typeof sessionStorage === 'undefined' ? null : sessionStorage
  } catch {
    return null
  }
}

/** Remembers the open session's id for the page a reload brings, or forgets it (null). */
export function rememberSession(id: string | null): void {
  const s = storage()
  if (!s) return
  if (id) s.setItem(STORAGE_KEY, id)
  else s.removeItem(STORAGE_KEY)
}

/**
 * Closes the session that the page before a reload left open, if there is one: the native side rolls its
 * transaction back. Answers the text that says so when one was open, else null.
 */
export async function closeEarlierSession(): Promise<string | null> {
  const id = storage()?.getItem(STORAGE_KEY)
  if (!id) return null
  rememberSession(null)
  const state = await dbApi.transaction(id).catch(() => null)
  await dbApi.close(id).catch(() => undefined)
  return state?.open ? RELOAD_ROLLED_BACK : null
}

export type LeaveChoice = 'commit' | 'rollback' | 'stay'

export function useTransaction(sessionId: Readonly<Ref<string | null>>, flash: Flash) {
  const state = ref<TransactionState | null>(null)
  /** The question before a disconnect; `answer` settles the disconnect's wait. */
  const leaving = reactive<{ open: boolean; busy: boolean; error: string }>({ open: false, busy: false, error: '' })
  let answer: ((close: boolean) => void) | null = null

  async function refresh() {
    const id = sessionId.value
    if (!id) return (state.value = null)
    state.value = await dbApi.transaction(id).catch(() => state.value)
  }

  /**
   * Before the session closes: answers at once whether it may close when no transaction is open; else asks
   * the user and answers once they have chosen (false: stay connected).
   */
  async function mayClose(): Promise<boolean> {
    await refresh()
    if (!state.value?.open) return true
    leaving.error = ''
    leaving.open = true
    return new Promise<boolean>((resolve) => (answer = resolve))
  }

  function settle(close: boolean) {
    leaving.open = false
    leaving.busy = false
    const resolve = answer
    answer = null
    resolve?.(close)
  }

  async function choose(choice: LeaveChoice) {
    const id = sessionId.value
    if (choice === 'stay' || !id) return settle(false)
    if (choice === 'rollback') {
      settle(true)
      return flash.show(ROLLED_BACK)
    }
    leaving.busy = true
    try {
      await dbApi.query(id, 'COMMIT')
      settle(true)
    } catch (e) {
      // The work was not committed: the user sees why and decides again.
      leaving.busy = false
      leaving.error = errorText(e)
      await refresh()
    }
  }

  function forget() {
    state.value = null
    if (answer) settle(false)
  }

  return { transaction: state, leaving, refreshTransaction: refresh, mayClose, chooseOnLeave: choose, forgetTransaction: forget }
}
