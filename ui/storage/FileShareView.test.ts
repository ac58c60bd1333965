import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, KeepAlive, h } from 'vue'
import { createMemoryHistory, createRouter, RouterView, type Router } from 'vue-router'
import { useAuthStore } from '../app/auth/authStore'
import { emitWindowEvent } from '../app/util/events'
import * as clipboard from '../app/util/clipboard'
import { fail, fakeStorageService, ok, type FakeStorage } from './fakeStorageService'
import FileShareView from './FileShareView.vue'
import type { PublicUpload } from './fileShareApi'
import { useFileshareStore } from './fileshareStore'

let service: FakeStorage
let router: Router
const mounted: VueWrapper[] = []
const Other = defineComponent({ render: () => null })

const entry = (id: number, name = `dosya${id}.bin`): PublicUpload => ({
  id,
  fileId: `f${id}`,
  fileName: name,
  fileSize: 1536,
  uploadedAt: '2026-03-01T10:00:00Z',
  downloadCount: 4,
  downloadUrl: `https://web.test/d/p${id}`,
})

beforeEach(() => {
  setActivePinia(createPinia())
  useAuthStore().token = 'tok'
  service = fakeStorageService()
    .on('GET /dropbox', ok([]))
    .on('GET /files/mine?limit=50', ok({ items: [entry(1), entry(2)], nextBefore: 'c2' }))
    .on('GET /files/mine?limit=50&before=c2', ok({ items: [entry(2), entry(3)], nextBefore: null }))
  router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/sharing/files', component: FileShareView },
      { path: '/d/:id', component: Other },
      { path: '/other', component: Other },
    ],
  })
})
afterEach(() => {
  for (const w of mounted.splice(0)) w.unmount()
  document.body.innerHTML = ''
})

// The page inside a kept-alive router view, as the frame shows it.
async function mountAt(url = '/sharing/files') {
  await router.push(url)
  const App = defineComponent({ render: () => h(RouterView, null, { default: ({ Component }: { Component: unknown }) => h(KeepAlive, null, [Component ? h(Component as never) : null]) }) })
  const w = mount(App, { global: { plugins: [router] }, attachTo: document.body })
  mounted.push(w)
  await flushPromises()
  return w
}

const flash = (w: VueWrapper) => w.find('[data-test="flash"]').text()
const names = (w: VueWrapper) => w.findAll('[data-test="link-row"] .share-file').map((e) => e.text())

