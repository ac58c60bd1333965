// The community app store's store on its own: every action the service refuses (or the store refuses by
// itself) says so in the page's flash and leaves what it would have changed as it was; a list, the
// member's apps, a version list or the edit form shows the answer to the user's last step, whichever
// answer arrives last.
import { flushPromises } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import type { App, AppVersion, Comment } from './communityApi'
import { FILTER_PAUSE_MS, useCommunityAppsStore } from './appsStore'
import { expectRefusal, fakeCommunityService, signIn, type FakeCommunity, type RefusedCase as Refused } from './fakeCommunityService'

type Store = ReturnType<typeof useCommunityAppsStore>

let service: FakeCommunity
/** The member's apps and app 1's versions as the service holds them. */
let mine: App[]
let versions: AppVersion[]

beforeEach(() => setActivePinia(createPinia()))

const app = (id: number, fields: Partial<App> = {}): App => ({ id, name: `Uygulama ${id}`, shortDescription: 'Kısa', description: '# Uzun', categoryId: 1, repoUrl: '', websiteUrl: '', ...fields })
const comment = (id: number): Comment => ({ id, username: 'ayşe', comment: 'Güzel', likeCount: 1, isLiked: false, rating: 4 })
const listPath = (page: number, search = '') => `GET /community-apps?${search ? `search=${search}&` : ''}sort=newest&page=${page}&pageSize=20`
const names = (list: App[]) => list.map((a) => a.name)
const file = (name = 'a.png') => new File(['x'], name)

/** A signed-in (or signed-out) member's page over a store of three pages; the member has app 1 with version 10 and its file 20. */
async function loadedStore(signedIn = true): Promise<Store> {
  mine = [app(1)]
  versions = [{ id: 10, version: '1.0.0', changelog: null, files: [{ id: 20, fileType: 'installer', platform: 'linux', fileName: 'a.AppImage', fileSize: 9 }] }]
  service = fakeCommunityService({
    'GET /community-apps/categories': [{ id: 1, name: 'Araçlar' }],
    [listPath(1)]: { apps: [app(1), app(2)], totalPages: 3 },
    [listPath(2)]: { apps: [app(3)], totalPages: 3 },
    [listPath(3)]: { apps: [app(4)], totalPages: 3 },
    [listPath(1, 'not')]: { apps: [app(5)], totalPages: 1 },
    'GET /community-apps/my-apps': () => structuredClone(mine),
    'GET /community-apps/1': app(1, { repoUrl: 'https://example.org/r' }),
    'GET /community-apps/2': app(2),
    'GET /community-apps/1/versions': () => structuredClone(versions),
    'GET /community-apps/1/comments?page=1': [comment(30)],
    'POST /community-apps': (body: App) => {
      mine.push({ ...body, id: 9 })
      return { ...body, id: 9 }
    },
    'POST /community-apps/1/versions': (body: { version: string }) => void versions.push({ id: 11, version: body.version, files: [] }),
    'POST /community-apps/versions/11/files': () => void versions[1]!.files.push({ id: 21, fileType: 'installer', platform: 'linux', fileName: 'b.AppImage' }),
  })
  if (signedIn) signIn()
  const store = useCommunityAppsStore()
  await store.start()
  await flushPromises()
  return store
}

type RefusedCase = Refused<Store>

const opened = (s: Store) => s.openDetail(s.apps[0]!)
const managed = (s: Store) => s.openManage(1)
const creating = (s: Store) => {
  s.newApp()
  s.form!.name = ' Yeni araç '
}

