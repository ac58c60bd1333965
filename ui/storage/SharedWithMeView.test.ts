import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { defineComponent } from 'vue'
import { createMemoryHistory, createRouter, type Router } from 'vue-router'
import { useAuthStore } from '../app/auth/authStore'
import { fail, fakeStorageService, ok, type FakeStorage } from './fakeStorageService'
import SharedWithMeView from './SharedWithMeView.vue'
import type { IncomingShare } from './storageApi'

let service: FakeStorage
let router: Router
const mounted: VueWrapper[] = []

const share = (id: number, owner: [number, string], itemType: 'file' | 'folder', itemName: string, extra: Partial<IncomingShare> = {}): IncomingShare => ({
  id,
  ownerId: owner[0],
  ownerUsername: owner[1],
  itemType,
  itemName,
  ...(itemType === 'file' ? { fileId: `f${id}`, fileSize: 2048, contentType: 'application/zip' } : {}),
  canDownload: true,
  canAdd: false,
  canDelete: false,
  ...extra,
})
const ZEYNEP: [number, string] = [1, 'zeynep']
const ALI: [number, string] = [2, 'Ali']
const ALL = [
  share(10, ZEYNEP, 'file', 'tablo.zip', { canDownload: false }),
  share(11, ZEYNEP, 'folder', 'Proje', { canAdd: true }),
  share(12, ALI, 'file', 'gizli.zip'),
]

beforeEach(() => {
  setActivePinia(createPinia())
  useAuthStore().token = 'tok'
  service = fakeStorageService()
    .on('GET /friend-shares/shared-with-me?includeHidden=true', ok({ shares: ALL }))
    .on('GET /friend-shares/shared-with-me?includeHidden=false', ok({ shares: ALL.filter((s) => s.id !== 12) }))
    .on('GET /friend-shares/11/contents', ok({ items: [{ type: 'file', id: 70, name: 'not.txt', fileId: 'n70', size: 10 }, { type: 'folder', id: 71, name: 'Alt' }] }))
    .on('GET /friend-shares/11/contents?subFolderId=71', ok({ items: [] }))
  router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/storage/shared', component: defineComponent({ render: () => null }) }] })
})
afterEach(() => {
  for (const w of mounted.splice(0)) w.unmount()
  document.body.innerHTML = ''
})

async function mountAt(url = '/storage/shared') {
  await router.push(url)
  const w = mount(SharedWithMeView, { global: { plugins: [router] }, attachTo: document.body })
  mounted.push(w)
  await flushPromises()
  return w
}
const tiles = (w: VueWrapper) => w.findAll('[data-test="tile"] .tile-name').map((t) => t.text())
const menuLabels = () => [...document.querySelectorAll('.ctx-item')].map((e) => e.textContent?.trim())
async function rightClick(w: VueWrapper, name: string) {
  await w.findAll('[data-test="tile"]').find((t) => t.find('.tile-name').text() === name)!.trigger('contextmenu', { clientX: 5, clientY: 5 })
}

