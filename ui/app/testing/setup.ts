// Test-wide guards: an unexpected Vue warning or console error fails the test that caused it.
import { afterEach, beforeEach, vi } from 'vitest'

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

beforeEach(() => {
  problems = []
  expected = []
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
