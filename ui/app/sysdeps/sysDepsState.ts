// The media plug-in check shared by every notice on the page: one state for the whole page, so the
// dialog of the frame and the inline notices of media views always agree.
import { computed, reactive, ref } from 'vue'
import { invoke, type SysDeps } from '../native/bridge'
import { isNativeShell } from '../platform'
import { errorText } from '../util/errorText'

export type { SysDeps }

const initialState = (): SysDeps => ({ ok: true, missing: [], distro: '', install_cmd: null, can_install: false })

const state = ref<SysDeps>(initialState())
const checked = ref(false)
const installing = ref(false)
const installed = ref(false)
const error = ref('')
const dismissed = ref(false)

/** Asks the native side which plug-ins are missing; a failed check keeps the last answer. */
async function check(): Promise<SysDeps> {
  if (isNativeShell()) {
    try {
      state.value = await invoke('sysdeps_check')
    } catch {
      // Without an answer the notice stays as it was: hidden at start.
    }
  }
  checked.value = true
  return state.value
}

/** Runs the install once at a time; true when every plug-in is found afterwards. */
async function install(): Promise<boolean> {
  if (installing.value) return false
  installing.value = true
  error.value = ''
  try {
    await invoke('sysdeps_install')
    const after = await check()
    installed.value = after.ok
    if (!after.ok) error.value = `Kurulum bitti ama eklentiler hâlâ bulunamadı: ${after.missing.join(', ')}`
    return after.ok
  } catch (e) {
    error.value = errorText(e, 'Kurulum başarısız')
    return false
  } finally {
    installing.value = false
  }
}

/** Restarts the application so that the web view loads the new plug-ins; it comes back only when that failed. */
async function restart(): Promise<void> {
  error.value = ''
  try {
    await invoke('app_restart')
  } catch (e) {
    error.value = `Yeniden başlatılamadı: ${errorText(e, 'bilinmeyen hata')}`
  }
}

function dismiss(): void {
  dismissed.value = true
}

/**
 * The frame's rule for the dialog: after the check, while the restart prompt stands, or while plug-ins
 * are missing and the user has not put it off.
 */
const dialogWanted = computed(
  () => checked.value && (installed.value || (!state.value.ok && !dismissed.value)),
)

export const sysDepsState = reactive({
  state,
  checked,
  installing,
  installed,
  error,
  dismissed,
  dialogWanted,
  check,
  install,
  restart,
  dismiss,
})

/** The page's one plug-in state; every call answers the same object. */
export function useSysDepsState(): typeof sysDepsState {
  return sysDepsState
}

/** Back to the state of a fresh page; for tests only, as the page itself never resets it. */
export function resetSysDepsStateForTests(): void {
  state.value = initialState()
  checked.value = false
  installing.value = false
  installed.value = false
  error.value = ''
  dismissed.value = false
}
