// Test helper: canned service answers for the storage pages through spies on `apiClient`, so view
// tests run the real storageApi paths and bodies without a network. A test answers a request by its
// method and path (the query included) and reads back every request made.
import { vi } from 'vitest'
import { apiClient, type ApiResult, type BlobResult } from '../app/api/client'

export interface SeenRequest {
  method: string
  path: string
  body?: unknown
  file?: File
}

type Answer = ApiResult<unknown> | BlobResult | ((req: SeenRequest) => ApiResult<unknown> | BlobResult | Promise<ApiResult<unknown> | BlobResult>)

export interface FakeStorage {
  seen: SeenRequest[]
  /** Answers `method path` (exact, query included; a trailing "*" matches a prefix). */
  on(route: string, answer: Answer): FakeStorage
  /** Answers the next ask of `route` (exact) with `answer` once the returned release is called; later asks as before. */
  hold(route: string, answer: Answer): () => void
  sent(method: string, path: string): SeenRequest[]
}

export const ok = <T>(data?: T): ApiResult<T> => (data === undefined ? { ok: true, status: 204 } : { ok: true, status: 200, data })
export const fail = (status = 500, error = 'Sunucu hatası'): ApiResult<never> => ({ ok: false, status, error })
export const blob = (content: BlobPart, contentType: string): BlobResult => ({
  ok: true,
  status: 200,
  blob: new Blob([content], { type: contentType }),
  contentType,
})

export function fakeStorageService(): FakeStorage {
  const routes: [string, Answer][] = []
  const seen: SeenRequest[] = []
  const held: { route: string; answer: Answer; gate: Promise<void> }[] = []
  const find = (method: string, path: string): Answer | undefined => {
    const key = `${method} ${path}`
    for (const [route, answer] of [...routes].reverse()) {
      if (route === key || (route.endsWith('*') && key.startsWith(route.slice(0, -1)))) return answer
    }
    return undefined
  }
  async function answer(req: SeenRequest): Promise<never> {
    seen.push(req)
    const hold = held.findIndex((h) => h.route === `${req.method} ${req.path}`)
    if (hold >= 0) {
      const [{ answer: a, gate }] = held.splice(hold, 1) as [(typeof held)[number]]
      await gate
      return (typeof a === 'function' ? await a(req) : a) as never
    }
    const a = find(req.method, req.path)
    if (a === undefined) return fail(404, 'Bulunamadı') as never
    return (typeof a === 'function' ? await a(req) : a) as never
  }
  const fileOf = (form: FormData) => form.get('file') as File
  vi.spyOn(apiClient, 'get').mockImplementation((path) => answer({ method: 'GET', path }))
  vi.spyOn(apiClient, 'post').mockImplementation((path, body) => answer(body === undefined ? { method: 'POST', path } : { method: 'POST', path, body }))
  vi.spyOn(apiClient, 'put').mockImplementation((path, body) => answer({ method: 'PUT', path, body }))
  vi.spyOn(apiClient, 'del').mockImplementation((path) => answer({ method: 'DELETE', path }))
  vi.spyOn(apiClient, 'getBlob').mockImplementation((path) => answer({ method: 'GET', path }))
  vi.spyOn(apiClient, 'upload').mockImplementation((path, form) => answer({ method: 'POST', path, file: fileOf(form) }))
  vi.spyOn(apiClient, 'uploadWithProgress').mockImplementation((path, form, progress) => {
    progress(5, 10)
    return answer({ method: 'POST', path, file: fileOf(form) })
  })
  const fake: FakeStorage = {
    seen,
    on(route, a) {
      routes.push([route, a])
      return fake
    },
    hold(route, a) {
      let release!: () => void
      held.push({ route, answer: a, gate: new Promise<void>((resolve) => (release = resolve)) })
      return release
    },
    sent: (method, path) => seen.filter((r) => r.method === method && r.path === path),
  }
  return fake
}
