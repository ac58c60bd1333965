// Links of the application's own scheme handed to it at start or by a second launch.
import { invoke, listen, type Unlisten } from './bridge'
import { isNativeShell } from './shell'

/** The URLs the application was started with; null when none (always on the plain web). */
export async function getCurrent(): Promise<string[] | null> {
  return isNativeShell() ? invoke('deep_link|get_current') : null
}

/** Calls `handler` with the URLs of every later hand-over; resolves with the unsubscribe function. */
export function onOpenUrl(handler: (urls: string[]) => void): Promise<Unlisten> {
  return listen('deep-link://new-url', ({ payload }) => handler(Array.isArray(payload) ? payload : []))
}
