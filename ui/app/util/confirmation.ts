// A question a page asks before a step it cannot take back (a delete, a drop): the page's confirm dialog
// shows it while it is open and runs its action on yes.
import { reactive } from 'vue'

export interface Confirmation {
  open: boolean
  title: string
  message: string
  action: () => unknown
}

const closed = (): Confirmation => ({ open: false, title: '', message: '', action: () => {} })

export interface Asking {
  /** What the dialog shows; its `open` follows the dialog. */
  confirmation: Confirmation
  /** Opens the dialog with this question; `action` runs when the user says yes. */
  ask(title: string, message: string, action: () => unknown): void
  /** Closes the dialog and forgets the question. */
  clear(): void
}

export function useConfirmation(): Asking {
  const confirmation = reactive<Confirmation>(closed())
  return {
    confirmation,
    ask: (title, message, action) => void Object.assign(confirmation, { open: true, title, message, action }),
    clear: () => void Object.assign(confirmation, closed()),
  }
}