describe('SharedWithMeView', () => {
  it('hides the hidden shares, and an owner whose every share is hidden, until "Gizlenenler" is on', async () => {
    const w = await mountAt()
    expect(tiles(w)).toEqual(['zeynep'])
    await w.get('[data-test="show-hidden"]').trigger('click')
    expect(tiles(w)).toEqual(['Ali', 'zeynep'])
    await w.findAll('[data-test="tile"]')[0]!.trigger('click')
    expect(w.get('[data-test="tile"]').classes()).toContain('dim')
    await rightClick(w, 'gizli.zip')
    expect(menuLabels()).toEqual(['Önizle', 'İndir', 'Geri Getir'])
  })

  it('a file share without downloads offers a preview but no download', async () => {
    const w = await mountAt()
    await w.findAll('[data-test="tile"]')[0]!.trigger('click')
    expect(tiles(w)).toEqual(['Proje', 'tablo.zip'])
    await rightClick(w, 'tablo.zip')
    expect(menuLabels()).toEqual(['Önizle', 'Gizle'])
    await w.findAll('[data-test="tile"]')[1]!.trigger('click')
    await flushPromises()
    expect(w.find('[data-test="preview"]').exists()).toBe(true)
    expect(w.find('[data-test="preview-download-none"]').exists()).toBe(false)
  })

  it('browses a folder share: crumbs, sub-folders, and back to its root from the first crumb', async () => {
    const w = await mountAt('/storage/shared?share=11')
    expect(tiles(w)).toEqual(['Alt', 'not.txt'])
    expect(w.get('[data-test="crumbs"]').text()).toBe('Paylaşılanlar›zeynep›Proje')
    await w.findAll('[data-test="tile"]')[0]!.trigger('click')
    await flushPromises()
    expect(w.get('[data-test="empty"]').text()).toBe('Bu klasör boş.')
    await w.findAll('[data-test="crumbs"] .crumb')[2]!.trigger('click')
    await flushPromises()
    expect(tiles(w)).toEqual(['Alt', 'not.txt'])
    expect(service.sent('GET', '/friend-shares/11/contents')).toHaveLength(2)
  })

  it('a hidden folder share opened by the query still opens', async () => {
    service.on('GET /friend-shares/shared-with-me?includeHidden=false', ok({ shares: [] }))
    const w = await mountAt('/storage/shared?share=11')
    expect(tiles(w)).toEqual(['Alt', 'not.txt'])
  })

  it('an upload into a share says how many files failed instead of "Yüklendi"', async () => {
    let n = 0
    service.on('POST /friend-shares/11/upload', () => (++n === 2 ? fail(403, 'izin yok') : ok({ success: true })))
    const w = await mountAt('/storage/shared?share=11')
    const input = w.get('[data-test="upload-input"]').element as HTMLInputElement
    Object.defineProperty(input, 'files', { value: [new File(['a'], 'a.txt'), new File(['b'], 'b.txt'), new File(['c'], 'c.txt')], configurable: true })
    Object.defineProperty(input, 'value', { value: '', writable: true, configurable: true })
    await w.get('[data-test="upload-input"]').trigger('change')
    await flushPromises()
    expect(service.sent('POST', '/friend-shares/11/upload')).toHaveLength(3)
    expect(w.get('[data-test="flash"]').text()).toBe('1 dosya yüklenemedi')
  })

  it('inside a share without "add" the page menu has no entries and the bar no upload', async () => {
    service.on('GET /friend-shares/10/contents', ok({ items: [] }))
    const readOnly = [{ ...ALL[1]!, canAdd: false }]
    service.on('GET /friend-shares/shared-with-me?includeHidden=true', ok({ shares: readOnly }))
    service.on('GET /friend-shares/shared-with-me?includeHidden=false', ok({ shares: readOnly }))
    const w = await mountAt('/storage/shared?share=11')
    expect(w.find('[data-test="upload"]').exists()).toBe(false)
    await w.get('[data-test="listing"]').trigger('contextmenu')
    expect(menuLabels()).toEqual([])
  })
  it('a sub-folder chosen while the share’s root still loads keeps its own entries when the root answers last', async () => {
    service.on('GET /friend-shares/11/folders', ok({ folders: [{ id: 71, name: 'Alt', parentId: null }] }))
    const w = await mountAt()
    await w.get('[data-test="tree-owner"] .tree-chevron').trigger('click')
    await flushPromises()
    const release = service.hold('GET /friend-shares/11/contents', ok({ items: [{ type: 'file', id: 70, name: 'not.txt', fileId: 'n70', size: 10 }] }))
    const node = () => w.findAll('[data-test="shared-tree-node"]')
    await node()[0]!.trigger('click')
    await w.get('[data-test="shared-tree-node"] .tree-chevron').trigger('click')
    await node()[1]!.trigger('click')
    await flushPromises()
    release()
    await flushPromises()
    expect(w.get('[data-test="crumbs"]').text()).toBe('Paylaşılanlar›zeynep›Proje›Alt')
    expect(tiles(w)).toEqual([])
    expect(w.get('[data-test="empty"]').text()).toBe('Bu klasör boş.')
  })
  it('two shares hidden one after the other both stay hidden when the first reload answers last', async () => {
    const extra = share(13, ZEYNEP, 'file', 'ek.zip')
    const shares = [ALL[0]!, extra]
    service
      .on('GET /friend-shares/shared-with-me?includeHidden=true', ok({ shares }))
      .on('GET /friend-shares/shared-with-me?includeHidden=false', ok({ shares }))
      .on('POST /friend-shares/10/hide', ok({ success: true }))
      .on('POST /friend-shares/13/hide', ok({ success: true }))
    const w = await mountAt()
    await w.get('[data-test="tree-owner"] .tree-chevron').trigger('click')
    const row = (name: string) => w.findAll('[data-test="shared-tree"] .tree-row').find((r) => r.text() === name)!
    const hide = async (name: string) => {
      await row(name).trigger('contextmenu', { clientX: 5, clientY: 5 })
      ;[...document.querySelectorAll<HTMLElement>('.ctx-item')].find((e) => e.textContent?.trim() === 'Gizle')!.click()
      await flushPromises()
    }
    await w.get('[data-test="show-hidden"]').trigger('click')
    // The first reload answers what the service had after the first hide, the second what it has after both.
    service.on('GET /friend-shares/shared-with-me?includeHidden=false', ok({ shares: [] }))
    const releases = [
      service.hold('GET /friend-shares/shared-with-me?includeHidden=true', ok({ shares })),
      service.hold('GET /friend-shares/shared-with-me?includeHidden=false', ok({ shares: [extra] })),
    ]
    await hide('tablo.zip')
    await hide('ek.zip')
    for (const release of releases) release()
    await flushPromises()
    expect(['ek.zip', 'tablo.zip'].map((name) => row(name).classes().includes('dim'))).toEqual([true, true])
  })
})
