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

/**
 * Quits the application, as its quit button does (closing the window only puts it in the tray); closes
 * the page when the shell cannot.
 */
export async function quit(): Promise<void> {
  try {
    await invoke('app_quit')
  } catch {
    window.close()
  }
}
