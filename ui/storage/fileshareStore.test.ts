import { flushPromises } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { API_BASE, apiClient, PUBLIC_WEB, type ApiResult } from '../app/api/client'
import { useJobsStore } from '../app/stores/jobsStore'
import { onWindowEvent } from '../app/util/events'
import { fail, fakeStorageService, ok, type FakeStorage } from './fakeStorageService'
import { PROGRESS_POLL_MS, useFileshareStore } from './fileshareStore'

let service: FakeStorage
let polls: (number | undefined)[]
let sendProgress: (loaded: number, total: number) => void
let answerUpload: (result: ApiResult<unknown>) => void
let uploaded: number
let stopListening: () => void

beforeEach(() => {
  setActivePinia(createPinia())
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] })
  service = fakeStorageService()
    .on('POST /files/upload/start', ok({ uploadId: 'u1' }))
    .on('GET /files/upload/progress/u1', () => ok({ percent: polls.shift() }))
  polls = []
  // The upload answers when the test says so; the test drives its progress callback meanwhile.
  vi.mocked(apiClient.uploadWithProgress).mockImplementation((path, form, progress) => {
    service.seen.push({ method: 'POST', path, file: form.get('file') as File })
    sendProgress = progress
    return new Promise((resolve) => (answerUpload = resolve as (r: ApiResult<unknown>) => void))
  })
  uploaded = 0
  stopListening = onWindowEvent('fileshare:uploaded', () => uploaded++)
})
afterEach(() => {
  stopListening()
  vi.useRealTimers()
})

const bytes = (n: number) => new File([new Uint8Array(n)], 'rapor.pdf')
const progressPolls = () => service.sent('GET', '/files/upload/progress/u1').length

describe('the public upload', () => {
  it('takes the higher of both progress sources, stays below 100 until the answer, then builds the missing links', async () => {
    const store = useFileshareStore()
    polls = [undefined, 42.6, 10]
    const running = store.uploadFile(bytes(1536))
    expect(store.phase).toBe('Hazırlanıyor…')
    expect(store.totalSize).toBe('1.5 KB')
    const job = useJobsStore().jobs[0]!
    expect([job.id, job.label, job.path, job.icon, job.progress]).toEqual([`fileshare:${Date.now()}`, 'Dosya Paylaşım: rapor.pdf', '/sharing/files', 'pi pi-upload', 0])
    await flushPromises()
    expect(service.sent('POST', '/files/upload/start')[0]!.body).toEqual({ fileName: 'rapor.pdf', fileSize: 1536 })
    expect(service.sent('POST', '/files/upload?uploadId=u1')[0]!.file!.name).toBe('rapor.pdf')
    expect([store.percent, store.phase]).toEqual([0, 'Yükleniyor…'])

    sendProgress(30, 100)
    expect([store.percent, store.phase]).toEqual([30, 'Yükleniyor… %30'])
    vi.advanceTimersByTime(PROGRESS_POLL_MS)
    await flushPromises()
    expect([store.percent, store.phase]).toEqual([43, 'Yükleniyor… %43'])
    expect(useJobsStore().jobs[0]!.progress).toBe(0.43)
    sendProgress(40, 100)
    vi.advanceTimersByTime(PROGRESS_POLL_MS)
    await flushPromises()
    expect(store.percent).toBe(43)
    sendProgress(100, 100)
    expect([store.percent, store.uploading, store.showResult]).toEqual([99, true, false])

    answerUpload(ok({ id: 'abc', deleteToken: 'gizli' }))
    await running
    expect([store.percent, store.phase, store.uploading, store.showResult]).toEqual([100, 'Tamamlandı!', false, true])
    expect(store.downloadLink).toBe(`${PUBLIC_WEB}/d/abc`)
    expect(store.deleteLink).toBe(`${API_BASE}/files/delete/abc?token=gizli`)
    expect(uploaded).toBe(1)
    expect(useJobsStore().jobs[0]!.status).toBe('done')
    const asked = progressPolls()
    vi.advanceTimersByTime(PROGRESS_POLL_MS * 3)
    await flushPromises()
    expect(progressPolls()).toBe(asked)
  })

  it('keeps the links the service gives, and ignores a second file while one is on its way', async () => {
    const store = useFileshareStore()
    const running = store.uploadFile(bytes(10))
    await flushPromises()
    await store.uploadFile(new File(['x'], 'ikinci.txt'))
    expect(service.sent('POST', '/files/upload/start').length).toBe(1)
    expect(store.fileName).toBe('rapor.pdf')
    answerUpload(ok({ id: 'x', downloadUrl: 'https://web.test/d/x', deleteUrl: 'https://api.test/del/x' }))
    await running
    expect([store.downloadLink, store.deleteLink]).toEqual(['https://web.test/d/x', 'https://api.test/del/x'])
    store.reset()
    expect([store.showResult, store.uploading, store.percent, store.fileName, store.downloadLink, store.deleteLink, store.error]).toEqual([false, false, 0, '', '', '', ''])
  })

  it.each([
    ['a refused start', fail(507, 'Kota dolu'), null, 'Kota dolu'],
    ['a start without answer text', { ok: false, status: 500, error: '' } as ApiResult<never>, null, 'Yükleme başlatılamadı'],
    ['a start without an upload id', ok({}), null, 'Yükleme başlatılamadı'],
    ['a refused upload', null, fail(413, 'Dosya çok büyük'), 'Dosya çok büyük'],
    ['an upload failure without text', null, { ok: false, status: 500, error: '' } as ApiResult<never>, 'Yükleme başarısız'],
    ['an upload without an answer', null, { ok: false, status: 0, error: 'Failed to connect to 127.0.0.1 port 9 after 0 ms' } as ApiResult<never>, 'Sunucuya ulaşılamadı'],
  ])('%s shows its error, returns to the drop zone and ends the job as an error', async (_, start, answer, text) => {
    if (start) service.on('POST /files/upload/start', start)
    const store = useFileshareStore()
    const running = store.uploadFile(bytes(10))
    await flushPromises()
    if (answer) answerUpload(answer)
    await running
    expect([store.error, store.uploading, store.showResult]).toEqual([text, false, false])
    expect(useJobsStore().jobs[0]!.status).toBe('error')
    expect(uploaded).toBe(0)
  })
})
