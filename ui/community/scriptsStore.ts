// The `communityScripts` store: every call the scripts page makes and what it shows from them (the feed
// or the member's own scripts, the open script with its comments, the preview, the upload and edit form)
// and the short text that says how an action went. The page renders this state and calls the actions;
// it keeps only what belongs to its elements (the comment being typed, the deletion it asks about).
// The state lives as long as the page: `reset` runs when the page goes and gives back the preview's address.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { useAuthStore } from '../app/auth/authStore'
import { plainBaseName } from '../app/downloads/fileNames'
import { startDownload } from '../app/downloads/downloadManager'
import { copyText } from '../app/util/clipboard'
import { useFlash } from '../app/util/flash'
import { communityScriptsApi, SCRIPT_PAGE_SIZE, type Comment, type Script, type ScriptCategory } from './communityApi'
import { failureText, kindOf, MAX_UPLOAD_BYTES, previewText } from './communityRules'
import { latestAsk } from '../app/util/latestAsk'
import { UNREADABLE, useLoadFailure } from '../app/util/loadFailure'
import { listZip, type ZipEntry } from './zipListing'

export const FLASH_MS = 2500
export const SEARCH_PAUSE_MS = 350

/** The preview dialog: nothing of the file ever runs; images go through an image element, everything else is text. */
export type Preview =
  | { state: 'loading' }
  | { state: 'failed'; text: string }
  | { state: 'image'; url: string }
  | { state: 'text'; text: string }
  | { state: 'archive'; entries: ZipEntry[] }
  | { state: 'other' }

export interface ScriptForm {
  id: number | null
  title: string
  description: string
  category: string
  file: File | null
}

