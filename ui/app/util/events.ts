// The window-event bus between UI components: named CustomEvents dispatched on the window.

/** Details of the known window events; others carry `unknown`. */
export interface WindowEventMap {
  'api:reach': boolean
  'auth:401': { reason: string | undefined }
  'assistant:open': unknown
  'assistant:tasks-changed': unknown
  'assistant:open-tasks': unknown
  'mail:received': unknown
  'mail:received-notification': unknown
  'agent:jobs-changed': unknown
  'sync:refresh': unknown
  /** This device's registration with the service was made, re-keyed or taken over. */
  'device:identity-changed': unknown
  'clip:event': { type: 'added' | 'removed'; payload: unknown }
  'dropbox:received': unknown
  'fileshare:uploaded': unknown
  'storage:uploaded': unknown
}

type DetailOf<E extends string> = E extends keyof WindowEventMap ? WindowEventMap[E] : unknown

/** Raises `name` on the window with `detail`. Does nothing without a window. */
export function emitWindowEvent<E extends keyof WindowEventMap | (string & {})>(name: E, detail?: DetailOf<E>): void {
  if (typeof window === 'undefined') return
  window.dispatchEvent(new CustomEvent(name, { detail }))
}

/** Listens to `name` on the window; returns the function that stops listening. */
export function onWindowEvent<E extends keyof WindowEventMap | (string & {})>(
  name: E,
  handler: (detail: DetailOf<E>) => void,
): () => void {
  if (typeof window === 'undefined') return () => {}
  const listener = (e: Event) => handler((e as CustomEvent).detail as DetailOf<E>)
  window.addEventListener(name, listener)
  return () => window.removeEventListener(name, listener)
}

/** The bus under the name other areas use. */
export const windowEvents = { emit: emitWindowEvent, on: onWindowEvent }
