// An action that creates or sends something runs once at a time. A slow service would otherwise get
// the same note, mail or folder twice from a second press while the first is still on its way: while
// the action runs, its control shows it busy and a second press is ignored.
import { reactive } from 'vue'

export interface Busy {
  /** True while an action given to `run` has not settled. */
  readonly active: boolean
  /** Runs `work` unless an earlier one still runs; answers its value, or undefined when it was ignored. */
  run<T>(work: () => Promise<T> | T): Promise<T | undefined>
}

/** A guard for one control (or one group of controls that do the same thing). */
export function useBusy(): Busy {
  const state = reactive({
    active: false,
    async run<T>(work: () => Promise<T> | T): Promise<T | undefined> {
      if (state.active) return undefined
      state.active = true
      try {
        return await work()
      } finally {
        state.active = false
      }
    },
  })
  return state
}

/** `action` followed by the reason it failed, when there is one: "Oluşturulamadı: Sunucuya ulaşılamadı". */
export function failureLine(action: string, reason: string): string {
  return reason && reason !== action ? `${action}: ${reason}` : action
}
