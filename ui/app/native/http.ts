// HTTP requests sent by the shell on the page's behalf (no cross-origin limits; the shell admits only
// HTTPS to the API host and the maker's hosts). `shellFetch` answers a Response-like object whose body
// is streamed chunk by chunk from the native side. On the plain web it is the page's own fetch.
// A caller that reads the body at once says `whole`: a small body then comes with the head, and the
// request costs one call of the shell instead of three (the head, the body, its end).
import { invoke, invokeRaw } from './bridge'
import { isNativeShell } from './shell'
import { base64ToBytes, bytesToBase64 } from '../util/base64'

export type ShellBody = string | Uint8Array | ArrayBuffer | Blob | FormData | URLSearchParams

export interface ShellRequestInit {
  method?: string
  headers?: Record<string, string> | [string, string][] | Headers
  body?: ShellBody | null
  signal?: AbortSignal | null
  /** Inside the shell: the caller reads the whole body at once, so a small one may come with the head. */
  whole?: boolean
}

/** Response headers with case-insensitive look-up. */
export class ShellHeaders {
  private readonly pairs: [string, string][]

  constructor(pairs: [string, string][]) {
    this.pairs = pairs.map(([n, v]) => [n.toLowerCase(), v])
  }
  /** The value of `name` (several values joined by ", "), or null. */
  get(name: string): string | null {
    const wanted = name.toLowerCase()
    const found = this.pairs.filter(([n]) => n === wanted).map(([, v]) => v)
    return found.length ? found.join(', ') : null
  }
  has(name: string): boolean {
    return this.get(name) !== null
  }
  forEach(callback: (value: string, name: string) => void): void {
    for (const [n, v] of this.pairs) callback(v, n)
  }
  entries(): IterableIterator<[string, string]> {
    return this.pairs[Symbol.iterator]()
  }
  [Symbol.iterator](): IterableIterator<[string, string]> {
    return this.entries()
  }
}

/** The part of the Response interface that both transports offer. */
export interface ShellResponse {
  readonly status: number
  readonly statusText: string
  readonly ok: boolean
  readonly url: string
  readonly headers: { get(name: string): string | null; has(name: string): boolean }
  readonly body: ReadableStream<Uint8Array> | null
  readonly bodyUsed: boolean
  text(): Promise<string>
  json(): Promise<unknown>
  arrayBuffer(): Promise<ArrayBuffer>
  blob(): Promise<Blob>
}

const NO_BYTES = new Uint8Array(0)

function abortError(): DOMException {
  return new DOMException('The operation was aborted.', 'AbortError')
}

function headerPairs(headers: ShellRequestInit['headers']): [string, string][] {
  if (!headers) return []
  if (Array.isArray(headers)) return headers.map(([n, v]) => [n, v])
  if (typeof Headers !== 'undefined' && headers instanceof Headers) return [...headers.entries()]
  return Object.entries(headers as Record<string, string>)
}

/** Turns any body into bytes, adding the content type that the body implies when none is set. */
async function encodeBody(body: ShellBody, pairs: [string, string][]): Promise<Uint8Array> {
  const hasType = pairs.some(([n]) => n.toLowerCase() === 'content-type')
  if (typeof body === 'string') {
    if (!hasType) pairs.push(['Content-Type', 'text/plain;charset=UTF-8'])
    return new TextEncoder().encode(body)
  }
  if (body instanceof Uint8Array) return body
  if (body instanceof ArrayBuffer) return new Uint8Array(body)
  // Blob, FormData and URLSearchParams: let the platform serialise them (multipart boundary included).
  const wrapped = new Response(body)
  const type = wrapped.headers.get('content-type')
  if (type && !hasType) pairs.push(['Content-Type', type])
  return new Uint8Array(await wrapped.arrayBuffer())
}

class NativeResponse implements ShellResponse {
  /** The shell's id of the transfer, while its body is unread. */
  rid = 0
  readonly ok: boolean
  readonly headers: ShellHeaders
  readonly body: ReadableStream<Uint8Array>
  private used = false

  constructor(
    readonly status: number,
    readonly statusText: string,
    readonly url: string,
    headers: [string, string][],
    body: ReadableStream<Uint8Array>,
  ) {
    this.ok = status >= 200 && status <= 299
    this.headers = new ShellHeaders(headers)
    this.body = body
  }

  get bodyUsed(): boolean {
    return this.used
  }

  private async bytes(): Promise<Uint8Array<ArrayBuffer>> {
    if (this.used) throw new TypeError('Body has already been consumed.')
    this.used = true
    const reader = this.body.getReader()
    const parts: Uint8Array[] = []
    let size = 0
    for (;;) {
      const { value, done } = await reader.read()
      if (done) break
      parts.push(value)
      size += value.length
    }
    const out = new Uint8Array(size)
    let at = 0
    for (const p of parts) {
      out.set(p, at)
      at += p.length
    }
    return out
  }

  async text(): Promise<string> {
    return new TextDecoder().decode(await this.bytes())
  }
  async json(): Promise<unknown> {
    return JSON.parse(await this.text())
  }
  async arrayBuffer(): Promise<ArrayBuffer> {
    return (await this.bytes()).buffer
  }
  async blob(): Promise<Blob> {
    return new Blob([await this.bytes()], { type: this.headers.get('content-type') ?? '' })
  }
}

