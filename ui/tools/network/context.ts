// What the network view's tabs share: one busy flag, one error line and the view's flash.
import { ref, type Ref } from 'vue'
import { errorText } from '../../app/util/errorText'
import { copyText } from '../../app/util/clipboard'
import type { Flash } from '../../app/util/flash'

export interface NetworkContext {
  busy: Ref<boolean>
  error: Ref<string>
  flash: Flash
  /**
   * Runs one action unless another is running: clears the error line first and puts a failure's text
   * on it. Answers false when the action did not start.
   */
  run(action: () => Promise<void>): Promise<boolean>
  /** Copies a non-empty value to the clipboard and flashes "Kopyalandı", or "Kopyalanamadı" when it failed. */
  copy(value: string): Promise<void>
}

export function createNetworkContext(flash: Flash): NetworkContext {
  const busy = ref(false)
  const error = ref('')
  return {
    busy,
    error,
    flash,
    async run(action) {
      if (busy.value) return false
      busy.value = true
      error.value = ''
      try {
        await action()
      } catch (e) {
        error.value = errorText(e)
      } finally {
        busy.value = false
      }
      return true
    },
    async copy(value) {
      if (!value) return
      flash.show((await copyText(value)) ? 'Kopyalandı' : 'Kopyalanamadı')
    },
  }
}
