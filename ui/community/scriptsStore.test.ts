// The community scripts store on its own: every action the service refuses (or the store refuses by
// itself) says so in the page's flash and leaves what it would have changed as it was; a list, an open
// script or a preview shows the answer to the user's last choice, whichever answer arrives last.
import { flushPromises } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import type { Comment, Script } from './communityApi'
import { expectRefusal, fakeCommunityService, signIn, type FakeCommunity, type RefusedCase as Refused } from './fakeCommunityService'
import { useCommunityScriptsStore } from './scriptsStore'

type Store = ReturnType<typeof useCommunityScriptsStore>

let service: FakeCommunity

beforeEach(() => setActivePinia(createPinia()))

const script = (id: number, fields: Partial<Script> = {}): Script => ({ id, title: `Script ${id}`, fileName: 'kur.sh', fileSize: 12, category: 'tool', commentCount: 1, userId: 7, ...fields })
const comment = (id: number): Comment => ({ id, authorName: 'ayşe', comment: 'Güzel', likeCount: 2, isLiked: false })
const titles = (s: Store) => s.scripts.map((x) => x.title)

const FEED = 'GET /community?page=1&pageSize=20'

/** A signed-in (or signed-out) member's page over a feed of two scripts on the first of three pages. */
async function loadedStore(signedIn = true): Promise<Store> {
  service = fakeCommunityService({
    'GET /community/categories': [{ value: 'tool', label: 'Araç' }],
    [FEED]: { scripts: [script(1), script(2, { userId: 8 })], total: 41, totalPages: 3 },
    'GET /community?page=2&pageSize=20': { scripts: [script(3)], total: 41, totalPages: 3 },
    'GET /community?page=1&pageSize=20&category=tool': { scripts: [script(4)], total: 1, totalPages: 1 },
    'GET /community/mine': [script(1), script(5)],
    'GET /community/1': { comments: [comment(10)] },
    'GET /community/2': { comments: [comment(20), comment(21)] },
    'GET /community/1/download': new Blob(['echo kur\n']),
    'GET /community/2/download': new Blob(['echo iki\n']),
  })
  if (signedIn) signIn()
  const store = useCommunityScriptsStore()
  await store.start()
  await flushPromises()
  return store
}

type RefusedCase = Refused<Store>

const editing = (s: Store) => s.editForm(s.scripts[0]!)
const newUpload = (s: Store) => {
  s.newForm()
  Object.assign(s.form!, { title: 'Yedek', description: 'Gece yedeği', file: new File(['x'], 'yedek.sh') })
}

const refusals: RefusedCase[] = [
  { action: 'a page of the feed', refused: 'GET /community?page=2&pageSize=20', text: 'Yüklenemedi', act: (s) => s.goPage(2), kept: (s) => [s.scripts, s.total, s.totalPages] },
  { action: 'the member’s own scripts', refused: 'GET /community/mine', words: 'Oturum gerekli', text: 'Oturum gerekli', act: (s) => s.loadMine(), kept: (s) => [s.scripts, s.total, s.totalPages] },
  {
    action: 'a comment',
    refused: 'POST /community/1/comments',
    text: 'Gönderilemedi',
    prepare: (s) => s.openDetail(s.scripts[0]!),
    act: (s) => s.sendComment(' Teşekkürler '),
    kept: (s) => [s.comments, s.open, s.scripts],
  },
  {
    action: 'a comment (the service’s own words)',
    refused: 'POST /community/1/comments',
    words: 'Çok kısa',
    text: 'Çok kısa',
    prepare: (s) => s.openDetail(s.scripts[0]!),
    act: (s) => s.sendComment('+1'),
    kept: (s) => [s.comments, s.open],
  },
  { action: 'a comment while signed out', refused: null, text: 'Yorum için giriş yap', signedOut: true, prepare: (s) => s.openDetail(s.scripts[0]!), act: (s) => s.sendComment('Merhaba'), kept: (s) => [s.comments, s.open] },
  { action: 'a like (said nowhere)', refused: 'POST /community/comments/10/like', text: '', prepare: (s) => s.openDetail(s.scripts[0]!), act: (s) => s.like(s.comments[0]!), kept: (s) => s.comments },
  { action: 'a like while signed out', refused: null, text: 'Beğenmek için giriş yap', signedOut: true, prepare: (s) => s.openDetail(s.scripts[0]!), act: (s) => s.like(s.comments[0]!), kept: (s) => s.comments },
  { action: 'copying a script', refused: 'GET /community/1/download', text: 'Script alınamadı', act: (s) => s.copyScript(s.scripts[0]!), kept: (s) => s.copying },
  { action: 'the upload form while signed out', refused: null, text: 'Yüklemek için giriş yap', signedOut: true, act: (s) => s.newForm(), kept: (s) => s.form },
  { action: 'an upload', refused: 'POST /community', text: 'Yükleme başarısız', prepare: newUpload, act: (s) => s.saveForm(), kept: (s) => [s.form?.title, s.form?.file?.name, s.scripts] },
  { action: 'an upload without a file', refused: null, text: 'Dosya seç', prepare: (s) => {
      newUpload(s)
      s.form!.file = null
    }, act: (s) => s.saveForm(), kept: (s) => [s.form, s.scripts] },
  { action: 'an edit without a title', refused: null, text: 'Başlık gerekli', prepare: (s) => {
      editing(s)
      s.form!.title = '  '
    }, act: (s) => s.saveForm(), kept: (s) => [s.form, s.scripts] },
  { action: 'an edit', refused: 'PUT /community/1', words: 'Yetkin yok', text: 'Yetkin yok', prepare: editing, act: (s) => s.saveForm(), kept: (s) => [s.form, s.scripts] },
  { action: 'an edit (no words)', refused: 'PUT /community/1', text: 'Güncellenemedi', prepare: editing, act: (s) => s.saveForm(), kept: (s) => [s.form, s.scripts] },
  { action: 'deleting the open script', refused: 'DELETE /community/1', text: 'Silinemedi', prepare: (s) => s.openDetail(s.scripts[0]!), act: (s) => s.remove(s.scripts[0]!), kept: (s) => [s.open, s.scripts] },
]

