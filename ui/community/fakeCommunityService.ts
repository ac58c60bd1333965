// Test helper: the service's community answers from a table through spies on `apiClient`, so the store
// tests run the real communityApi paths and bodies without a network. Each answer is taken from the table
// when it is asked for and may be held back, so a test can let answers arrive in any order. Beside it, the
// run of a refused action that both stores' tests share.
import { flushPromises } from '@vue/test-utils'
import { expect, vi } from 'vitest'
import { apiClient, type ApiResult, type BlobResult } from '../app/api/client'
import { useAuthStore } from '../app/auth/authStore'

/** An answer: data, a blob (for downloads), or a function of the request's body. */
export type Route = unknown

export interface FakeCommunity {
  /** What each "METHOD path" answers; a request without a route answers `{}`. */
  routes: Record<string, Route>
  /** Every request as "METHOD path" (uploads are POST or PUT with their form as the body). */
  seen: string[]
  bodies: unknown[]
  /** Requests the service refuses, with the service's words ("" for none). */
  failing: Map<string, string>
  /** Holds the next answer to `request` until the returned function is called. */
  hold(request: string): () => void
}

export function fakeCommunityService(routes: Record<string, Route> = {}): FakeCommunity {
  const gates = new Map<string, Promise<void>[]>()
  const s: FakeCommunity = {
    routes,
    seen: [],
    bodies: [],
    failing: new Map(),
    hold(request) {
      let release: () => void = () => {}
      const gate = new Promise<void>((resolve) => (release = resolve))
      gates.set(request, [...(gates.get(request) ?? []), gate])
      return release
    },
  }

  async function answer(method: string, path: string, body?: unknown): Promise<ApiResult<unknown> | BlobResult> {
    const request = `${method} ${path}`
    s.seen.push(request)
    s.bodies.push(body)
    const refusal = s.failing.get(request)
    const route = s.routes[request]
    // Taken now, as the service would answer at this moment, however late the answer arrives.
    const data: unknown = route instanceof Blob ? route : typeof route === 'function' ? (route as (b: unknown) => unknown)(body) : structuredClone(route ?? {})
    const gate = gates.get(request)?.shift()
    if (gate) await gate
    if (refusal !== undefined) return { ok: false, status: 400, error: refusal }
    if (data instanceof Blob) return { ok: true, status: 200, blob: data, contentType: data.type }
    return { ok: true, status: 200, data }
  }

  vi.spyOn(apiClient, 'get').mockImplementation((path) => answer('GET', path) as never)
  vi.spyOn(apiClient, 'getBlob').mockImplementation((path) => answer('GET', path) as never)
  vi.spyOn(apiClient, 'post').mockImplementation((path, body) => answer('POST', path, body) as never)
  vi.spyOn(apiClient, 'put').mockImplementation((path, body) => answer('PUT', path, body) as never)
  vi.spyOn(apiClient, 'del').mockImplementation((path) => answer('DELETE', path) as never)
  vi.spyOn(apiClient, 'upload').mockImplementation((path, form) => answer('POST', path, form) as never)
  vi.spyOn(apiClient, 'uploadPut').mockImplementation((path, form) => answer('PUT', path, form) as never)
  return s
}

/** Signs in member 7 ("ben"). */
export function signIn(): void {
  useAuthStore().token = 'tok'
  useAuthStore().user = { id: 7, username: 'ben', isAdmin: false, badge: 'none', email: '' }
}

export interface RefusedCase<S> {
  /** What the user does; the service refuses `refused` ("METHOD path"), or nothing is asked when null. */
  action: string
  refused: string | null
  /** The service's words with its refusal; none when absent. */
  words?: string
  text: string
  signedOut?: boolean
  prepare?: (s: S) => Promise<unknown> | void
  act: (s: S) => Promise<unknown> | void
  /** What the action would have changed. */
  kept: (s: S) => unknown
}

const snapshot = (value: unknown) => JSON.parse(JSON.stringify(value)) as unknown

/** Runs a refused case on a loaded store: only the refused request goes out, the flash says the case's text, nothing else changes. */
export async function expectRefusal<S extends { flashText: string }>(service: FakeCommunity, store: S, c: RefusedCase<S>): Promise<void> {
  await c.prepare?.(store)
  await flushPromises()
  if (c.refused) service.failing.set(c.refused, c.words ?? '')
  const before = snapshot(c.kept(store))
  const asked = service.seen.length
  await c.act(store)
  await flushPromises()
  expect(service.seen.slice(asked)).toEqual(c.refused ? [c.refused] : [])
  expect(store.flashText).toBe(c.text)
  expect(snapshot(c.kept(store))).toEqual(before)
}
