import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent } from 'vue'
import { createMemoryHistory, createRouter, type Router } from 'vue-router'
import { useAuthStore } from '../app/auth/authStore'
import { emitWindowEvent } from '../app/util/events'
import { fail, fakeStorageService, ok, type FakeStorage } from './fakeStorageService'
import StorageView from './StorageView.vue'
import type { StorageItem } from './storageApi'
import { FINISHED_ROWS_MS, useStorageUploadsStore } from './storageUploadsStore'

let service: FakeStorage
let router: Router
const mounted: VueWrapper[] = []

const file = (id: number, name: string, extra: Partial<StorageItem> = {}): StorageItem => ({ type: 'file', id, name, fileId: `f${id}`, size: 1536, contentType: 'application/zip', ...extra })
const folder = (id: number, name: string): StorageItem => ({ type: 'folder', id, name })

beforeEach(() => {
  setActivePinia(createPinia())
  useAuthStore().token = 'tok'
  service = fakeStorageService()
    .on('GET /storage/items', ok({ items: [file(3, 'zeta.zip'), folder(2, 'Şirket'), file(4, 'Ağaç.txt'), folder(1, 'arşiv')], breadcrumb: [] }))
    .on('GET /storage/items?folderId=12', ok({ items: [file(5, 'rapor.zip')], breadcrumb: [{ id: 12, name: 'Raporlar' }] }))
    .on('GET /storage/folders/all', ok([{ id: 2, name: 'Şirket', parentId: null }, { id: 1, name: 'arşiv', parentId: null }, { id: 12, name: 'Raporlar', parentId: 2 }]))
    .on('GET /storage/quota', ok({ usedBytes: 1536, totalBytes: 2 ** 50, usedPercentage: 130, folderCount: 3, fileCount: 3 }))
  router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/storage/files', component: defineComponent({ render: () => null }) }] })
})
afterEach(() => {
  for (const w of mounted.splice(0)) w.unmount()
  vi.useRealTimers()
  document.body.innerHTML = ''
})

async function mountAt(url = '/storage/files') {
  await router.push(url)
  const w = mount(StorageView, { global: { plugins: [router] }, attachTo: document.body })
  mounted.push(w)
  await flushPromises()
  return w
}

const tiles = (w: VueWrapper) => w.findAll('[data-test="tile"] .tile-name').map((t) => t.text())
const flash = (w: VueWrapper) => w.find('[data-test="flash"]').text()

async function menuOn(w: VueWrapper, name: string, key: string) {
  const tile = w.findAll('[data-test="tile"]').find((t) => t.find('.tile-name').text() === name)!
  await tile.trigger('contextmenu', { clientX: 10, clientY: 10 })
  const entry = [...document.querySelectorAll('.ctx-item')].find((e) => e.textContent?.trim() === key)
  if (!entry) throw new Error(`no menu entry ${key}: ${document.body.innerHTML.slice(0, 2000)}`)
  ;(entry as HTMLElement).click()
  await flushPromises()
}

async function newFolderNamed(w: VueWrapper, name: string) {
  await w.get('[data-test="new-folder"]').trigger('click')
  const input = document.querySelector<HTMLInputElement>('.dialog-input')!
  input.value = name
  input.dispatchEvent(new Event('input'))
  input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }))
  await flushPromises()
}

