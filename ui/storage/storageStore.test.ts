// @vitest-environment node
// The storage store on its own: every action the service refuses (by its status or by `success: false`)
// says so in the page's flash and reloads nothing, lists keep the answer of their latest request, and
// the end of the page leaves nothing for the next one.
import { flushPromises } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it } from 'vitest'
import { useAuthStore } from '../app/auth/authStore'
import { fail, fakeStorageService, ok, type FakeStorage } from './fakeStorageService'
import type { StorageItem, TrashEntry } from './storageApi'
import { useStorageStore } from './storageStore'

type Store = ReturnType<typeof useStorageStore>

let service: FakeStorage

const file: StorageItem = { type: 'file', id: 3, name: 'rapor.pdf', fileId: 'f3', size: 10 }
const folder: StorageItem = { type: 'folder', id: 2, name: 'Şirket' }
const trashed: TrashEntry = { type: 'file', id: 8, name: 'eski.txt' }
const listing = (...items: StorageItem[]) => ok({ items, breadcrumb: [] })

beforeEach(() => {
  setActivePinia(createPinia())
  useAuthStore().token = 'tok'
  service = fakeStorageService()
    .on('GET /storage/items', listing(folder, file))
    .on('GET /storage/items?folderId=2', ok({ items: [{ type: 'file', id: 4, name: 'şirket.txt', fileId: 'f4' }], breadcrumb: [{ id: 2, name: 'Şirket' }] }))
    .on('GET /storage/items?folderId=5', ok({ items: [{ type: 'file', id: 6, name: 'beş.txt', fileId: 'f6' }], breadcrumb: [{ id: 5, name: 'Beş' }] }))
    .on('GET /storage/folders/all', ok([{ id: 2, name: 'Şirket', parentId: null }]))
    .on('GET /storage/quota', ok({ usedBytes: 10, totalBytes: 100, usedPercentage: 10, folderCount: 1, fileCount: 1 }))
    .on('GET /storage/trash', ok({ items: [trashed] }))
})

async function startedStore(): Promise<Store> {
  const store = useStorageStore()
  await store.start(null)
  return store
}

const snapshot = (s: Store) => JSON.parse(JSON.stringify([s.currentId, s.items, s.breadcrumb, s.folders, s.quota, s.trash])) as unknown

interface RefusedCase {
  action: string
  refused: string
  answer: ReturnType<typeof fail> | ReturnType<typeof ok>
  text: string
  act: (s: Store) => Promise<void>
}

const refusals: RefusedCase[] = [
  { action: 'deleting a folder', refused: 'DELETE /storage/folders/2', answer: fail(409, 'Klasör dolu'), text: 'Klasör dolu', act: (s) => s.remove(folder) },
  { action: 'deleting a file, refused inside a 200', refused: 'DELETE /storage/files/f3', answer: ok({ success: false }), text: 'Silinemedi', act: (s) => s.remove(file) },
  { action: 'renaming a file', refused: 'PUT /storage/files/f3/rename', answer: { ok: false, status: 500, error: '' }, text: 'Başarısız', act: (s) => s.rename(file, 'yeni.pdf') },
  {
    action: 'renaming a folder, the service’s words inside a 200',
    refused: 'PUT /storage/folders/2/rename',
    answer: ok({ success: false, error: 'Bu adda bir klasör var' }),
    text: 'Bu adda bir klasör var',
    act: (s) => s.rename(folder, 'Ev'),
  },
  { action: 'creating a folder', refused: 'POST /storage/folders', answer: fail(500, ''), text: 'Oluşturulamadı', act: async (s) => void (await s.createFolder('Yeni')) },
  { action: 'restoring from the trash', refused: 'POST /storage/trash/restore', answer: fail(404, 'Bulunamadı'), text: 'Bulunamadı', act: (s) => s.restore(trashed) },
  { action: 'purging from the trash', refused: 'DELETE /storage/trash/file/8', answer: ok({ success: false }), text: 'Silinemedi', act: (s) => s.purge(trashed) },
]

describe('the storage store', () => {
  it.each(refusals)('$action: a refusal says “$text” and reloads nothing', async (c) => {
    const store = await startedStore()
    store.toggleTrash()
    await flushPromises()
    store.toggleTrash()
    service.on(c.refused, c.answer)
    const before = snapshot(store)
    const asked = service.seen.length
    await c.act(store)
    await flushPromises()
    expect(service.seen.slice(asked).map((r) => `${r.method} ${r.path}`)).toEqual([c.refused])
    expect(store.flashText).toBe(c.text)
    expect(snapshot(store)).toEqual(before)
  })

  it('shows the folder chosen last when the one chosen before answers after it', async () => {
    const store = await startedStore()
    const release = service.hold('GET /storage/items?folderId=2', ok({ items: [{ type: 'file', id: 4, name: 'şirket.txt', fileId: 'f4' }], breadcrumb: [{ id: 2, name: 'Şirket' }] }))
    store.openFolder(2)
    store.openFolder(5)
    await flushPromises()
    expect(store.loading).toBe(false)
    release()
    await flushPromises()
    expect([store.currentId, store.sorted.map((i) => i.name), store.crumbs.map((c) => c.name), store.loading]).toEqual([5, ['beş.txt'], ['Ana Klasör', 'Beş'], false])
  })

  it('a link opens its folder and answers the file to preview only when that folder lists it', async () => {
    const store = useStorageStore()
    expect(await store.followLink({ folder: '2', file: 'f4' })).toBeNull()
    expect(service.seen).toEqual([])
    expect(await store.start({ folder: '2', file: 'f4' })).toMatchObject({ name: 'şirket.txt' })
    expect(service.seen.map((r) => r.path)).toEqual(['/storage/items?folderId=2', '/storage/folders/all', '/storage/quota'])
    expect(await store.followLink({ folder: '5', file: 'f4' })).toBeNull()
    expect(store.currentId).toBe(5)
  })

  it('an answer arriving after the page went is not shown by the next one, which starts again', async () => {
    const store = useStorageStore()
    const release = service.hold('GET /storage/items', listing(file))
    const first = store.start(null)
    store.say('Silindi')
    store.reset()
    release()
    await first
    expect([store.items, store.folders, store.quota, store.flashText]).toEqual([[], [], null, ''])
    await store.start(null)
    expect(store.sorted.map((i) => i.name)).toEqual(['Şirket', 'rapor.pdf'])
  })
})
