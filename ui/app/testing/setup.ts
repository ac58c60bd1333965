// Test-wide guards: an unexpected Vue warning or console error fails the test that caused it, and so
// does a request to the network (a unit test answers its requests itself: a stubbed fetch, the fake
// bridge's HTTP service or a spy on the API client).
import { webcrypto } from 'node:crypto'
import * as webStreams from 'node:stream/web'
import { afterEach, beforeEach, vi } from 'vitest'

// In the vm pool a file's global object is the DOM's window itself, and a window of jsdom lacks some of
// what the web view has: Web Crypto's `subtle` (notes encipher with it) and the stream classes (the
// bridge's HTTP bodies are streams). Node's own are put in where the window has none.
if (!globalThis.crypto?.subtle) {
  Object.defineProperty(globalThis, 'crypto', { value: webcrypto, configurable: true, writable: true })
}
for (const [name, value] of Object.entries(webStreams)) {
  if (!(name in globalThis)) Object.defineProperty(globalThis, name, { value, configurable: true, writable: true })
}

let problems: string[] = []
let expected: RegExp[] = []

/** Lets the current test produce console errors or Vue warnings that match `pattern`. */
export function expectConsoleProblem(pattern: RegExp): void {
  expected.push(pattern)
}

function record(kind: string, args: unknown[]) {
  const text = args.map((a) => (a instanceof Error ? a.message : String(a))).join(' ')
  if (expected.some((p) => p.test(text))) return
  problems.push(`${kind}: ${text}`)
}

// The page's own fetch would reach for the test page's origin; every test that needs answers stubs it.
function noNetwork(input: unknown): Promise<never> {
  const url = typeof input === 'string' ? input : input instanceof URL ? input.href : String((input as { url?: unknown })?.url ?? input)
  problems.push(`network request in a unit test: ${url}`)
  return Promise.reject(new TypeError(`no network in unit tests: ${url}`))
}

beforeEach(() => {
  problems = []
  expected = []
  vi.stubGlobal('fetch', noNetwork)
  vi.spyOn(console, 'error').mockImplementation((...args: unknown[]) => record('console.error', args))
  vi.spyOn(console, 'warn').mockImplementation((...args: unknown[]) => {
    const text = args.map(String).join(' ')
    if (text.includes('[Vue warn]')) record('Vue warning', args)
  })
})

afterEach(() => {
  const found = problems
  problems = []
  if (found.length) throw new Error(`unexpected console output:\n${found.join('\n')}`)
})
