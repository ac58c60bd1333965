import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installFakeBridge, uninstallFakeBridge, type FakeBridge } from '../testing/fakeBridge'
import { fetchServing, serveThroughShell, type CannedAnswer, type SeenRequest } from '../testing/fakeService'
import { resetTokenStoreForTests } from './tokenStore'
import { apiClient, mapApiError, resetConfigForTests, setNativeUploader, API_BASE, TAKEDOWN_TEXT } from './client'
import { onWindowEvent } from '../util/events'

const ORIGIN = 'https://api.zemlor.test'
type Serve = (answer: (req: SeenRequest) => CannedAnswer | Error) => SeenRequest[]

interface Setting {
  name: string
  install(token: string | null): Serve
}

// The same cases run over both transports: the shell's HTTP service and the page's fetch.
const settings: Setting[] = [
  {
    name: 'inside the shell',
    install(token) {
      const fake: FakeBridge = installFakeBridge()
      fake.answer('app|settings', {
        apiOrigin: ORIGIN,
        makerDomain: 'zemlor.test',
        supportEmail: 'destek@zemlor.test',
        downloadPage: `${ORIGIN}/download`,
      })
      fake.answer('store|get', token === null ? { exists: false, value: null } : { exists: true, value: token })
      return (answer) => serveThroughShell(fake, answer)
    },
  },
  {
    name: 'on the plain web',
    install(token) {
      uninstallFakeBridge()
      if (token !== null) localStorage.setItem('authToken', token)
      return (answer) => {
        const { seen, impl } = fetchServing(answer)
        vi.stubGlobal('fetch', impl)
        return seen
      }
    },
  },
]

function recordEvents() {
  const reach: boolean[] = []
  const lost: unknown[] = []
  const offs = [onWindowEvent('api:reach', (d) => reach.push(d)), onWindowEvent('auth:401', (d) => lost.push(d))]
  return { reach, lost, stop: () => offs.forEach((off) => off()) }
}

beforeEach(() => {
  localStorage.clear()
  resetTokenStoreForTests()
  resetConfigForTests()
})

afterEach(() => {
  uninstallFakeBridge()
  setNativeUploader(null)
  vi.unstubAllGlobals()
})