describe('FileShareView', () => {
  it('a guest sees the drop zone without toggles; the chosen file goes to the store', async () => {
    useAuthStore().token = null
    const w = await mountAt()
    expect(w.text()).toContain('Dosyanı yükle, paylaşılabilir bir indirme linki al.')
    expect(w.find('[data-test="toggle-boxes"]').exists()).toBe(false)
    expect(w.get('[data-test="dropzone"]').text()).toContain('Dosya seçmek için tıkla veya sürükle-bırak')
    const store = useFileshareStore()
    const uploadFile = vi.spyOn(store, 'uploadFile').mockResolvedValue()
    const dropped = [new File(['a'], 'ilk.txt'), new File(['b'], 'ikinci.txt')]
    await w.get('[data-test="dropzone"]').trigger('drop', { dataTransfer: { files: dropped } })
    expect(uploadFile.mock.calls.map((c) => c[0].name)).toEqual(['ilk.txt'])
    expect(service.seen).toEqual([])
  })

  it('shows the bar while uploading and the links afterwards; copying says whether it worked; "Aç" opens the link page', async () => {
    const w = await mountAt()
    const store = useFileshareStore()
    Object.assign(store, { uploading: true, fileName: 'rapor.pdf', percent: 43, phase: 'Yükleniyor… %43', totalSize: '1.5 KB' })
    await flushPromises()
    expect(w.find('[data-test="dropzone"]').exists()).toBe(false)
    expect(w.get('[data-test="phase"]').text()).toBe('Yükleniyor… %43 · 1.5 KB')
    expect(w.get('.quota-fill').attributes('style')).toContain('width: 43%')
    Object.assign(store, { uploading: false, showResult: true, downloadLink: 'https://web.test/d/abc?x=1', deleteLink: 'https://api.test/api/files/delete/abc?token=t' })
    await flushPromises()
    expect(w.get('[data-test="result"]').text()).toContain('Silme Linki (sakla!)')
    const copy = vi.spyOn(clipboard, 'copyText').mockResolvedValueOnce(true).mockResolvedValueOnce(false)
    await w.get('[data-test="copy-download"]').trigger('click')
    await flushPromises()
    expect(flash(w)).toBe('Kopyalandı')
    await w.get('[data-test="copy-delete"]').trigger('click')
    await flushPromises()
    expect(flash(w)).toBe('Kopyalanamadı')
    expect(copy.mock.calls.map((c) => c[0])).toEqual(['https://web.test/d/abc?x=1', 'https://api.test/api/files/delete/abc?token=t'])
    await w.get('[data-test="open-download"]').trigger('click')
    await flushPromises()
    expect(router.currentRoute.value.fullPath).toBe('/d/abc')
  })

  it.each([
    ['https://web.test/files/abc', 'Link tanınmadı'],
    ['https://web.test/d/', 'Link tanınmadı'],
  ])('"Aç" on %s flashes "%s"', async (link, text) => {
    const w = await mountAt()
    Object.assign(useFileshareStore(), { showResult: true, downloadLink: link, deleteLink: 'x' })
    await flushPromises()
    await w.get('[data-test="open-download"]').trigger('click')
    await flushPromises()
    expect(flash(w)).toBe(text)
    expect(router.currentRoute.value.path).toBe('/sharing/files')
  })

  it('pages through "Linklerim" by the cursor without listing an entry twice, and ends the "+" and "Daha fazla" on the last page', async () => {
    const w = await mountAt()
    await w.get('[data-test="toggle-links"]').trigger('click')
    await flushPromises()
    expect(names(w)).toEqual(['dosya1.bin', 'dosya2.bin'])
    expect(w.get('[data-test="links-head"]').text()).toBe('Linklerim (2+)')
    expect(w.get('[data-test="link-line"]').text()).toMatch(/^1\.5 KB · .+ · +4$/)
    await w.get('[data-test="links-more"]').trigger('click')
    await flushPromises()
    expect(names(w)).toEqual(['dosya1.bin', 'dosya2.bin', 'dosya3.bin'])
    expect(w.get('[data-test="links-head"]').text()).toBe('Linklerim (3)')
    expect(w.find('[data-test="links-more"]').exists()).toBe(false)
    expect(service.seen.filter((r) => r.path.startsWith('/files/mine')).map((r) => r.path)).toEqual(['/files/mine?limit=50', '/files/mine?limit=50&before=c2'])
  })

  it('reloads the open list after an upload and on every return to the page, and only while it is shown', async () => {
    const w = await mountAt()
    const asked = () => service.sent('GET', '/files/mine?limit=50').length
    emitWindowEvent('fileshare:uploaded')
    await flushPromises()
    expect(asked()).toBe(0)
    await w.get('[data-test="toggle-links"]').trigger('click')
    await flushPromises()
    expect(asked()).toBe(1)
    emitWindowEvent('fileshare:uploaded')
    await flushPromises()
    expect(asked()).toBe(2)
    await router.push('/other')
    await router.push('/sharing/files')
    await flushPromises()
    expect(asked()).toBe(3)
    expect(names(w)).toEqual(['dosya1.bin', 'dosya2.bin'])
  })

  it('an upload that ends while the list loads shows in the list, whichever answer comes last', async () => {
    const w = await mountAt()
    const release = service.hold('GET /files/mine?limit=50', ok({ items: [entry(1)], nextBefore: null }))
    service.on('GET /files/mine?limit=50', ok({ items: [entry(9, 'yeni.bin'), entry(1)], nextBefore: null }))
    await w.get('[data-test="toggle-links"]').trigger('click')
    emitWindowEvent('fileshare:uploaded')
    await flushPromises()
    release()
    await flushPromises()
    expect(names(w)).toEqual(['yeni.bin', 'dosya1.bin'])
    expect(w.get('[data-test="links-head"]').text()).toBe('Linklerim (2)')
  })

  it('an empty list says so; a failed page shows its error', async () => {
    service.on('GET /files/mine?limit=50', ok({ items: [], nextBefore: null }))
    const w = await mountAt()
    await w.get('[data-test="toggle-links"]').trigger('click')
    await flushPromises()
    expect(w.get('[data-test="links-empty"]').text()).toBe('Henüz giriş yapmış hâlde yüklediğin dosya yok. Bundan sonra yüklediklerin burada listelenir.')
    service.on('GET /files/mine?limit=50', { ok: false, status: 500, error: '' })
    emitWindowEvent('fileshare:uploaded')
    await flushPromises()
    expect(w.get('[data-test="links-error"]').text()).toBe('Geçmiş yüklenemedi')
  })

  it('deletes an entry by its fileId after the confirmation, and flashes a refusal', async () => {
    service.on('DELETE /files/mine/f1', ok()).on('DELETE /files/mine/f2', fail(403, 'Bu dosya senin değil'))
    const w = await mountAt()
    await w.get('[data-test="toggle-links"]').trigger('click')
    await flushPromises()
    await w.findAll('[data-test="link-delete"]')[0]!.trigger('click')
    expect(document.body.textContent).toContain('“dosya1.bin” silinsin mi? İndirme linki çalışmaz olur.')
    expect(service.sent('DELETE', '/files/mine/f1')).toEqual([])
    ;[...document.querySelectorAll('button')].filter((b) => b.textContent?.trim() === 'Sil').at(-1)!.click()
    await flushPromises()
    expect(names(w)).toEqual(['dosya2.bin'])
    expect(flash(w)).toBe('Silindi')
    await w.findAll('[data-test="link-delete"]')[0]!.trigger('click')
    ;[...document.querySelectorAll('button')].filter((b) => b.textContent?.trim() === 'Sil').at(-1)!.click()
    await flushPromises()
    expect(names(w)).toEqual(['dosya2.bin'])
    expect(flash(w)).toBe('Bu dosya senin değil')
  })

  it('the query tab=dropbox shows the box panel and hides the list, also when it changes while shown', async () => {
    const w = await mountAt()
    await w.get('[data-test="toggle-links"]').trigger('click')
    await flushPromises()
    expect(w.find('[data-test="links"]').exists()).toBe(true)
    expect(w.find('[data-test="dropbox"]').exists()).toBe(false)
    await router.push('/sharing/files?tab=dropbox')
    await flushPromises()
    expect(w.find('[data-test="dropbox"]').exists()).toBe(true)
    expect(w.find('[data-test="links"]').exists()).toBe(false)
    expect(w.get('[data-test="toggle-boxes"]').classes()).toContain('on')
    expect(w.get('[data-test="toggle-links"]').classes()).not.toContain('on')
  })
})
