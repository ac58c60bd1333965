// A stand-in for the shell's `window.__zemlor` in unit tests: records every call, answers from a table
// of handlers, and delivers native events on demand.
import type { RawBody, ZemlorBridge } from '../native/bridge'

export interface RecordedCall {
  cmd: string
  args?: Record<string, unknown>
  body?: RawBody
  headers?: Record<string, string>
}

/** An answer: a value, or a function of the call giving a value or a promise (a rejection is the error). */
export type FakeAnswer = unknown | ((call: RecordedCall) => unknown)

export class FakeBridge {
  readonly calls: RecordedCall[] = []
  private readonly answers = new Map<string, FakeAnswer>()
  private readonly listeners = new Map<string, Set<(e: { event: string; payload: unknown }) => void>>()
  private readonly textListeners = new Map<string, Set<(e: { event: string; payloadText: string }) => void>>()

  /** How many bytes of a streamed answer each read gives. */
  streamPiece = 1 << 16

  /** Sets the answer of `cmd`; a function is called with the call and may throw or reject. */
  answer(cmd: string, handler: (call: RecordedCall) => unknown): this
  answer(cmd: string, value: unknown): this
  answer(cmd: string, value: FakeAnswer): this {
    this.answers.set(cmd, value)
    return this
  }

  /** Makes `cmd` reject with `error` (a text, as the shell rejects). */
  fail(cmd: string, error: unknown): this {
    return this.answer(cmd, () => Promise.reject(error))
  }

  /** The recorded calls of one command. */
  callsOf(cmd: string): RecordedCall[] {
    return this.calls.filter((c) => c.cmd === cmd)
  }

  /** Delivers a native event to every listener of `event`, as the shell does: its JSON text to those that read it. */
  emit(event: string, payload: unknown): void {
    this.emitText(event, JSON.stringify(payload))
  }

  /** Delivers an event's payload given as its JSON text. */
  emitText(event: string, payloadText: string): void {
    const parsed = [...(this.listeners.get(event) ?? [])]
    if (parsed.length) {
      const payload: unknown = JSON.parse(payloadText)
      for (const handler of parsed) handler({ event, payload })
    }
    for (const handler of [...(this.textListeners.get(event) ?? [])]) handler({ event, payloadText })
  }

  listenerCount(event: string): number {
    return (this.listeners.get(event)?.size ?? 0) + (this.textListeners.get(event)?.size ?? 0)
  }

  private static add<H>(map: Map<string, Set<H>>, event: string, handler: H): () => void {
    let set = map.get(event)
    if (!set) map.set(event, (set = new Set()))
    set.add(handler)
    return () => {
      set.delete(handler)
    }
  }

  private respond(call: RecordedCall): Promise<unknown> {
    this.calls.push(call)
    if (!this.answers.has(call.cmd)) return Promise.reject(`Command ${call.cmd} not found`)
    const answer = this.answers.get(call.cmd)
    try {
      return Promise.resolve(typeof answer === 'function' ? (answer as (c: RecordedCall) => unknown)(call) : answer)
    } catch (error) {
      return Promise.reject(error)
    }
  }

  readonly api: ZemlorBridge = {
    invoke: (cmd, args) => this.respond({ cmd, ...(args === undefined ? {} : { args }) }),
    invokeRaw: (cmd, body, headers) => this.respond({ cmd, body, headers: headers ?? {} }),
    // The answer's JSON text, in pieces of `streamPiece` bytes.
    invokeStream: (cmd, args) =>
      this.respond({ cmd, ...(args === undefined ? {} : { args }) }).then((value) => {
        const bytes = new TextEncoder().encode(JSON.stringify(value ?? null))
        let at = 0
        return {
          read: () => {
            if (at >= bytes.length) return Promise.resolve(null)
            const piece = bytes.subarray(at, at + this.streamPiece)
            at += piece.length
            return Promise.resolve(piece)
          },
        }
      }),
    listen: (event, handler) => FakeBridge.add(this.listeners, event, handler),
    listenText: (event, handler) => FakeBridge.add(this.textListeners, event, handler),
  }
}

/** Installs a fresh fake bridge on the window and returns it; `uninstallFakeBridge` removes it. */
export function installFakeBridge(): FakeBridge {
  const fake = new FakeBridge()
  window.__zemlor = fake.api
  return fake
}

export function uninstallFakeBridge(): void {
  delete window.__zemlor
}