const refusals: RefusedCase[] = [
  { action: 'a page of the store', refused: listPath(2), text: 'Yüklenemedi', act: (s) => s.goPage(2), kept: (s) => [s.apps, s.totalPages] },
  { action: 'the member’s own apps', refused: 'GET /community-apps/my-apps', words: 'Oturum gerekli', text: 'Oturum gerekli', prepare: (s) => s.loadMine(), act: (s) => s.loadMine(), kept: (s) => s.myApps },
  { action: 'a rated comment', refused: 'POST /community-apps/1/comments', text: 'Gönderilemedi', prepare: opened, act: (s) => s.sendComment(' Harika ', 4), kept: (s) => s.detail },
  { action: 'a comment (the service’s own words)', refused: 'POST /community-apps/1/comments', words: 'Çok kısa', text: 'Çok kısa', prepare: opened, act: (s) => s.sendComment('+1', 0), kept: (s) => s.detail },
  { action: 'a comment while signed out', refused: null, text: 'Yorum için giriş yap', signedOut: true, prepare: opened, act: (s) => s.sendComment('Merhaba', 0), kept: (s) => s.detail },
  { action: 'a like (said nowhere)', refused: 'POST /community-apps/comments/30/like', text: '', prepare: opened, act: (s) => s.like(s.detail!.comments[0]!), kept: (s) => s.detail },
  { action: 'a like while signed out', refused: null, text: 'Giriş yap', signedOut: true, prepare: opened, act: (s) => s.like(s.detail!.comments[0]!), kept: (s) => s.detail },
  { action: 'a new app', refused: 'POST /community-apps', text: 'Kaydedilemedi', prepare: creating, act: (s) => s.saveApp(), kept: (s) => [s.form, s.myApps, s.manage] },
  {
    action: 'a new app without a name',
    refused: null,
    text: 'İsim gerekli',
    prepare: (s) => {
      creating(s)
      s.form!.name = '  '
    },
    act: (s) => s.saveApp(),
    kept: (s) => [s.form, s.myApps, s.manage],
  },
  { action: 'an edit', refused: 'PUT /community-apps/1', words: 'Yetkin yok', text: 'Yetkin yok', prepare: (s) => s.editApp(s.apps[0]!), act: (s) => s.saveApp(), kept: (s) => [s.form, s.myApps, s.manage] },
  { action: 'deleting an app', refused: 'DELETE /community-apps/1', text: 'Silinemedi', prepare: (s) => s.loadMine(), act: (s) => s.deleteApp(s.myApps[0]!), kept: (s) => s.myApps },
  { action: 'an icon', refused: 'POST /community-apps/1/icon', text: 'Yüklenemedi', prepare: managed, act: (s) => s.uploadImage(1, 'icon', file()), kept: (s) => s.manage },
  { action: 'a cover', refused: 'POST /community-apps/1/cover', words: 'Resim çok büyük', text: 'Resim çok büyük', prepare: managed, act: (s) => s.uploadImage(1, 'cover', file()), kept: (s) => s.manage },
  { action: 'a video', refused: 'POST /community-apps/1/media', text: 'Yüklenemedi', prepare: managed, act: (s) => s.uploadMedia(1, 'video', file('a.mp4')), kept: (s) => s.manage },
  {
    action: 'a version',
    refused: 'POST /community-apps/1/versions',
    text: 'Eklenemedi',
    prepare: async (s) => {
      await managed(s)
      s.newVersion = { version: ' 2.0.0 ', changelog: 'Hızlı' }
    },
    act: (s) => s.addVersion(),
    kept: (s) => [s.manage, s.newVersion],
  },
  { action: 'a version without its number', refused: null, text: 'Sürüm no gerekli', prepare: managed, act: (s) => s.addVersion(), kept: (s) => [s.manage, s.newVersion] },
  { action: 'deleting a version (said nowhere)', refused: 'DELETE /community-apps/1/versions/10', text: '', prepare: managed, act: (s) => s.deleteVersion(s.manage!.versions[0]!), kept: (s) => s.manage },
  { action: 'a version’s file', refused: 'POST /community-apps/versions/10/files', text: 'Yüklenemedi', prepare: managed, act: (s) => s.uploadVersionFile(s.manage!.versions[0]!, 'linux', file('a.AppImage')), kept: (s) => s.manage },
  {
    action: 'deleting a version’s file (said nowhere)',
    refused: 'DELETE /community-apps/files/20',
    text: '',
    prepare: managed,
    act: (s) => s.deleteVersionFile(s.manage!.versions[0]!, s.manage!.versions[0]!.files[0]!),
    kept: (s) => s.manage,
  },
]

describe('the community apps store', () => {
  it.each(refusals)('$action: a refusal says “$text” and changes nothing', async (c) => {
    const store = await loadedStore(!c.signedOut)
    await expectRefusal(service, store, c)
  })

  it.each([
    { chosen: 'page 2, then page 3', then: (s: Store) => s.goPage(3), shown: ['Uygulama 4'], page: 3 },
    {
      chosen: 'page 2, then a search',
      then: (s: Store) => {
        vi.useFakeTimers()
        s.search = 'not'
        s.filtersChanged()
        vi.advanceTimersByTime(FILTER_PAUSE_MS)
        vi.useRealTimers()
      },
      shown: ['Uygulama 5'],
      page: 1,
    },
  ])('shows the store’s list chosen last, whichever answer comes last: $chosen', async (c) => {
    const store = await loadedStore()
    const release = service.hold(listPath(2))
    store.goPage(2)
    c.then(store)
    await flushPromises()
    expect([names(store.apps), store.page, store.loading]).toEqual([c.shown, c.page, false])
    release()
    await flushPromises()
    expect([names(store.apps), store.page, store.loading]).toEqual([c.shown, c.page, false])
  })

  it('keeps the app just created among the member’s apps when an earlier list of them comes late', async () => {
    const store = await loadedStore()
    const release = service.hold('GET /community-apps/my-apps')
    void store.loadMine()
    creating(store)
    await store.saveApp()
    await flushPromises()
    expect([names(store.myApps), store.flashText, store.manage?.id]).toEqual([['Uygulama 1', 'Yeni araç'], 'Oluşturuldu', 9])
    release()
    await flushPromises()
    expect(names(store.myApps)).toEqual(['Uygulama 1', 'Yeni araç'])
  })

  it('keeps a file just uploaded in the manage dialog when the versions asked for before it come late', async () => {
    const store = await loadedStore()
    await store.openManage(1)
    store.newVersion = { version: '2.0.0', changelog: '' }
    const release = service.hold('GET /community-apps/1/versions')
    const adding = store.addVersion()
    await flushPromises()
    const added: AppVersion = { id: 11, version: '2.0.0', files: [] }
    await store.uploadVersionFile(added, 'linux', file('b.AppImage'))
    release()
    await adding
    await flushPromises()
    expect(store.manage!.versions.map((v) => [v.version, v.files.map((f) => f.fileName)])).toEqual([
      ['1.0.0', ['a.AppImage']],
      ['2.0.0', ['b.AppImage']],
    ])
    expect([store.flashText, store.newVersion]).toEqual(['Sürüm eklendi', { version: '', changelog: '' }])
  })

  it.each([
    { then: 'another app is edited', step: (s: Store) => s.editApp(s.apps[1]!), form: { id: 2, name: 'Uygulama 2' } },
    { then: 'a new app is begun', step: (s: Store) => void creating(s), form: { id: null, name: ' Yeni araç ' } },
  ])('the edit form keeps the user’s later choice when an app’s answer comes late: $then', async (c) => {
    const store = await loadedStore()
    const release = service.hold('GET /community-apps/1')
    void store.editApp(store.apps[0]!)
    await c.step(store)
    release()
    await flushPromises()
    expect({ id: store.form?.id, name: store.form?.name }).toEqual(c.form)
  })
})
