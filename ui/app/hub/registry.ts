// Where each area plugs into the sign-in lifecycle and the notifications hub, in one place per area:
//
//   registerLifecycle({ onSignIn: (token) => startEngine(token), onSignOut: () => stopEngine() })
//   registerHubMethod('SyncChanged', () => syncApi.pullNow())
//   registerHubConnected((hub) => hub.invoke('RegisterAgentDevice', id, key))
//
// A method may have several handlers (the notice of "SyncConflict" here, its pull in the sync area); they
// run in the order they were registered. A handler's failure is caught here and never reaches the hub.

/** The part of a hub connection that the areas may use. */
export interface HubInvoker {
  invoke(method: string, ...args: unknown[]): Promise<unknown>
}

export type HubMethodHandler = (...args: unknown[]) => unknown
export type HubConnectedHook = (hub: HubInvoker) => unknown

export interface LifecycleHooks {
  /** A user signed in, or the token changed; `token` is the new bearer token. */
  onSignIn?: (token: string) => unknown
  /** Nobody is signed in any more (or nobody was at start-up). */
  onSignOut?: () => unknown
}

const methods = new Map<string, HubMethodHandler[]>()
const connectedHooks: HubConnectedHook[] = []
const lifecycles: LifecycleHooks[] = []
// The token of the last sign-in reaction run, null while nobody is signed in: an area that registers
// mid-session still gets its sign-in step.
let signedInWith: string | null = null
const newMethodListeners = new Set<(name: string) => void>()

function report(where: string, error: unknown): void {
  console.warn(`[hub] ${where}:`, error)
}

// Runs one reaction so that neither a throw nor a rejection escapes, and nobody waits for it.
function runSafely(where: string, call: () => unknown): void {
  try {
    const result = call()
    if (result instanceof Promise) result.catch((error: unknown) => report(where, error))
  } catch (error) {
    report(where, error)
  }
}

function removeFrom<T>(list: T[], item: T): void {
  const at = list.indexOf(item)
  if (at >= 0) list.splice(at, 1)
}

/** Adds a reaction to a server-to-client method; returns the function that removes it. */
export function registerHubMethod(name: string, handler: HubMethodHandler): () => void {
  let list = methods.get(name)
  const isNew = !list
  if (!list) methods.set(name, (list = []))
  list.push(handler)
  if (isNew) for (const listener of newMethodListeners) listener(name)
  return () => removeFrom(methods.get(name) ?? [], handler)
}

/** Adds a call made after every successful hub start and reconnection while signed in. */
export function registerHubConnected(hook: HubConnectedHook): () => void {
  connectedHooks.push(hook)
  return () => removeFrom(connectedHooks, hook)
}

/**
 * Adds an area's sign-in and sign-out reactions; returns the function that removes them. When a user is
 * already signed in, the sign-in step runs at once with the current token.
 */
export function registerLifecycle(hooks: LifecycleHooks): () => void {
  lifecycles.push(hooks)
  const token = signedInWith
  if (token !== null && hooks.onSignIn) runSafely('sign-in', () => hooks.onSignIn!(token))
  return () => removeFrom(lifecycles, hooks)
}

export function hubMethodNames(): string[] {
  return [...methods.keys()]
}

/** Tells `listener` about each method name registered from now on. */
export function onHubMethodAdded(listener: (name: string) => void): () => void {
  newMethodListeners.add(listener)
  return () => newMethodListeners.delete(listener)
}

/** Runs every reaction of `name` with the invocation's arguments, in registration order. */
export function dispatchHubMethod(name: string, args: unknown[]): void {
  for (const handler of [...(methods.get(name) ?? [])]) runSafely(name, () => handler(...args))
}

export function runHubConnected(hub: HubInvoker): void {
  for (const hook of [...connectedHooks]) runSafely('connected', () => hook(hub))
}

/** The sign-in reactions, in registration order; none waits for the one before. */
export function runSignIn(token: string): void {
  signedInWith = token
  for (const hooks of [...lifecycles]) if (hooks.onSignIn) runSafely('sign-in', () => hooks.onSignIn!(token))
}

export function runSignOut(): void {
  signedInWith = null
  for (const hooks of [...lifecycles]) if (hooks.onSignOut) runSafely('sign-out', () => hooks.onSignOut!())
}

export function resetRegistryForTests(): void {
  methods.clear()
  connectedHooks.length = 0
  lifecycles.length = 0
  signedInWith = null
}
