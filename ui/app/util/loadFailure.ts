// What a page shows when the data it asked for did not come: it says the load failed, with the reason,
// instead of its empty state (an empty folder and a folder whose listing failed are not the same thing to
// the user), offers "Tekrar dene", and tries again by itself, ever less often, so that the page recovers
// once the service is back without the user having to notice.
import { getCurrentScope, onScopeDispose, reactive } from 'vue'
import { mapApiError } from '../api/errors'
import { failureLine } from './busy'

export const LOAD_FAILED_TEXT = 'Yüklenemedi'
export const RETRY_TEXT = 'Tekrar dene'

/** The first automatic retry comes after this long; each later one waits twice as long, up to the cap. */
export const FIRST_RETRY_MS = 4_000
export const LAST_RETRY_MS = 30_000

/** What a load's call answered: the client's result object, or anything with `ok`. */
export interface LoadAnswer {
  ok: boolean
  status?: number
  error?: string
}

export interface LoadFailure {
  /** The line the page shows while its last load failed ("Yüklenemedi: …"); empty once a load worked. */
  readonly text: string
  /** Records how a load went; answers `answer.ok`. A failure schedules the next automatic retry. */
  note<A extends LoadAnswer>(answer: A): answer is A & { ok: true }
  /** Forgets a failure without a load (the page was reset, the user left it); stops the retries. */
  clear(): void
  /** Runs the page's load now (the "Tekrar dene" button). */
  retry(): void
}

/**
 * A failure record for one page's load. `reload` is what "Tekrar dene" and the automatic retries run; the
 * retries stop with the calling component or store, or on `clear`.
 */
export function useLoadFailure(reload: () => unknown): LoadFailure {
  let timer: ReturnType<typeof setTimeout> | undefined
  let wait = FIRST_RETRY_MS
  const stop = () => {
    if (timer !== undefined) clearTimeout(timer)
    timer = undefined
  }
  if (getCurrentScope()) onScopeDispose(stop)
  const state = reactive({
    text: '',
    note<A extends LoadAnswer>(answer: A): answer is A & { ok: true } {
      if (answer.ok) {
        stop()
        wait = FIRST_RETRY_MS
        state.text = ''
        return true
      }
      state.text = failureLine(LOAD_FAILED_TEXT, mapApiError(answer))
      stop()
      timer = setTimeout(() => {
        timer = undefined
        void reload()
      }, wait)
      wait = Math.min(wait * 2, LAST_RETRY_MS)
      return false
    },
    clear(): void {
      stop()
      wait = FIRST_RETRY_MS
      state.text = ''
    },
    retry(): void {
      stop()
      void reload()
    },
  })
  return state
}

/** An answer that came but does not hold what was asked for: counted as a failed load. */
export const UNREADABLE: LoadAnswer = { ok: false, error: LOAD_FAILED_TEXT }

/** The first failed answer of several loads a page makes together, or an ok one when all worked. */
export function firstFailure(answers: readonly LoadAnswer[]): LoadAnswer {
  return answers.find((a) => !a.ok) ?? { ok: true }
}
