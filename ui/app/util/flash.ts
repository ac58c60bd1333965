// A short-lived text at the head of a view; a new text replaces the old one and restarts its timer.
import { getCurrentScope, onScopeDispose, ref, type Ref } from 'vue'

export interface Flash {
  text: Ref<string>
  /** Shows `text` for the flash's own time, or for `ms` when given. */
  show(text: string, ms?: number): void
}

/**
 * A flash that clears itself `ms` after each `show`; the timer ends with the calling component, or with
 * the store that holds it (which outlives the component that first used it).
 */
export function useFlash(ms: number): Flash {
  const text = ref('')
  let timer: ReturnType<typeof setTimeout> | undefined
  const stop = () => {
    if (timer !== undefined) clearTimeout(timer)
    timer = undefined
  }
  if (getCurrentScope()) onScopeDispose(stop)
  return {
    text,
    show(value: string, forMs?: number) {
      stop()
      text.value = value
      timer = setTimeout(() => {
        text.value = ''
        timer = undefined
      }, forMs ?? ms)
    },
  }
}