async function nativeFetch(url: string, init: ShellRequestInit): Promise<ShellResponse> {
  const signal = init.signal ?? null
  if (signal?.aborted) throw abortError()
  const pairs = headerPairs(init.headers)
  const args: { method: string; url: string; headers: [string, string][]; body?: string; whole?: boolean } = {
    method: (init.method ?? 'GET').toUpperCase(),
    url,
    headers: pairs,
  }
  if (init.whole) args.whole = true
  if (init.body != null) args.body = bytesToBase64(await encodeBody(init.body, pairs))
  if (signal?.aborted) throw abortError()

  // The head may arrive after the caller gave up: then the request is cancelled as soon as its id is known.
  const head = await new Promise<Awaited<ReturnType<typeof invoke<'http|fetch'>>>>((resolve, reject) => {
    let settled = false
    const onAbort = () => {
      if (settled) return
      settled = true
      reject(abortError())
    }
    signal?.addEventListener('abort', onAbort, { once: true })
    invoke('http|fetch', args).then(
      (answer) => {
        signal?.removeEventListener('abort', onAbort)
        if (settled) {
          invoke('http|fetch_cancel', { rid: answer.rid }).catch(() => {})
          return
        }
        settled = true
        resolve(answer)
      },
      (error) => {
        signal?.removeEventListener('abort', onAbort)
        if (settled) return
        settled = true
        reject(error)
      },
    )
  })

  if (head.body !== undefined) {
    // The whole body came with the head: nothing is left in the shell to read or cancel.
    const bytes = base64ToBytes(head.body)
    const whole = new ReadableStream<Uint8Array>({
      start(controller) {
        if (bytes.length) controller.enqueue(bytes)
        controller.close()
      },
    })
    return new NativeResponse(head.status, head.statusText, head.url, head.headers, whole)
  }

  const rid = head.rid
  let finished = false
  const cancel = () => {
    if (finished) return
    finished = true
    invoke('http|fetch_cancel', { rid }).catch(() => {})
  }
  let onAbort: (() => void) | null = null
  const body = new ReadableStream<Uint8Array>({
    start(controller) {
      if (!signal) return
      onAbort = () => {
        cancel()
        try {
          controller.error(abortError())
        } catch {
          // Already closed.
        }
      }
      signal.addEventListener('abort', onAbort, { once: true })
    },
    async pull(controller) {
      if (finished) return
      try {
        // The raw road: the answer is the next piece of the body as bytes, an empty one at its end.
        const bytes = await invokeRaw('http|fetch_read', NO_BYTES, { 'x-rid': String(rid) })
        if (finished) return
        if (bytes.length) controller.enqueue(bytes)
        else {
          finished = true
          if (onAbort) signal?.removeEventListener('abort', onAbort)
          controller.close()
        }
      } catch (error) {
        if (finished) return
        finished = true
        if (onAbort) signal?.removeEventListener('abort', onAbort)
        controller.error(error)
      }
    },
    cancel() {
      if (onAbort) signal?.removeEventListener('abort', onAbort)
      cancel()
    },
    // Nothing is read before the caller asks: a body written to a file inside the shell
    // (`writeBodyToFile`) must find all of it still there.
  }, { highWaterMark: 0 })
  const response = new NativeResponse(head.status, head.statusText, head.url, head.headers, body)
  response.rid = rid
  return response
}

/**
 * Writes the body of a shell answer into a file open for writing, piece by piece inside the shell, so
 * the bytes never cross to the page; `onWritten` gets the running count. Null when the answer is not
 * the shell's (the caller reads the body itself). Rejects with the transfer's error; an abort of the
 * signal cancels the transfer and rejects with an AbortError.
 */
export async function writeBodyToFile(
  response: ShellResponse | Response,
  fileRid: number,
  signal: AbortSignal | undefined,
  onWritten: (total: number) => void,
): Promise<number | null> {
  if (!(response instanceof NativeResponse) || response.rid === 0 || response.bodyUsed) return null
  const rid = response.rid
  let total = 0
  for (;;) {
    if (signal?.aborted) {
      await invoke('http|fetch_cancel', { rid }).catch(() => {})
      throw abortError()
    }
    const { written, done } = await invoke('fs|write_fetched', { rid: fileRid, request: rid })
    if (done) return total
    total += written
    onWritten(total)
  }
}

/** Sends a request through the shell (inside it) or the page's fetch (on the plain web). */
export function shellFetch(url: string, init: ShellRequestInit = {}): Promise<ShellResponse> {
  if (isNativeShell()) return nativeFetch(url, init)
  return fetch(url, {
    method: init.method,
    headers: init.headers instanceof Headers ? init.headers : headerPairs(init.headers),
    body: (init.body ?? undefined) as BodyInit | undefined,
    signal: init.signal ?? undefined,
  })
}

/** The name the other areas use for the shell's HTTP service. */
export const shellHttp = { fetch: shellFetch }
