// Ending or restarting the application; on the plain web closing or reloading the page.
import { invoke } from './bridge'
import { isNativeShell } from './shell'

/** Ends the application with `code`; the call does not come back inside the shell. */
export async function exit(code = 0): Promise<void> {
  if (isNativeShell()) await invoke('process|exit', { code })
  else window.close()
}

/** Restarts the application; the call does not come back inside the shell. */
export async function relaunch(): Promise<void> {
  if (isNativeShell()) await invoke('process|restart')
  else window.location.reload()
}