describe('StorageView', () => {
  it('asks a signed-out user to sign in and loads nothing', async () => {
    useAuthStore().token = null
    const w = await mountAt()
    expect(w.text()).toBe('Dosya yöneticisini kullanmak için giriş yap.')
    expect(service.seen).toEqual([])
  })

  it('lists folders first, each group in Turkish order; the tree keeps the service order; the quota reads "Sınırsız" and fills at most', async () => {
    const w = await mountAt()
    expect(tiles(w)).toEqual(['arşiv', 'Şirket', 'Ağaç.txt', 'zeta.zip'])
    expect(w.findAll('[data-test="tile"] .tile-size').map((t) => t.text())).toEqual(['Klasör', 'Klasör', '1.5 KB', '1.5 KB'])
    expect(w.findAll('[data-test="tree-node"]').map((n) => n.text())).toEqual(['Şirket', 'arşiv'])
    expect(w.get('[data-test="quota"]').text()).toBe('1.5 KB / Sınırsız')
    expect(w.get('.quota-fill').attributes('style')).toContain('width: 100%')
  })

  it.each([
    ['?folder=12', '/storage/items?folderId=12'],
    ['?folder=', '/storage/items'],
    ['?folder=abc', '/storage/items'],
  ])('a link %s opens the folder it names, else the root', async (query, asked) => {
    await mountAt('/storage/files' + query)
    expect(service.seen.filter((r) => r.path.startsWith('/storage/items')).map((r) => r.path)).toEqual([asked])
  })

  it('a link with a file previews it when it is listed there, and only opens the folder when not', async () => {
    service.on('GET /storage/download/f5', { ok: true, status: 200, blob: new Blob(['x']), contentType: 'application/zip' })
    const w = await mountAt('/storage/files?folder=12&file=f5')
    expect(w.find('[data-test="preview"]').exists()).toBe(true)
    expect(w.find('.preview-name').text()).toBe('rapor.zip')
    await router.push('/storage/files?folder=12&file=nope')
    await flushPromises()
    expect(w.findAll('[data-test="preview"]').length).toBe(1)
  })

  it('renames, creates a folder and deletes after a confirmation, each with its flash and a refresh', async () => {
    service.on('PUT /storage/files/f4/rename', ok({ success: true }))
    service.on('POST /storage/folders', ok({ success: true }))
    service.on('DELETE /storage/folders/2', fail(409, 'Klasör dolu'))
    const w = await mountAt()
    await menuOn(w, 'Ağaç.txt', 'Yeniden Adlandır')
    const input = document.querySelector<HTMLInputElement>('.dialog-input')!
    expect(input.value).toBe('Ağaç.txt')
    input.value = '  Orman.txt '
    input.dispatchEvent(new Event('input'))
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }))
    await flushPromises()
    expect(service.sent('PUT', '/storage/files/f4/rename')[0]!.body).toEqual({ newName: 'Orman.txt' })
    expect(flash(w)).toBe('Yeniden adlandırıldı')

    await w.get('[data-test="new-folder"]').trigger('click')
    const name = document.querySelector<HTMLInputElement>('.dialog-input')!
    name.value = 'Yeni'
    name.dispatchEvent(new Event('input'))
    name.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }))
    await flushPromises()
    expect(service.sent('POST', '/storage/folders')[0]!.body).toEqual({ name: 'Yeni' })
    expect(flash(w)).toBe('Klasör oluşturuldu')

    await menuOn(w, 'Şirket', 'Sil')
    expect(document.body.textContent).toContain('“Şirket” silinsin mi?')
    expect(service.sent('DELETE', '/storage/folders/2')).toEqual([])
    const ok_ = [...document.querySelectorAll('button')].filter((b) => b.textContent?.trim() === 'Sil').at(-1)!
    ok_.click()
    await flushPromises()
    expect(service.sent('DELETE', '/storage/folders/2').length).toBe(1)
    expect(flash(w)).toBe('Klasör dolu')
  })

  it('dropped files queue, go up one after another, and the finished rows leave 4 s after the last', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    let release!: () => void
    const gate = new Promise<void>((r) => (release = r))
    const order: string[] = []
    service.on('POST /storage/upload', async (req) => {
      order.push(`start ${req.file!.name}`)
      if (req.file!.name === 'a.bin') await gate
      order.push(`end ${req.file!.name}`)
      return req.file!.name === 'c.bin' ? fail(413, 'Çok büyük') : ok({ success: true })
    })
    const w = await mountAt()
    const files = ['a.bin', 'b.bin', 'c.bin'].map((n) => new File(['x'], n))
    await w.get('[data-test="listing"]').trigger('drop', { dataTransfer: { files } })
    expect(flash(w)).toBe('3 dosya kuyruğa alındı')
    await flushPromises()
    expect(w.get('[data-test="uploading"]').text()).toBe('3 dosya yükleniyor…')
    expect(order).toEqual(['start a.bin'])
    release()
    await flushPromises()
    expect(order).toEqual(['start a.bin', 'end a.bin', 'start b.bin', 'end b.bin', 'start c.bin', 'end c.bin'])
    const uploads = useStorageUploadsStore()
    expect(uploads.items.map((r) => [r.name, r.status, r.error])).toEqual([['a.bin', 'done', undefined], ['b.bin', 'done', undefined], ['c.bin', 'error', 'Çok büyük']])
    expect(flash(w)).toBe('c.bin yüklenemedi')
    vi.advanceTimersByTime(FINISHED_ROWS_MS)
    expect(uploads.items).toEqual([])
  })

  it('an upload into another folder does not reload the listing, and its failure is flashed', async () => {
    const w = await mountAt()
    const before = service.sent('GET', '/storage/items').length
    emitWindowEvent('storage:uploaded', { folderId: 99, ok: false, name: 'uzak.bin' })
    await flushPromises()
    expect(service.sent('GET', '/storage/items').length).toBe(before)
    expect(flash(w)).toBe('uzak.bin yüklenemedi')
    emitWindowEvent('storage:uploaded', { folderId: null, ok: true, name: 'yakın.bin' })
    await flushPromises()
    expect(service.sent('GET', '/storage/items').length).toBe(before + 1)
  })

  it('a cancel the user asked for is said as one, not as a failed upload', async () => {
    const w = await mountAt()
    emitWindowEvent('storage:uploaded', { folderId: null, ok: false, name: 'büyük.iso', cancelled: true })
    await flushPromises()
    expect(flash(w)).toBe('büyük.iso: yükleme iptal edildi')
  })

  it('the trash restores an entry, reloading the trash, the tree and the quota but not the listing', async () => {
    service.on('GET /storage/trash', ok({ items: [{ type: 'file', id: 8, name: 'eski.txt', deletedAt: '2026-01-02T10:00:00Z' }] }))
    service.on('POST /storage/trash/restore', ok({ success: true }))
    const w = await mountAt()
    await w.get('[data-test="trash-toggle"]').trigger('click')
    await flushPromises()
    expect(w.get('[data-test="crumbs"]').text()).toBe('Çöp Kutusu')
    expect(w.find('[data-test="upload"]').exists()).toBe(false)
    expect(w.find('[data-test="quota"]').exists()).toBe(false)
    expect(w.get('[data-test="trash-row"]').text()).toContain('Silindi: ')
    const counts = () => ['/storage/trash', '/storage/folders/all', '/storage/quota', '/storage/items'].map((p) => service.sent('GET', p).length)
    const before = counts()
    await w.get('[data-test="trash-restore"]').trigger('click')
    await flushPromises()
    expect(service.sent('POST', '/storage/trash/restore')[0]!.body).toEqual({ type: 'file', id: 8 })
    expect(flash(w)).toBe('Geri yüklendi')
    expect(counts()).toEqual([before[0]! + 1, before[1]! + 1, before[2]! + 1, before[3]!])
  })
  it('two refreshes that answer out of order leave the later one shown: listing, tree and quota', async () => {
    service.on('POST /storage/folders', ok({ success: true }))
    const w = await mountAt()
    const quota = (usedBytes: number) => ({ usedBytes, totalBytes: 2 ** 50, usedPercentage: 1, folderCount: 1, fileCount: 0 })
    // The first refresh answers what the service had after "Yeni", the second what it has after "Yeni 2".
    service
      .on('GET /storage/items', ok({ items: [folder(20, 'Yeni'), folder(21, 'Yeni 2')], breadcrumb: [] }))
      .on('GET /storage/folders/all', ok([{ id: 20, name: 'Yeni', parentId: null }, { id: 21, name: 'Yeni 2', parentId: null }]))
      .on('GET /storage/quota', ok(quota(2048)))
    const releases = [
      service.hold('GET /storage/items', ok({ items: [folder(20, 'Yeni')], breadcrumb: [] })),
      service.hold('GET /storage/folders/all', ok([{ id: 20, name: 'Yeni', parentId: null }])),
      service.hold('GET /storage/quota', ok(quota(1024))),
    ]
    await newFolderNamed(w, 'Yeni')
    await newFolderNamed(w, 'Yeni 2')
    for (const release of releases) release()
    await flushPromises()
    expect(tiles(w)).toEqual(['Yeni', 'Yeni 2'])
    expect(w.findAll('[data-test="tree-node"]').map((n) => n.text())).toEqual(['Yeni', 'Yeni 2'])
    expect(w.get('[data-test="quota"]').text()).toBe('2 KB / Sınırsız')
  })
  it('says "Yükleniyor…" until the folder asked last answers, though an earlier ask answered first', async () => {
    const w = await mountAt()
    const releaseFirst = service.hold('GET /storage/items?folderId=1', ok({ items: [], breadcrumb: [{ id: 1, name: 'arşiv' }] }))
    const releaseLast = service.hold('GET /storage/items?folderId=2', ok({ items: [file(9, 'şirket.txt')], breadcrumb: [{ id: 2, name: 'Şirket' }] }))
    const node = (name: string) => w.findAll('[data-test="tree-node"]').find((n) => n.text() === name)!
    await node('arşiv').trigger('click')
    await node('Şirket').trigger('click')
    releaseFirst()
    await flushPromises()
    expect(w.find('.storage-msg').text()).toBe('Yükleniyor…')
    releaseLast()
    await flushPromises()
    expect(w.find('.storage-msg').exists()).toBe(false)
    expect(tiles(w)).toEqual(['şirket.txt'])
  })

  it('the trash opened last shows what its own ask answered, whichever answer comes last', async () => {
    service.on('GET /storage/trash', ok({ items: [{ type: 'file', id: 8, name: 'eski.txt' }] }))
    const w = await mountAt()
    const release = service.hold('GET /storage/trash', ok({ items: [{ type: 'file', id: 8, name: 'eski.txt' }, { type: 'folder', id: 9, name: 'Eski klasör' }] }))
    for (let i = 0; i < 3; i++) await w.get('[data-test="trash-toggle"]').trigger('click')
    await flushPromises()
    release()
    await flushPromises()
    expect(w.findAll('[data-test="trash-row"] .trash-name').map((n) => n.text())).toEqual(['eski.txt'])
  })
})