describe.each(settings)('apiClient JSON calls $name', (setting) => {
  const json = (status: number, body: unknown, headers: Record<string, string> = {}): CannedAnswer => ({
    status,
    headers: { 'Content-Type': 'application/json', ...headers },
    chunks: [JSON.stringify(body)],
  })

  const cases: { title: string; answer: CannedAnswer | Error; expected: Record<string, unknown>; reach: boolean[] }[] = [
    { title: '2xx with a body', answer: json(200, { id: 7 }), expected: { ok: true, status: 200, data: { id: 7 } }, reach: [true] },
    { title: '2xx without a body', answer: { status: 204 }, expected: { ok: true, status: 204 }, reach: [true] },
    {
      title: 'error body with "error"',
      answer: json(400, { error: 'Geçersiz ad', message: 'ignored' }),
      expected: { ok: false, status: 400, error: 'Geçersiz ad', body: { error: 'Geçersiz ad', message: 'ignored' } },
      reach: [true],
    },
    {
      title: 'error body with "message" only',
      answer: json(404, { message: 'Bulunamadı' }),
      expected: { ok: false, status: 404, error: 'Bulunamadı', body: { message: 'Bulunamadı' } },
      reach: [true],
    },
    {
      title: 'error without a body falls back to the status text',
      answer: { status: 500, statusText: 'Internal Server Error' },
      expected: { ok: false, status: 500, error: 'Internal Server Error' },
      reach: [true],
    },
    {
      title: '429 with Retry-After',
      answer: { status: 429, headers: { 'Retry-After': '12' } },
      expected: { ok: false, status: 429, error: 'Çok fazla istek. 12 sn sonra tekrar dene.', retryAfter: 12 },
      reach: [true],
    },
    {
      title: '429 without Retry-After',
      answer: { status: 429 },
      expected: { ok: false, status: 429, error: 'Çok fazla istek. Biraz sonra tekrar dene.' },
      reach: [true],
    },
    {
      title: '429 with Retry-After 0 is no hint',
      answer: { status: 429, headers: { 'Retry-After': '0' } },
      expected: { ok: false, status: 429, error: 'Çok fazla istek. Biraz sonra tekrar dene.' },
      reach: [true],
    },
    {
      title: '429 with a server text keeps the server text',
      answer: json(429, { error: 'Yavaş' }, { 'Retry-After': 'soon' }),
      expected: { ok: false, status: 429, error: 'Yavaş', body: { error: 'Yavaş' } },
      reach: [true],
    },
    {
      title: '451',
      answer: json(451, { error: 'HTTP 451' }),
      expected: { ok: false, status: 451, error: 'HTTP 451', body: { error: 'HTTP 451' } },
      reach: [true],
    },
    {
      title: 'no answer',
      answer: new Error('connection refused'),
      expected: { ok: false, status: 0, error: 'connection refused' },
      reach: [false],
    },
    {
      title: 'a body that is not JSON',
      answer: { status: 200, chunks: ['<html>'] },
      expected: { ok: false, status: 0 },
      reach: [true, false],
    },
  ]

  it.each(cases)('$title', async ({ answer, expected, reach }) => {
    const serve = setting.install('tok-1')
    const seen = serve(() => answer)
    const events = recordEvents()
    const result = await apiClient.get('/things')
    events.stop()
    expect(result).toMatchObject(expected)
    if (expected.ok) expect('error' in result).toBe(false)
    if (expected.status === 204) expect('data' in result).toBe(false)
    expect(events.reach).toEqual(reach)
    expect(seen[0]!.url).toBe(`${API_BASE}/things`)
    expect(seen[0]!.headers['authorization'] ?? seen[0]!.headers['Authorization']).toBe('Bearer tok-1')
  })

  it('sends JSON bodies with the content type and the caller headers', async () => {
    const seen = setting.install(null)(() => ({ status: 201, chunks: ['{"ok":1}'] }))
    const result = await apiClient.post('/items', { name: 'a' }, { 'X-Extra': '1' })
    expect(result).toEqual({ ok: true, status: 201, data: { ok: 1 } })
    const headers = Object.fromEntries(Object.entries(seen[0]!.headers).map(([k, v]) => [k.toLowerCase(), v]))
    expect(headers['content-type']).toBe('application/json')
    expect(headers['x-extra']).toBe('1')
    expect(headers['authorization']).toBeUndefined()
    expect(new TextDecoder().decode(seen[0]!.body)).toBe('{"name":"a"}')
    expect(seen[0]!.method).toBe('POST')
  })

  it.each([
    { title: '401 with a token outside the sign-in paths', token: 'tok', path: '/auth/me', lost: [{ reason: 'session_frozen' }] },
    { title: '401 on a sign-in path', token: 'tok', path: '/auth/login', lost: [] },
    { title: '401 without a token', token: null, path: '/auth/me', lost: [] },
  ])('$title', async ({ token, path, lost }) => {
    setting.install(token)(() => ({ status: 401, statusText: 'Unauthorized', headers: { 'X-Auth-Reason': 'session_frozen' } }))
    const events = recordEvents()
    const result = await apiClient.get(path)
    events.stop()
    expect(result).toMatchObject({ ok: false, status: 401, authReason: 'session_frozen', error: 'Unauthorized' })
    expect(events.lost).toEqual(lost)
  })

  it('an aborted postAbortable gives status 0 and no unreachable event', async () => {
    setting.install(null)(() => ({ status: 200, chunks: ['{}'] }))
    const controller = new AbortController()
    controller.abort()
    const events = recordEvents()
    const result = await apiClient.postAbortable('/ask', { q: 1 }, controller.signal)
    events.stop()
    expect(result).toMatchObject({ ok: false, status: 0 })
    expect(events.reach).toEqual([])
  })
})

describe('apiClient inside the shell, before a request', () => {
  // The settings and the token are independent: the first requests of a page (the update check among
  // them) would otherwise wait for one answer of the shell after the other.
  it.each([
    ['a JSON call', () => apiClient.get('/things')],
    ['a blob', () => apiClient.getBlob('/things')],
  ])('%s asks for the token without waiting for the settings', async (_, request) => {
    const fake = installFakeBridge()
    let answerSettings = () => {}
    fake.answer('app|settings', () => new Promise((resolve) => (answerSettings = () => resolve({ apiOrigin: ORIGIN }))))
    fake.answer('store|get', { exists: true, value: 'tok-1' })
    const seen = serveThroughShell(fake, () => ({ status: 200, chunks: ['{}'] }))
    const result = request()
    await vi.waitFor(() => expect(fake.callsOf('store|get')).toHaveLength(1))
    expect(seen).toHaveLength(0)
    answerSettings()
    expect(await result).toMatchObject({ ok: true, status: 200 })
    expect(seen[0]!.url).toBe(`${ORIGIN}/api/things`)
    expect(seen[0]!.headers['Authorization']).toBe('Bearer tok-1')
  })
})

