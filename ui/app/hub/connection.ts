// The one connection to the notifications hub: built for a token (or anonymously), reconnecting on its
// own after the delays below, and replaced whole when the token changes. Only one connection exists at
// a time: a new one is built only after the previous start has settled and the old one has stopped.
// The SignalR client is loaded with the first connection, not with the page.
import { HUB_ORIGIN, ready } from '../api/config'
import { useNotificationsStore } from '../notifications/notificationsStore'
import { useConnectivityStore } from './connectivityStore'
import { dispatchHubMethod, hubMethodNames, onHubMethodAdded, runHubConnected, type HubInvoker } from './registry'
import { errorText } from '../util/errorText'

/** Automatic reconnection: five attempts after these delays, then the connection closes. */
export const RECONNECT_DELAYS_MS = [0, 2000, 5000, 10000, 30000]
export const HUB_PATH = '/hubs/notifications'

/** What this module needs of a SignalR hub connection; tests supply a fake. */
export interface HubLink extends HubInvoker {
  readonly state: string
  on(method: string, handler: (...args: unknown[]) => void): void
  start(): Promise<void>
  stop(): Promise<void>
  onclose(callback: (error?: Error) => void): void
  onreconnecting(callback: (error?: Error) => void): void
  onreconnected(callback: (connectionId?: string) => void): void
}

export type HubLinkFactory = (url: string) => HubLink | Promise<HubLink>

async function signalrLink(url: string): Promise<HubLink> {
  const { HttpTransportType, HubConnectionBuilder, LogLevel } = await import('@microsoft/signalr')
  return new HubConnectionBuilder()
    .withUrl(url, { transport: HttpTransportType.WebSockets, skipNegotiation: true })
    .withAutomaticReconnect(RECONNECT_DELAYS_MS)
    .configureLogging(LogLevel.Warning)
    .build()
}

let factory: HubLinkFactory = signalrLink
let current: HubLink | null = null
let currentToken: string | null = null
// The token of the newest connection asked for, set at once so that a second identical request made
// before the first has built its connection is recognised.
let requestedToken: string | null | undefined = undefined
let running: Promise<void> | null = null
let queue: Promise<void> = Promise.resolve()
// The connections that already carry a listener for each method name.
const attached = new WeakMap<HubLink, Set<string>>()

/** The hub address: the hub origin, the hub path and, with a token, "?access_token=" and the token. */
export function hubUrl(token: string | null): string {
  const base = HUB_ORIGIN + HUB_PATH
  return token ? `${base}?access_token=${encodeURIComponent(token)}` : base
}

function attach(connection: HubLink, name: string): void {
  let names = attached.get(connection)
  if (!names) attached.set(connection, (names = new Set()))
  if (names.has(name)) return
  names.add(name)
  connection.on(name, (...args: unknown[]) => dispatchHubMethod(name, args))
}

/** Installs every registered server-to-client reaction on a connection. */
export function registerHubHandlers(connection: HubLink): void {
  for (const name of hubMethodNames()) attach(connection, name)
}

// Reactions registered after the connection was built reach it too.
onHubMethodAdded((name) => {
  if (current) attach(current, name)
})

function afterConnected(connection: HubLink, token: string | null): void {
  if (!token) return
  void useNotificationsStore().fetch()
  runHubConnected(connection)
}

async function replace(token: string | null): Promise<void> {
  const connectivity = useConnectivityStore()
  const old = current
  current = null
  if (old) {
    try {
      await old.stop()
    } catch {
      // A connection that cannot stop cleanly is dropped all the same.
    }
    connectivity.setHub(false)
  }
  currentToken = token
  await ready()
  let connection: HubLink
  try {
    connection = await factory(hubUrl(token))
  } catch (error) {
    // The client's code could not be loaded: as a failed start, which the watchdog tries again.
    connectivity.hubError = errorText(error)
    return
  }
  current = connection
  registerHubHandlers(connection)
  connection.onclose(() => {
    if (connection === current) connectivity.setHub(false)
  })
  connection.onreconnecting(() => {
    if (connection === current) connectivity.setHub(false)
  })
  connection.onreconnected(() => {
    if (connection !== current) return
    connectivity.setHub(true)
    afterConnected(connection, token)
  })
  try {
    await connection.start()
    if (connection !== current) return
    connectivity.setHub(true)
    connectivity.hubError = ''
    afterConnected(connection, token)
  } catch (error) {
    if (connection !== current) return
    connectivity.setHub(false)
    connectivity.hubError = errorText(error)
  }
}

/** Replaces the current connection with one for `token` (null: anonymous); resolves once it started or failed. */
export function connectNotificationsHub(token: string | null): Promise<void> {
  requestedToken = token
  const step = queue.then(() => replace(token))
  queue = step.catch(() => {})
  running = step
  void step.finally(() => {
    if (running === step) running = null
  }).catch(() => {})
  return step.catch(() => {})
}

/** Whether a connection exists, or is being made, for exactly this token. */
export function hubOpenedWith(token: string | null): boolean {
  if (running) return requestedToken === token
  return current !== null && currentToken === token
}

/** True when no connection exists or it has stopped for good (no reconnection running). */
export function hubDisconnected(): boolean {
  return current === null || current.state === 'Disconnected'
}

export function hubStarting(): boolean {
  return running !== null
}

/** The current connection, for areas that call client-to-server methods. */
export function currentHub(): HubInvoker | null {
  return current
}

/** Replaces how connections are made (tests); null restores SignalR. */
export function setHubLinkFactory(next: HubLinkFactory | null): void {
  factory = next ?? signalrLink
}

export function resetHubForTests(): void {
  current = null
  currentToken = null
  requestedToken = undefined
  running = null
  queue = Promise.resolve()
  factory = signalrLink
}
