// Test helper: a page fetch that answers the sign-in REST from a table keyed by "METHOD /path" (below
// the API base) and records each request with its parsed JSON body.
import { vi } from 'vitest'
import { applySettings, ready, resetConfigForTests } from '../api/config'
import { resetTokenStoreForTests } from '../api/tokenStore'
import { fetchServing, type CannedAnswer } from '../testing/fakeService'
import { resetDeviceInfoForTests } from '../util/deviceInfo'

export const TEST_ORIGIN = 'https://api.zemlor.test'

export interface SeenCall {
  method: string
  path: string
  headers: Record<string, string>
  body: Record<string, unknown> | undefined
}

export type Answer = CannedAnswer | Error | ((call: SeenCall) => CannedAnswer | Error)

/** A JSON answer. */
export function reply(status: number, body?: unknown, headers: Record<string, string> = {}): CannedAnswer {
  return body === undefined
    ? { status, headers }
    : { status, headers: { 'Content-Type': 'application/json', ...headers }, chunks: [JSON.stringify(body)] }
}

/** Resets the page's settings and storage, and serves `table`; unknown requests answer 404. */
export async function serveAuth(table: Record<string, Answer>): Promise<SeenCall[]> {
  localStorage.clear()
  sessionStorage.clear()
  resetTokenStoreForTests()
  resetDeviceInfoForTests()
  resetConfigForTests()
  await ready()
  applySettings({ apiOrigin: TEST_ORIGIN })
  const calls: SeenCall[] = []
  const { impl } = fetchServing((req) => {
    const path = req.url.startsWith(TEST_ORIGIN + '/api') ? req.url.slice(TEST_ORIGIN.length + 4) : req.url
    const call: SeenCall = {
      method: req.method,
      path,
      headers: req.headers,
      body: req.body ? (JSON.parse(new TextDecoder().decode(req.body)) as Record<string, unknown>) : undefined,
    }
    calls.push(call)
    const answer = table[`${req.method} ${path}`]
    if (answer === undefined) return reply(404, { error: 'yok' })
    return typeof answer === 'function' ? answer(call) : answer
  })
  vi.stubGlobal('fetch', impl)
  return calls
}
