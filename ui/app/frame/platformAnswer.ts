// What the shell says it runs on (`app_platform`), asked once at start-up and shown small on the home
// page; "web" outside the shell.
import { ref } from 'vue'
import { invoke } from '../native/bridge'
import { isNativeShell } from '../platform'

export const platformAnswer = ref('')

let asked = false

/** Asks once per page load and reports "[page] ready <platform>" to the shell's log. */
export async function reportPageReady(): Promise<void> {
  if (asked) return
  asked = true
  if (!isNativeShell()) {
    platformAnswer.value = 'web'
    return
  }
  try {
    platformAnswer.value = String(await invoke('app_platform'))
  } catch (error) {
    platformAnswer.value = String(error)
  }
  invoke('dbg_log', { msg: `[page] ready ${platformAnswer.value}` }).catch(() => {})
}

/** Forgets the answer; for tests. */
export function resetPlatformAnswerForTests(): void {
  asked = false
  platformAnswer.value = ''
}