export const useCommunityScriptsStore = defineStore('communityScripts', () => {
  const auth = useAuthStore()
  const flash = useFlash(FLASH_MS)
  const say = (text: string) => flash.show(text)

  const scripts = ref<Script[]>([])
  const categories = ref<ScriptCategory[]>([])
  const category = ref('all')
  const search = ref('')
  const page = ref(1)
  const totalPages = ref(1)
  const total = ref(0)
  const loading = ref(false)
  /** The list shows the member's own scripts instead of the feed. */
  const mine = ref(false)
  /** The feed and the own scripts fill one list: only the answer to the last of either is shown. */
  const listAsk = latestAsk()

  const open = ref<Script | null>(null)
  const comments = ref<Comment[]>([])
  const detailLoading = ref(false)
  const detailAsk = latestAsk()
  const commenting = ref(false)

  /** The texts fetched for copying, kept for the life of the page. */
  const copied = new Map<number, string>()
  const copying = ref<number | null>(null)

  const preview = ref<Preview | null>(null)
  let previewUrl: string | null = null
  /** A preview closed or replaced while its file was on the way shows nothing of that file. */
  const previewAsk = latestAsk()

  const form = ref<ScriptForm | null>(null)
  const sending = ref(false)

  // ---- lists --------------------------------------------------------------------------------------

  // The list that did not come is said (with a retry) in place of the page's empty state.
  const listFailure = useLoadFailure(() => (mine.value ? loadMine() : loadFeed()))

  async function loadFeed(): Promise<void> {
    const ask = listAsk.next()
    loading.value = true
    const r = await communityScriptsApi.scripts(page.value, SCRIPT_PAGE_SIZE, category.value, search.value.trim())
    if (!listAsk.isLatest(ask)) return
    loading.value = false
    if (!listFailure.note(r.ok && !r.data ? UNREADABLE : r) || !r.ok || !r.data) return say(failureText(r, 'Yüklenemedi'))
    scripts.value = r.data.scripts ?? []
    total.value = r.data.total ?? scripts.value.length
    totalPages.value = r.data.totalPages ?? 1
  }

  async function loadMine(): Promise<void> {
    const ask = listAsk.next()
    mine.value = true
    page.value = 1
    loading.value = true
    const r = await communityScriptsApi.mine()
    if (!listAsk.isLatest(ask)) return
    loading.value = false
    if (!listFailure.note(r.ok && !Array.isArray(r.data) ? UNREADABLE : r) || !r.ok || !Array.isArray(r.data)) return say(failureText(r, 'Yüklenemedi'))
    scripts.value = r.data
    total.value = r.data.length
    totalPages.value = 1
  }

  /** The categories, then the first page of the feed: what the page shows when it opens. */
  async function start(): Promise<void> {
    const r = await communityScriptsApi.categories()
    if (r.ok && Array.isArray(r.data)) categories.value = r.data
    await loadFeed()
  }

  function chooseCategory(value: string): void {
    category.value = value
    mine.value = false
    page.value = 1
    void loadFeed()
  }

  let searchTimer: ReturnType<typeof setTimeout> | undefined
  /** The search text changed: the feed's first page is asked for once typing pauses. */
  function searchChanged(): void {
    if (searchTimer) clearTimeout(searchTimer)
    searchTimer = setTimeout(() => {
      page.value = 1
      void loadFeed()
    }, SEARCH_PAUSE_MS)
  }

  function goPage(next: number): void {
    page.value = Math.min(Math.max(1, next), totalPages.value)
    void loadFeed()
  }

  const refresh = () => (mine.value ? loadMine() : loadFeed())

  // ---- the open script ----------------------------------------------------------------------------

  async function openDetail(s: Script): Promise<void> {
    const ask = detailAsk.next()
    open.value = s
    comments.value = []
    detailLoading.value = true
    const r = await communityScriptsApi.detail(s.id)
    if (!detailAsk.isLatest(ask)) return
    detailLoading.value = false
    if (r.ok && r.data?.comments && open.value?.id === s.id) comments.value = r.data.comments
  }

  /** Sends a comment on the open script; true once the service has it. */
  async function sendComment(typed: string): Promise<boolean> {
    const text = typed.trim()
    const s = open.value
    if (!text || !s) return false
    if (!auth.isAuthenticated) {
      say('Yorum için giriş yap')
      return false
    }
    commenting.value = true
    const r = await communityScriptsApi.addComment(s.id, text)
    commenting.value = false
    if (!r.ok || !r.data) {
      say(failureText(r, 'Gönderilemedi'))
      return false
    }
    comments.value = [r.data, ...comments.value]
    s.commentCount = (s.commentCount ?? 0) + 1
    return true
  }

  async function like(c: Comment): Promise<void> {
    if (!auth.isAuthenticated) return say('Beğenmek için giriş yap')
    const r = await communityScriptsApi.likeComment(c.id)
    if (r.ok && r.data) {
      c.isLiked = r.data.liked === true
      c.likeCount = r.data.likeCount ?? c.likeCount
    }
  }

  async function download(s: Script): Promise<void> {
    const r = await startDownload(`/community/${s.id}/download`, plainBaseName(s.fileName))
    if (r.ok) {
      say('İndirilenler klasörüne kaydedildi')
      s.downloadCount = (s.downloadCount ?? 0) + 1
    } else say(('error' in r && r.error) || 'İndirilemedi')
  }

  async function copyScript(s: Script): Promise<void> {
    if (copying.value === s.id) return
    let text = copied.get(s.id)
    if (text === undefined) {
      copying.value = s.id
      const r = await communityScriptsApi.blob(s.id)
      copying.value = null
      if (!r.ok) return say(failureText(r, 'Script alınamadı'))
      text = await r.blob.text()
      copied.set(s.id, text)
    }
    say((await copyText(text)) ? 'Script panoya kopyalandı' : 'Kopyalanamadı')
  }

  // ---- preview ------------------------------------------------------------------------------------

  function releasePreview(): void {
    if (previewUrl) URL.revokeObjectURL(previewUrl)
    previewUrl = null
  }

  function closePreview(): void {
    previewAsk.drop()
    preview.value = null
    releasePreview()
  }

  async function openPreview(s: Script): Promise<void> {
    const ask = previewAsk.next()
    const show = (shown: Preview) => {
      if (previewAsk.isLatest(ask)) preview.value = shown
    }
    releasePreview()
    preview.value = { state: 'loading' }
    const kind = kindOf(s.fileName)
    if (kind === 'other') {
      preview.value = { state: 'other' }
      return
    }
    const r = await communityScriptsApi.blob(s.id)
    if (!r.ok) {
      show({ state: 'failed', text: 'Yüklenemedi' })
      return
    }
    try {
      if (kind === 'image') {
        if (!previewAsk.isLatest(ask)) return
        previewUrl = URL.createObjectURL(r.blob)
        show({ state: 'image', url: previewUrl })
      } else if (kind === 'text') {
        show({ state: 'text', text: previewText(await r.blob.text()) })
      } else {
        show({ state: 'archive', entries: await listZip(await r.blob.arrayBuffer()) })
      }
    } catch {
      show({ state: 'failed', text: 'Önizleme açılamadı' })
    }
  }

  async function copyPreview(): Promise<void> {
    if (preview.value?.state !== 'text') return
    say((await copyText(preview.value.text)) ? 'Panoya kopyalandı' : 'Kopyalanamadı')
  }

  // ---- upload and edit form -----------------------------------------------------------------------

  function newForm(): void {
    if (!auth.isAuthenticated) return say('Yüklemek için giriş yap')
    form.value = { id: null, title: '', description: '', category: 'other', file: null }
  }

  function editForm(s: Script): void {
    open.value = null
    form.value = { id: s.id, title: s.title, description: s.description ?? '', category: s.category || 'other', file: null }
  }

  async function saveForm(): Promise<void> {
    const f = form.value
    if (!f) return
    if (!f.title.trim()) return say('Başlık gerekli')
    if (f.id === null && !f.file) return say('Dosya seç')
    if (f.file && f.file.size > MAX_UPLOAD_BYTES) return say("Dosya 50MB'dan büyük olamaz")
    const data = new FormData()
    data.append('title', f.title.trim())
    data.append('description', f.description.trim())
    data.append('category', f.category)
    if (f.file) data.append('file', f.file)
    sending.value = true
    const r = f.id !== null ? await communityScriptsApi.update(f.id, data) : await communityScriptsApi.upload(data)
    sending.value = false
    if (!r.ok) return say(failureText(r, f.id !== null ? 'Güncellenemedi' : 'Yükleme başarısız'))
    form.value = null
    say(f.id !== null ? 'Güncellendi' : 'Yüklendi')
    await refresh()
  }

  // ---- deletion -----------------------------------------------------------------------------------

  async function remove(s: Script): Promise<void> {
    const r = await communityScriptsApi.remove(s.id)
    if (!r.ok) return say(failureText(r, 'Silinemedi'))
    say('Silindi')
    if (open.value?.id === s.id) open.value = null
    scripts.value = scripts.value.filter((x) => x.id !== s.id)
  }

  // ---- life ---------------------------------------------------------------------------------------

  function reset(): void {
    if (searchTimer) clearTimeout(searchTimer)
    searchTimer = undefined
    listAsk.drop()
    detailAsk.drop()
    closePreview()
    copied.clear()
    scripts.value = []
    categories.value = []
    category.value = 'all'
    search.value = ''
    page.value = 1
    totalPages.value = 1
    total.value = 0
    loading.value = false
    listFailure.clear()
    mine.value = false
    open.value = null
    comments.value = []
    detailLoading.value = false
    commenting.value = false
    copying.value = null
    form.value = null
    sending.value = false
    flash.text.value = ''
  }

  return {
    listFailure,
    flashText: flash.text,
    scripts,
    categories,
    category,
    search,
    page,
    totalPages,
    total,
    loading,
    mine,
    open,
    comments,
    detailLoading,
    commenting,
    copying,
    preview,
    form,
    sending,
    start,
    loadFeed,
    loadMine,
    chooseCategory,
    searchChanged,
    goPage,
    openDetail,
    sendComment,
    like,
    download,
    copyScript,
    openPreview,
    closePreview,
    copyPreview,
    newForm,
    editForm,
    saveForm,
    remove,
    reset,
  }
})