describe('the community scripts store', () => {
  it.each(refusals)('$action: a refusal says “$text” and changes nothing', async (c) => {
    const store = await loadedStore(!c.signedOut)
    await expectRefusal(service, store, c)
  })

  it.each([
    { chosen: 'page 2, then the “tool” category', first: (s: Store) => s.goPage(2), firstAsk: 'GET /community?page=2&pageSize=20', then: (s: Store) => s.chooseCategory('tool'), shown: ['Script 4'], mine: false },
    { chosen: 'the own scripts, then the whole feed', first: (s: Store) => s.loadMine(), firstAsk: 'GET /community/mine', then: (s: Store) => s.chooseCategory('all'), shown: ['Script 1', 'Script 2'], mine: false },
    { chosen: 'the “tool” category, then the own scripts', first: (s: Store) => s.chooseCategory('tool'), firstAsk: 'GET /community?page=1&pageSize=20&category=tool', then: (s: Store) => s.loadMine(), shown: ['Script 1', 'Script 5'], mine: true },
  ])('shows the list chosen last, whichever answer comes last: $chosen', async (c) => {
    const store = await loadedStore()
    const release = service.hold(c.firstAsk)
    void c.first(store)
    await c.then(store)
    await flushPromises()
    expect([titles(store), store.loading]).toEqual([c.shown, false])
    release()
    await flushPromises()
    expect([titles(store), store.mine, store.loading]).toEqual([c.shown, c.mine, false])
  })

  it('says the list is loading until the answer to the last choice is in', async () => {
    const store = await loadedStore()
    const release = service.hold('GET /community?page=1&pageSize=20&category=tool')
    store.goPage(2)
    store.chooseCategory('tool')
    await flushPromises()
    expect([titles(store), store.loading]).toEqual([['Script 1', 'Script 2'], true])
    release()
    await flushPromises()
    expect([titles(store), store.loading, store.page]).toEqual([['Script 4'], false, 1])
  })

  it('shows the comments of the script opened last, and loads until they are in', async () => {
    const store = await loadedStore()
    const [first, second] = [service.hold('GET /community/1'), service.hold('GET /community/2')]
    void store.openDetail(store.scripts[0]!)
    void store.openDetail(store.scripts[1]!)
    first()
    await flushPromises()
    expect([store.open?.id, store.comments, store.detailLoading]).toEqual([2, [], true])
    second()
    await flushPromises()
    expect([store.open?.id, store.comments.map((c) => c.id), store.detailLoading]).toEqual([2, [20, 21], false])
  })

  it('keeps a closed preview closed, and shows the file previewed last, when an earlier file’s answer comes late', async () => {
    const made: string[] = []
    const revoked: string[] = []
    vi.spyOn(URL, 'createObjectURL').mockImplementation(() => `blob:${made.push('made')}`)
    vi.spyOn(URL, 'revokeObjectURL').mockImplementation((url) => void revoked.push(url))
    const store = await loadedStore()
    store.scripts[0]!.fileName = 'logo.png'
    let release = service.hold('GET /community/1/download')
    void store.openPreview(store.scripts[0]!)
    store.closePreview()
    release()
    await flushPromises()
    expect([store.preview, made]).toEqual([null, []])

    release = service.hold('GET /community/1/download')
    void store.openPreview(store.scripts[0]!)
    await store.openPreview(store.scripts[1]!)
    expect(store.preview).toEqual({ state: 'text', text: 'echo iki\n' })
    release()
    await flushPromises()
    expect([store.preview, made.length]).toEqual([{ state: 'text', text: 'echo iki\n' }, 0])
    store.reset()
    expect(revoked).toEqual([])
  })

  it('gives back the preview’s image address when the preview closes or the page goes', async () => {
    const revoked: string[] = []
    vi.spyOn(URL, 'createObjectURL').mockReturnValueOnce('blob:eins').mockReturnValueOnce('blob:zwei')
    vi.spyOn(URL, 'revokeObjectURL').mockImplementation((url) => void revoked.push(url))
    const store = await loadedStore()
    store.scripts[0]!.fileName = 'logo.png'
    await store.openPreview(store.scripts[0]!)
    expect(store.preview).toEqual({ state: 'image', url: 'blob:eins' })
    store.closePreview()
    await store.openPreview(store.scripts[0]!)
    store.reset()
    expect([revoked, store.preview, store.scripts, store.flashText]).toEqual([['blob:eins', 'blob:zwei'], null, [], ''])
  })

  it('fetches a script’s text for copying once per page, and again after the page went', async () => {
    const store = await loadedStore()
    await store.copyScript(store.scripts[1]!)
    await store.copyScript(store.scripts[1]!)
    const fetched = () => service.seen.filter((r) => r === 'GET /community/2/download').length
    expect(fetched()).toBe(1)
    store.reset()
    await store.start()
    await store.copyScript(store.scripts[1]!)
    expect(fetched()).toBe(2)
  })
})
