// Canned HTTP answers for the client tests, served through either transport: the fake bridge's
// `http|*` operations (inside the shell) or a stubbed page fetch (on the plain web).
import type { FakeBridge, RecordedCall } from './fakeBridge'
import { base64ToBytes, bytesToBase64 } from '../util/base64'

export interface CannedAnswer {
  status: number
  statusText?: string
  headers?: Record<string, string>
  /** Body chunks (joined for the page's fetch). */
  chunks?: (string | Uint8Array)[]
}

export interface SeenRequest {
  method: string
  url: string
  headers: Record<string, string>
  body?: Uint8Array
}

const encoder = new TextEncoder()
const toBytes = (c: string | Uint8Array) => (typeof c === 'string' ? encoder.encode(c) : c)

/** The most the shell answers with the head of a call that asks for its body whole. */
export const SHELL_WHOLE_LIMIT = 256 * 1024

/**
 * Serves `answer` through the fake bridge's HTTP service and records what was asked. As the shell does,
 * a call asking for its body whole gets a body of up to SHELL_WHOLE_LIMIT bytes with the head.
 */
export function serveThroughShell(fake: FakeBridge, answer: (req: SeenRequest) => CannedAnswer | Error): SeenRequest[] {
  const seen: SeenRequest[] = []
  const bodies = new Map<number, Uint8Array[]>()
  let next = 1
  fake.answer('http|fetch', (call: RecordedCall) => {
    const args = call.args as { method: string; url: string; headers: [string, string][]; body?: string; whole?: boolean }
    const req: SeenRequest = { method: args.method, url: args.url, headers: Object.fromEntries(args.headers) }
    if (args.body !== undefined) req.body = base64ToBytes(args.body)
    seen.push(req)
    const a = answer(req)
    if (a instanceof Error) return Promise.reject(a.message)
    const head = { status: a.status, statusText: a.statusText ?? '', url: args.url, headers: Object.entries(a.headers ?? {}) }
    const chunks = (a.chunks ?? []).map(toBytes)
    const size = chunks.reduce((sum, c) => sum + c.length, 0)
    if (args.whole && size <= SHELL_WHOLE_LIMIT) {
      const all = new Uint8Array(size)
      let at = 0
      for (const c of chunks) {
        all.set(c, at)
        at += c.length
      }
      return { rid: 0, ...head, body: bytesToBase64(all) }
    }
    const rid = next++
    bodies.set(rid, chunks)
    return { rid, ...head }
  })
  fake.answer('http|fetch_read', (call: RecordedCall) => {
    const rid = Number(call.headers?.['x-rid'])
    const queue = bodies.get(rid) ?? []
    return queue.shift() ?? new Uint8Array(0)
  })
  fake.answer('http|fetch_cancel', null)
  return seen
}

/** A page fetch that serves `answer` with a streamed body, honouring the abort signal. */
export function fetchServing(answer: (req: SeenRequest) => CannedAnswer | Error) {
  const seen: SeenRequest[] = []
  const impl = async (url: string, init: RequestInit = {}): Promise<Response> => {
    const headers: Record<string, string> = {}
    new Headers(init.headers).forEach((v, k) => (headers[k] = v))
    const req: SeenRequest = { method: init.method ?? 'GET', url, headers }
    if (typeof init.body === 'string') req.body = encoder.encode(init.body)
    seen.push(req)
    if (init.signal?.aborted) throw new DOMException('aborted', 'AbortError')
    const a = answer(req)
    if (a instanceof Error) throw new TypeError(a.message)
    const chunks = (a.chunks ?? []).map(toBytes)
    const noBody = a.status === 204 || a.status === 304
    const stream = new ReadableStream<Uint8Array>({
      pull(controller) {
        const c = chunks.shift()
        if (c) controller.enqueue(c)
        else controller.close()
      },
    })
    return new Response(noBody ? null : stream, {
      status: a.status,
      statusText: a.statusText ?? '',
      headers: a.headers ?? {},
    })
  }
  return { seen, impl }
}
