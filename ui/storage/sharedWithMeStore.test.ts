// The shared-with-me store on its own: every action the service refuses says so in the page's flash and
// reloads nothing; a share's entries arriving after the user left it are not shown; the end of the
// page leaves nothing for the next one.
import { flushPromises } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it } from 'vitest'
import { fail, fakeStorageService, ok, type FakeStorage } from './fakeStorageService'
import { useSharedWithMeStore } from './sharedWithMeStore'
import type { IncomingShare, StorageItem } from './storageApi'

type Store = ReturnType<typeof useSharedWithMeStore>

let service: FakeStorage

const fileShare: IncomingShare = { id: 10, ownerId: 1, ownerUsername: 'zeynep', itemType: 'file', itemName: 'tablo.zip', fileId: 'f10' }
const folderShare: IncomingShare = { id: 11, ownerId: 1, ownerUsername: 'zeynep', itemType: 'folder', itemName: 'Proje', canAdd: true, canDelete: true }
const inside: StorageItem[] = [
  { type: 'file', id: 70, name: 'not.txt', fileId: 'n70' },
  { type: 'folder', id: 71, name: 'Alt' },
]

beforeEach(() => {
  setActivePinia(createPinia())
  service = fakeStorageService()
    .on('GET /friend-shares/shared-with-me?includeHidden=true', ok({ shares: [fileShare, folderShare] }))
    .on('GET /friend-shares/shared-with-me?includeHidden=false', ok({ shares: [folderShare] }))
    .on('GET /friend-shares/11/contents', ok({ items: inside }))
})

async function browsingStore(): Promise<Store> {
  const store = useSharedWithMeStore()
  await store.loadShares()
  store.openShare(folderShare)
  await flushPromises()
  return store
}

const snapshot = (s: Store) => JSON.parse(JSON.stringify([s.all, [...s.hidden], s.browsed, s.subId, s.crumbs, s.entries])) as unknown

const refusals: { action: string; refused: string; text: string; act: (s: Store) => Promise<void> }[] = [
  { action: 'hiding a share', refused: 'POST /friend-shares/11/hide', text: 'Gizlenemedi', act: (s) => s.setHidden(folderShare, true) },
  { action: 'bringing a share back', refused: 'POST /friend-shares/10/unhide', text: 'Geri getirilemedi', act: (s) => s.setHidden(fileShare, false) },
  { action: 'deleting a file in the share', refused: 'DELETE /friend-shares/11/files/70', text: 'Silinemedi', act: (s) => s.remove(folderShare, inside[0]!) },
  { action: 'deleting a folder in the share', refused: 'DELETE /friend-shares/11/folders/71', text: 'Silinemedi', act: (s) => s.remove(folderShare, inside[1]!) },
  { action: 'creating a folder in the share', refused: 'POST /friend-shares/11/folders', text: 'Oluşturulamadı', act: (s) => s.createFolder('Yeni') },
]

describe('the shared-with-me store', () => {
  it.each(refusals)('$action: a refusal says “$text” and reloads nothing', async (c) => {
    const store = await browsingStore()
    service.on(c.refused, fail(403, 'izin yok'))
    const before = snapshot(store)
    const asked = service.seen.length
    await c.act(store)
    await flushPromises()
    expect(service.seen.slice(asked).map((r) => `${r.method} ${r.path}`)).toEqual([c.refused])
    expect(store.flashText).toBe(c.text)
    expect(snapshot(store)).toEqual(before)
  })

  it('the hidden shares are those missing from the list without them, and none when that list is refused', async () => {
    const store = useSharedWithMeStore()
    await store.loadShares()
    expect([...store.hidden]).toEqual([10])
    service.on('GET /friend-shares/shared-with-me?includeHidden=false', fail())
    await store.loadShares()
    expect([store.all.length, [...store.hidden]]).toEqual([2, []])
  })

  it('a share’s entries arriving after the user went back to the people are not shown', async () => {
    const store = useSharedWithMeStore()
    await store.loadShares()
    const release = service.hold('GET /friend-shares/11/contents', ok({ items: inside }))
    store.openShare(folderShare)
    store.toPeople()
    release()
    await flushPromises()
    expect([store.mode, store.entries, store.loading]).toEqual(['people', [], false])
  })

  it('an answer arriving after the page went is not shown by the next one', async () => {
    const store = await browsingStore()
    const releases = [
      service.hold('GET /friend-shares/shared-with-me?includeHidden=true', ok({ shares: [fileShare, folderShare] })),
      service.hold('GET /friend-shares/shared-with-me?includeHidden=false', ok({ shares: [] })),
      service.hold('GET /friend-shares/11/contents', ok({ items: inside })),
    ]
    const shares = store.loadShares()
    store.toCrumb(0)
    store.reset()
    for (const release of releases) release()
    await shares
    await flushPromises()
    expect([store.all, [...store.hidden], store.entries, store.mode, store.loading]).toEqual([[], [], [], 'people', false])
  })
})
