// The "Linklerim" store on its own: a refused page or deletion says why (the service's words, else the
// page's) and keeps the list; a visitor who is not signed in asks nothing; the next page is asked once
// however often the list's end comes into view; a page that answers after the list went is dropped.
import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it } from 'vitest'
import { useAuthStore } from '../app/auth/authStore'
import { fail, fakeStorageService, ok, type FakeStorage } from './fakeStorageService'
import type { PublicUpload } from './fileShareApi'
import { useMyUploadsStore } from './myUploadsStore'

let service: FakeStorage

const entry = (id: number): PublicUpload => ({ id, fileId: `f${id}`, fileName: `dosya${id}.bin`, fileSize: 1, uploadedAt: '2026-03-01T10:00:00Z', downloadUrl: `https://web.test/d/p${id}` })
const FIRST = 'GET /files/mine?limit=50'
const NEXT = 'GET /files/mine?limit=50&before=c1'

beforeEach(() => {
  setActivePinia(createPinia())
  useAuthStore().token = 'tok'
  service = fakeStorageService().on(FIRST, ok({ items: [entry(1)], nextBefore: 'c1' })).on(NEXT, ok({ items: [entry(1), entry(2)], nextBefore: null }))
})

async function loaded() {
  const store = useMyUploadsStore()
  await store.load(true)
  return store
}
const ids = (store: ReturnType<typeof useMyUploadsStore>) => store.links.map((l) => l.id)

describe('the my uploads store', () => {
  it.each([
    [fail(500, 'Sunucu meşgul'), 'Sunucu meşgul'],
    [fail(500, ''), 'Geçmiş yüklenemedi'],
  ])('a next page refused as %j says “%s” and keeps the list and its cursor', async (answer, text) => {
    const store = await loaded()
    service.on(NEXT, answer)
    await store.load()
    expect([store.error, ids(store), store.cursor, store.reachedEnd, store.loading]).toEqual([text, [1], 'c1', false, false])
  })

  it.each([
    [fail(403, 'Bu dosya senin değil'), 'Bu dosya senin değil'],
    [fail(500, ''), 'Silinemedi'],
    [ok(), 'Silindi'],
  ])('a deletion answered %j says “%s”', async (answer, text) => {
    const store = await loaded()
    service.on('DELETE /files/mine/f1', answer)
    expect([await store.remove(store.links[0]!), ids(store)]).toEqual([text, answer.ok ? [] : [1]])
  })

  it('asks nothing for a visitor who is not signed in', async () => {
    useAuthStore().token = null
    await useMyUploadsStore().load(true)
    expect(service.seen).toEqual([])
  })

  it('asks the next page once while it loads, lists an entry once, and stops at the end', async () => {
    const store = await loaded()
    const release = service.hold(NEXT, ok({ items: [entry(1), entry(2)], nextBefore: null }))
    const first = store.load()
    await store.load()
    release()
    await first
    await store.load()
    expect([ids(store), store.reachedEnd, service.sent('GET', '/files/mine?limit=50&before=c1').length]).toEqual([[1, 2], true, 1])
  })

  it('drops a page that answers after the list went', async () => {
    const store = await loaded()
    const release = service.hold(NEXT, ok({ items: [entry(2)], nextBefore: null }))
    const next = store.load()
    store.reset()
    release()
    await next
    expect([store.links, store.loading, store.cursor]).toEqual([[], false, null])
  })
})
