// The file preview store on its own: each dialog's preview is kept apart by its id; a refused file says
// why (the service's words, else "Önizleme yüklenemedi"); and a blob address is made only for a file still
// shown, and freed once.
import { flushPromises } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { tokenStore } from '../app/api/tokenStore'
import { blob, fail, fakeStorageService, type FakeStorage } from './fakeStorageService'
import { useFilePreviewStore } from './filePreviewStore'

let service: FakeStorage
let made: number

beforeEach(() => {
  setActivePinia(createPinia())
  service = fakeStorageService()
  made = 0
  vi.spyOn(URL, 'createObjectURL').mockImplementation(() => `blob:test/${++made}`)
  vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {})
  vi.spyOn(tokenStore, 'get').mockResolvedValue('tok')
})

const revoked = () => vi.mocked(URL.revokeObjectURL).mock.calls.map((c) => c[0])
const image = (fileId: string, canDownload = true) => ({ fileId, contentType: 'image/png', canDownload })

describe('the file preview store', () => {
  it.each([
    ['an image', 'image', { fileId: 'f1', contentType: 'image/png', canDownload: true }, 'GET /storage/download/f1', fail(404, 'HTTP 404'), 'HTTP 404'],
    ['a view-only PDF', 'pdf', { fileId: 'f1', contentType: 'application/pdf', canDownload: false }, 'GET /storage/view/f1', fail(500, ''), 'Önizleme yüklenemedi'],
    ['a text', 'text', { fileId: 'f1', contentType: 'text/plain', canDownload: true }, 'GET /storage/view/f1', fail(403, 'Erişim yok'), 'Erişim yok'],
    ['an HTML file', 'html', { fileId: 'f1', contentType: 'text/html', canDownload: true }, 'GET /storage/view/f1', fail(500, ''), 'Önizleme yüklenemedi'],
  ])('%s refused shows why', async (_, kind, file, route, answer, text) => {
    service.on(route, answer)
    const store = useFilePreviewStore()
    const id = store.begin()
    await store.show(id, file)
    expect([store.previews[id], service.seen.map((r) => `${r.method} ${r.path}`), made]).toEqual([{ kind, loading: false, error: text, src: '', text: '' }, [route], 0])
  })

  it('keeps two dialogs apart: closing one leaves the other’s image and address alone', async () => {
    service.on('GET /storage/download/a', blob('a', 'image/png')).on('GET /storage/download/b', blob('b', 'image/png'))
    const store = useFilePreviewStore()
    const [first, second] = [store.begin(), store.begin()]
    await store.show(first, image('a'))
    await store.show(second, image('b'))
    store.hide(first)
    expect([store.previews[first]!.src, store.previews[second]!.src, revoked()]).toEqual(['', 'blob:test/2', ['blob:test/1']])
    store.release(second)
    store.release(first)
    expect([store.previews, revoked()]).toEqual([{}, ['blob:test/1', 'blob:test/2']])
  })

  it('makes no blob address for an image that arrives after its dialog went', async () => {
    const release = service.hold('GET /storage/download/a', blob('a', 'image/png'))
    const store = useFilePreviewStore()
    const id = store.begin()
    const shown = store.show(id, image('a'))
    store.release(id)
    release()
    await shown
    await flushPromises()
    expect([made, revoked(), store.previews]).toEqual([0, [], {}])
  })

  it('shows a text as it reads, and a video from its preview address', async () => {
    service.on('GET /storage/view/t', blob('merhaba', 'text/plain'))
    const store = useFilePreviewStore()
    const id = store.begin()
    await store.show(id, { fileId: 't', contentType: 'text/plain', canDownload: true })
    expect(store.previews[id]).toEqual({ kind: 'text', loading: false, error: '', src: '', text: 'merhaba' })
    await store.show(id, { fileId: 'v', contentType: 'video/mp4', canDownload: true })
    expect(store.previews[id]!.src).toMatch(/\/storage\/preview\/v\?token=tok$/)
  })
})

