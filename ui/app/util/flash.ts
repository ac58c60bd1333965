// A short-lived text at the head of a view; a new text replaces the old one and restarts its timer.
import { getCurrentInstance, onBeforeUnmount, ref, type Ref } from 'vue'

export interface Flash {
  text: Ref<string>
  /** Shows `text` for the flash's own time, or for `ms` when given. */
  show(text: string, ms?: number): void
  /** Takes the text away now and ends its timer. */
  clear(): void
}

function flash(ms: number): Flash & { stop(): void } {
  const text = ref('')
  let timer: ReturnType<typeof setTimeout> | undefined
  const stop = () => {
    if (timer !== undefined) clearTimeout(timer)
    timer = undefined
  }
  return {
    text,
    stop,
    show(value: string, forMs?: number) {
      stop()
      text.value = value
      timer = setTimeout(() => {
        text.value = ''
        timer = undefined
      }, forMs ?? ms)
    },
    clear() {
      stop()
      text.value = ''
    },
  }
}

/** A flash that clears itself `ms` after each `show`; the timer ends with the calling component. */
export function useFlash(ms: number): Flash {
  const made = flash(ms)
  if (getCurrentInstance()) onBeforeUnmount(made.stop)
  return made
}

/**
 * A flash held by a store, which outlives the views that show it (a store made inside a view's set-up
 * must not tie its timer to that view): the store clears it when its state goes.
 */
export function createFlash(ms: number): Flash {
  return flash(ms)
}
