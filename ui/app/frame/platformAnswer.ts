// The page's report to the shell's log once it runs: "[page] ready <platform>" with the shell's
// `app_platform` answer, so a developer reading standard error sees which page came up where.
import { invoke } from '../native/bridge'
import { appPlatform, isNativeShell } from '../platform'
import { errorText } from '../util/errorText'

let reported = false

/** Reports once per page load; outside the shell there is no log to write to. */
export async function reportPageReady(): Promise<void> {
  if (reported || !isNativeShell()) return
  reported = true
  const answer = await appPlatform().catch((error: unknown) => errorText(error))
  invoke('dbg_log', { msg: `[page] ready ${answer}` }).catch(() => {})
}

/** Forgets the report; for tests. */
export function resetPlatformAnswerForTests(): void {
  reported = false
}
