// The one door from the page to the native side. Everything under ui/app/native/ and the areas' API
// modules call through here; nothing else touches `window.__zemlor`.
import type {
  AnswerOf,
  ArgsOf,
  ArgsParam,
  CommandName,
  EventName,
  JsonCommand,
  PayloadOf,
  RawBody,
  RawCommand,
} from './commands'

export type * from './commands'

/** What the shell installs on the window before the page's scripts run. */
export interface ZemlorBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>
  invokeRaw(cmd: string, body: RawBody, headers?: Record<string, string>): Promise<unknown>
  /** Like `invoke`, with the answer's JSON text read as it arrives instead of parsed whole. */
  invokeStream(cmd: string, args?: Record<string, unknown>): Promise<AnswerStream>
  listen(event: string, handler: (e: { event: string; payload: unknown }) => void): () => void
  /** Like `listen`, with the payload's JSON text unparsed. */
  listenText(event: string, handler: (e: { event: string; payloadText: string }) => void): () => void
}

declare global {
  interface Window {
    __zemlor?: ZemlorBridge
  }
}

/** The JSON text of an answer, piece by piece as it arrives; null once it has all come. */
export interface AnswerStream {
  read(): Promise<Uint8Array | null>
}

/** The event object a listener receives. */
export interface NativeEvent<P = unknown> {
  event: string
  payload: P
}

export type Unlisten = () => void

/** The rejection text of a native call made outside the shell. */
export const NO_SHELL_TEXT = 'Yerel kabuk yok'

function bridge(): ZemlorBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__zemlor
}

function noShell(cmd: string): Promise<never> {
  return Promise.reject(`${NO_SHELL_TEXT}: ${cmd}`)
}

/** Calls a native command or shell operation with JSON arguments; rejects with the native error text. */
export function invoke<K extends JsonCommand>(cmd: K, ...rest: ArgsParam<K>): Promise<AnswerOf<K>> {
  const b = bridge()
  if (!b) return noShell(cmd)
  const args = rest[0] as Record<string, unknown> | undefined
  return b.invoke(cmd, args ?? {}) as Promise<AnswerOf<K>>
}

/** Calls a raw-bytes command: the bytes are the body and `headers` its request headers. */
export function invokeRaw<K extends RawCommand>(
  cmd: K,
  body: ArgsOf<K> & RawBody,
  headers: Record<string, string> = {},
): Promise<AnswerOf<K>> {
  const b = bridge()
  if (!b) return noShell(cmd)
  return b.invokeRaw(cmd, body, headers) as Promise<AnswerOf<K>>
}

/**
 * Calls a command with JSON arguments and gives its answer's JSON text as a stream: a large answer (every
 * row of a query) crosses once as bytes, and the page reads it in pieces instead of holding it as one
 * string first. Rejects with the native error text.
 */
export function invokeStream<K extends JsonCommand>(cmd: K, ...rest: ArgsParam<K>): Promise<AnswerStream> {
  const b = bridge()
  if (!b) return noShell(cmd)
  const args = rest[0] as Record<string, unknown> | undefined
  return b.invokeStream(cmd, args ?? {})
}

export interface InvokeOptions {
  /** Request headers of a raw-bytes call. */
  headers?: Record<string, string>
}

function isRawBody(value: unknown): value is RawBody {
  return (
    value instanceof Uint8Array ||
    value instanceof ArrayBuffer ||
    (typeof Blob !== 'undefined' && value instanceof Blob)
  )
}

/**
 * Calls a command by name: an object payload travels as JSON arguments, a byte payload as the raw body
 * with `options.headers`. Resolves with the answer; rejects with the command's error value unchanged.
 */
export function invokeCommand<K extends CommandName>(
  cmd: K,
  payload?: ArgsOf<K>,
  options: InvokeOptions = {},
): Promise<AnswerOf<K>> {
  const b = bridge()
  if (!b) return noShell(cmd)
  if (isRawBody(payload)) return b.invokeRaw(cmd, payload, options.headers ?? {}) as Promise<AnswerOf<K>>
  return b.invoke(cmd, (payload ?? {}) as Record<string, unknown>) as Promise<AnswerOf<K>>
}

// Subscribes through the shell's bridge; outside the shell nothing is ever delivered, and the answered
// function does nothing.
function subscribe(through: (b: ZemlorBridge) => unknown): Promise<Unlisten> {
  const b = bridge()
  if (!b) return Promise.resolve(() => {})
  try {
    const off = through(b)
    return Promise.resolve(typeof off === 'function' ? (off as Unlisten) : () => {})
  } catch (e) {
    return Promise.reject(e)
  }
}

/**
 * Subscribes to a native event; resolves with the function that ends the subscription. Outside the shell
 * nothing is ever delivered and the function does nothing.
 */
export function listen<E extends EventName>(
  event: E,
  handler: (e: NativeEvent<PayloadOf<E>>) => void,
): Promise<Unlisten> {
  return subscribe((b) => b.listen(event, handler as (e: NativeEvent) => void))
}

/**
 * Subscribes to a native event whose payload the handler reads from its JSON text itself (a terminal's
 * output, megabytes of numbers that JSON.parse would make arrays of first).
 */
export function listenText(event: EventName, handler: (e: { event: string; payloadText: string }) => void): Promise<Unlisten> {
  return subscribe((b) => b.listenText(event, handler))
}

/** The name the other areas use for `listen`. */
export const listenEvent = listen
