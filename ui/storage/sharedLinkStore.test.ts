// The shared link store on its own: a refused password, download or report says why in the page's words
// (the service's own when it gives some); a report's reasons are the service's or, when it has none, the
// built-in ones; and an answer about a report dialog already closed leaves the next one as it opened.
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { applySettings } from '../app/api/config'
import * as downloads from '../app/downloads/downloadManager'
import { fail, fakeStorageService, ok, type FakeStorage } from './fakeStorageService'
import { BUILT_IN_REASONS } from './shareLinkApi'
import { useSharedLinkStore } from './sharedLinkStore'

let service: FakeStorage

beforeEach(() => {
  setActivePinia(createPinia())
  applySettings({ apiOrigin: 'https://api.zemlor.test', supportEmail: 'destek@zemlor.test' })
  service = fakeStorageService().on('GET /share/k/info', ok({ fileName: 'k.zip', hasPassword: true })).on('GET /files/u/info', ok({ fileName: 'u.bin' }))
})
afterEach(() => vi.restoreAllMocks())

async function opened(kind: 'share' | 'file', code: string) {
  const store = useSharedLinkStore()
  await store.open(kind, code)
  return store
}

describe('the shared link store', () => {
  it.each([
    ['a refusal in the service’s words', fail(401, 'Şifre hatalı'), 'Şifre hatalı'],
    ['a refusal without words', fail(401, ''), 'Şifre yanlış'],
    ['an answer without a token, with its own words', ok({ error: 'Süresi dolmuş' }), 'Süresi dolmuş'],
    ['an answer without a token', ok({}), 'Şifre yanlış'],
    ['a service without the check', fail(404, 'Not Found'), 'Şifre doğrulama sunucuda henüz etkin değil'],
  ])('a password check answered with %s says “%s” and keeps the download locked', async (_, answer, text) => {
    const store = await opened('share', 'k')
    service.on('POST /share/k/verify', answer)
    await store.verify('parola')
    expect([store.verifyText, store.needsPassword]).toEqual([text, true])
  })

  it('checks no empty password, and opens the download with the token of a right one', async () => {
    const store = await opened('share', 'k')
    await store.verify('')
    expect(service.sent('POST', '/share/k/verify')).toEqual([])
    service.on('POST /share/k/verify', ok({ token: 'tk' }))
    await store.verify('doğru')
    expect([store.verifyText, store.needsPassword, store.token]).toEqual(['', false, 'tk'])
  })

  it.each([
    ['share', 'k', { ok: false, status: 404, error: 'HTTP 404' }, 'Dosya bulunamadı ya da paylaşım süresi dolmuş.'],
    ['file', 'u', { ok: false, status: 404, error: 'HTTP 404' }, 'HTTP 404'],
    ['file', 'u', { ok: false, status: 429, error: 'HTTP 429' }, 'Çok sık istek; biraz sonra tekrar dene'],
    ['file', 'u', { ok: false, error: '' }, 'İndirilemedi'],
    ['file', 'u', { ok: false, canceled: true }, ''],
    ['file', 'u', { ok: true }, 'İndirildi'],
  ] as const)('a %s download that answers %j says “%s”', async (kind, code, outcome, text) => {
    vi.spyOn(downloads, 'saveUrl').mockResolvedValue(outcome as downloads.DownloadOutcome)
    const store = await opened(kind, code)
    await store.download()
    expect([store.message, store.downloading]).toEqual([text, false])
  })

  it.each([
    ['a list', ok([{ code: 'x', tr: 'Başka' }]), ['x']],
    ['an object with a list', ok({ reasons: [{ id: 'y', label: 'Y' }] }), ['y']],
    ['no reasons', ok({ reasons: [] }), BUILT_IN_REASONS.map((r) => r.id)],
    ['a refusal', fail(500), BUILT_IN_REASONS.map((r) => r.id)],
  ])('the reasons of a report, answered as %s', async (_, answer, keys) => {
    service.on('GET /abuse/reasons', answer)
    const store = useSharedLinkStore()
    const offered = await store.openReport()
    expect([offered.map((r) => r.id ?? r.code), store.reasons]).toEqual([keys, offered])
  })

  it('a report refused says so and may be sent again; one answered after its dialog closed leaves the next dialog as it opened', async () => {
    const store = useSharedLinkStore()
    await store.openReport()
    const body = { url: 'https://api.zemlor.test/share/k', reason: 'spam' }
    service.on('POST /abuse/report', fail(500, ''))
    expect([await store.sendReport(body), store.reportError, store.reported]).toEqual([false, 'Bildirim gönderilemedi', false])
    service.on('POST /abuse/report', ok({ success: true }))
    expect([await store.sendReport(body), store.reportError, store.reported, store.reportSending]).toEqual([true, '', true, false])

    await store.openReport()
    const release = service.hold('POST /abuse/report', ok({ success: true }))
    const sent = store.sendReport(body)
    store.closeReport()
    await store.openReport()
    release()
    expect([await sent, store.reported, store.reportSending]).toEqual([false, false, false])
  })
})