describe('apiClient inside the shell, the body of a JSON call', () => {
  // The body of a JSON call is read at once, so it is asked for whole: a small one comes with the head,
  // and the request costs one call of the shell instead of three. A big one still comes through reads.
  it.each([
    ['small', 2, 0],
    ['big (more than the shell answers with the head)', 300 * 1024, 2],
  ])('a %s body arrives whole', async (_, size, reads) => {
    const fake = installFakeBridge()
    fake.answer('app|settings', { apiOrigin: ORIGIN })
    fake.answer('store|get', { exists: true, value: 'tok-1' })
    const text = JSON.stringify({ pad: 'x'.repeat(size) })
    serveThroughShell(fake, () => ({ status: 200, headers: { 'content-type': 'application/json' }, chunks: [text.slice(0, 10), text.slice(10)] }))
    const result = await apiClient.get<{ pad: string }>('/things')
    expect(result.ok && result.data?.pad.length).toBe(size)
    expect(fake.callsOf('http|fetch').map((c) => (c.args as { whole?: boolean }).whole)).toEqual([true])
    expect(fake.callsOf('http|fetch_read')).toHaveLength(reads ? reads + 1 : 0)
  })
})

describe.each(settings)('apiClient downloads $name', (setting) => {
  const bytes = (n: number, fill: number) => new Uint8Array(n).fill(fill)

  it('resumes at an offset with Range and counts progress from there', async () => {
    const seen = setting.install('t')(() => ({
      status: 206,
      headers: { 'Content-Length': '500', 'Content-Type': 'video/mp4' },
      chunks: [bytes(200, 1), bytes(300, 2)],
    }))
    const progress: [number, number][] = []
    const result = await apiClient.download('/files/9', { offset: 1000, onProgress: (r, t) => progress.push([r, t]) })
    expect(seen[0]!.headers['range'] ?? seen[0]!.headers['Range']).toBe('bytes=1000-')
    expect(result).toMatchObject({ ok: true, status: 206, total: 1500, contentType: 'video/mp4' })
    expect(result.ok && result.bytes.length).toBe(500)
    expect(progress).toEqual([
      [1200, 1500],
      [1500, 1500],
    ])
  })

  it('takes the total from content-range and defaults the content type', async () => {
    setting.install(null)(() => ({ status: 206, headers: { 'Content-Range': 'bytes 10-19/4096', 'Content-Length': '10' }, chunks: [bytes(10, 0)] }))
    const result = await apiClient.download('/f', { offset: 10 })
    expect(result).toMatchObject({ ok: true, total: 4096, contentType: 'application/octet-stream' })
  })

  it('stops at an abort between chunks and hands back what arrived', async () => {
    setting.install(null)(() => ({ status: 200, headers: { 'Content-Length': '30' }, chunks: [bytes(10, 1), bytes(10, 2), bytes(10, 3)] }))
    const controller = new AbortController()
    const result = await apiClient.download('/f', {
      signal: controller.signal,
      onProgress: (received) => {
        if (received >= 10) controller.abort()
      },
    })
    expect(result).toMatchObject({ ok: false, status: 200, aborted: true })
    expect(!result.ok && 'bytes' in result && result.bytes.length).toBe(10)
  })

  it('answers HTTP <status> for a refused download and a transport message for none', async () => {
    setting.install(null)(() => ({ status: 403 }))
    expect(await apiClient.download('/f')).toEqual({ ok: false, status: 403, error: 'HTTP 403' })
    setting.install(null)(() => new Error('boom'))
    expect(await apiClient.download('/f')).toEqual({ ok: false, status: 0, error: 'boom' })
  })

  it('hands chunks in order to an awaited onChunk', async () => {
    setting.install(null)(() => ({ status: 200, headers: { 'Content-Length': '6' }, chunks: ['abc', 'def'] }))
    const got: string[] = []
    const progress: number[] = []
    const result = await apiClient.downloadStream('/f', {
      onChunk: async (chunk) => {
        await Promise.resolve()
        got.push(new TextDecoder().decode(chunk))
      },
      onProgress: (loaded) => progress.push(loaded),
    })
    expect(result).toEqual({ ok: true, status: 200, total: 6, loaded: 6 })
    expect(got).toEqual(['abc', 'def'])
    expect(progress).toEqual([3, 6])
  })

  it('getBlob gives the blob and its type, or HTTP <status>', async () => {
    setting.install(null)(() => ({ status: 200, headers: { 'Content-Type': 'image/png' }, chunks: ['png!'] }))
    const ok = await apiClient.getBlob('/avatar')
    expect(ok).toMatchObject({ ok: true, status: 200, contentType: 'image/png' })
    expect(ok.ok && (await ok.blob.text())).toBe('png!')
    setting.install(null)(() => ({ status: 451 }))
    const removed = await apiClient.getBlob('/avatar')
    expect(removed).toEqual({ ok: false, status: 451, error: 'HTTP 451' })
    expect(mapApiError({ ...removed, status: 0 })).toBe(TAKEDOWN_TEXT)
  })
})

describe('apiClient uploads', () => {
  it('inside the shell sends a single file through the native upload bridge', async () => {
    settings[0]!.install('tok')
    const uploader = vi.fn(async () => ({ status: 413, body: '{"message":"Çok büyük"}' }))
    setNativeUploader(uploader)
    const form = new FormData()
    form.append('file', new File(['x'], 'a.txt'))
    form.append('folderId', '3')
    const progress = vi.fn()
    const result = await apiClient.uploadWithProgress('/files/upload', form, progress)
    expect(result).toEqual({ ok: false, status: 413, error: 'Çok büyük' })
    expect(uploader).toHaveBeenCalledWith(form, {
      url: `${ORIGIN}/api/files/upload`,
      method: 'POST',
      headers: { Authorization: 'Bearer tok' },
      onProgress: progress,
    })
  })

  it('a native answer without a readable body falls back to HTTP <status>, success has no data', async () => {
    settings[0]!.install(null)
    setNativeUploader(async () => ({ status: 500, body: 'oops' }))
    const form = new FormData()
    form.append('file', new File(['x'], 'a.txt'))
    expect(await apiClient.upload('/u', form)).toEqual({ ok: false, status: 500, error: 'HTTP 500' })
    setNativeUploader(async () => ({ status: 200, body: '' }))
    expect(await apiClient.uploadPut('/u', form)).toEqual({ ok: true, status: 200 })
  })

  it('a thrown upload gives status 0 with the message, else the fixed text', async () => {
    settings[0]!.install(null)
    const form = new FormData()
    form.append('file', new File(['x'], 'a.txt'))
    setNativeUploader(() => Promise.reject('yükleme bulunamadı'))
    expect(await apiClient.upload('/u', form)).toEqual({ ok: false, status: 0, error: 'yükleme bulunamadı' })
    setNativeUploader(() => Promise.reject({}))
    expect(await apiClient.upload('/u', form)).toEqual({ ok: false, status: 0, error: 'Yükleme başarısız' })
  })

  it('several files go in one plain multipart request without events', async () => {
    const serve = settings[0]!.install(null)
    const seen = serve(() => ({ status: 200, chunks: ['{"count":2}'] }))
    const uploader = vi.fn()
    setNativeUploader(uploader)
    const form = new FormData()
    form.append('a', new File(['1'], 'a.txt'))
    form.append('b', new File(['2'], 'b.txt'))
    const events = recordEvents()
    const result = await apiClient.upload('/u', form)
    events.stop()
    expect(result).toEqual({ ok: true, status: 200, data: { count: 2 } })
    expect(uploader).not.toHaveBeenCalled()
    expect(seen[0]!.headers['Content-Type']).toMatch(/^multipart\/form-data; boundary=/)
    expect(new TextDecoder().decode(seen[0]!.body)).toContain('filename="b.txt"')
    expect(events.reach).toEqual([])
  })
})

describe('mapApiError', () => {
  it.each([
    { result: { status: 451, error: 'x' }, text: 'Bu içerik bir şikâyet üzerine kaldırıldı. İtiraz için: destek@zemlor.test' },
    { result: { status: 0, error: 'HTTP 451' }, text: 'Bu içerik bir şikâyet üzerine kaldırıldı. İtiraz için: destek@zemlor.test' },
    { result: { status: 429, error: 'Yavaş' }, text: 'Çok sık istek; biraz sonra tekrar dene' },
    { result: { status: 0, error: 'refused' }, text: 'Sunucuya ulaşılamadı' },
    { result: { status: 400, error: 'Geçersiz' }, text: 'Geçersiz' },
    { result: { status: 500, error: '' }, text: 'Yedek' },
  ])('$result.status $result.error', async ({ result, text }) => {
    settings[0]!.install(null)
    await apiClient.get('/warm-up') // resolves the settings, which carry the support address
    expect(mapApiError(result, 'Yedek')).toBe(text)
  })
})
