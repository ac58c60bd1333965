// The `communityApps` store: every call the app store's page makes and what it shows from them (the
// store's list and the member's own apps, the open app with its versions and comments, the create and
// edit form, the manage dialog with its versions) and the short text that says how an action went. The
// page renders this state and calls the actions; it keeps only what belongs to its elements (its tabs,
// the comment and rating being given, the picture shown large, the file chooser).
// The state lives as long as the page: `reset` runs when the page goes.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { useAuthStore } from '../app/auth/authStore'
import { plainBaseName } from '../app/downloads/fileNames'
import { startDownload } from '../app/downloads/downloadManager'
import { useFlash } from '../app/util/flash'
import { communityAppsApi, type App, type AppBody, type AppCategory, type AppFile, type AppVersion, type Comment } from './communityApi'
import { failureText } from './communityRules'
import { latestAsk } from '../app/util/latestAsk'
import { UNREADABLE, useLoadFailure } from '../app/util/loadFailure'

export const FLASH_MS = 2500
export const FILTER_PAUSE_MS = 300
export const PAGE_SIZE = 20

export interface AppDetail {
  id: number
  app: App | null
  versions: AppVersion[]
  comments: Comment[]
}

export type AppForm = AppBody & { id: number | null }

export interface ManageState {
  id: number
  versions: AppVersion[]
}

export type VersionFilePlatform = '' | 'windows' | 'linux' | 'macos'

export const useCommunityAppsStore = defineStore('communityApps', () => {
  const auth = useAuthStore()
  const flash = useFlash(FLASH_MS)
  const say = (text: string) => flash.show(text)

  const apps = ref<App[]>([])
  const categories = ref<AppCategory[]>([])
  const categoryId = ref<number | null>(null)
  const search = ref('')
  const sort = ref('newest')
  const page = ref(1)
  const totalPages = ref(1)
  const loading = ref(false)
  const myApps = ref<App[]>([])
  // A list asked for again shows only the later answer: a page chosen, an app just created or a file
  // just uploaded stays shown when an earlier answer arrives late.
  const storeAsk = latestAsk()
  const mineAsk = latestAsk()
  const versionsAsk = latestAsk()
  /** The edit form is filled by the app's answer unless the user has chosen another form since. */
  const formAsk = latestAsk()

  const detail = ref<AppDetail | null>(null)
  const form = ref<AppForm | null>(null)
  const saving = ref(false)
  const manage = ref<ManageState | null>(null)
  const newVersion = ref({ version: '', changelog: '' })

  // ---- lists --------------------------------------------------------------------------------------

  // The store's list that did not come is said (with a retry) in place of "Uygulama yok.".
  const listFailure = useLoadFailure(() => loadStore())

  async function loadStore(): Promise<void> {
    const ask = storeAsk.next()
    loading.value = true
    const r = await communityAppsApi.list({ categoryId: categoryId.value, search: search.value.trim(), sort: sort.value, page: page.value, pageSize: PAGE_SIZE })
    if (!storeAsk.isLatest(ask)) return
    loading.value = false
    if (!listFailure.note(r.ok && !r.data ? UNREADABLE : r) || !r.ok || !r.data) return say(failureText(r, 'Yüklenemedi'))
    apps.value = r.data.apps ?? []
    totalPages.value = r.data.totalPages ?? 1
  }

  /** The categories, then the store's first page: what the page shows when it opens. */
  async function start(): Promise<void> {
    const r = await communityAppsApi.categories()
    if (r.ok && Array.isArray(r.data)) categories.value = r.data
    await loadStore()
  }

  let filterTimer: ReturnType<typeof setTimeout> | undefined
  /** The search, sort or category changed: the first page is asked for once the changes pause. */
  function filtersChanged(): void {
    if (filterTimer) clearTimeout(filterTimer)
    filterTimer = setTimeout(() => {
      page.value = 1
      void loadStore()
    }, FILTER_PAUSE_MS)
  }

  function goPage(next: number): void {
    page.value = Math.min(Math.max(1, next), totalPages.value)
    void loadStore()
  }

  async function loadMine(): Promise<void> {
    const ask = mineAsk.next()
    const r = await communityAppsApi.myApps()
    if (!mineAsk.isLatest(ask)) return
    if (r.ok && Array.isArray(r.data)) myApps.value = r.data
    else say(failureText(r, 'Yüklenemedi'))
  }

  // ---- the open app -------------------------------------------------------------------------------

  function openDetail(a: App): void {
    detail.value = { id: a.id, app: null, versions: [], comments: [] }
    const still = () => detail.value?.id === a.id
    void communityAppsApi.get(a.id).then((r) => {
      if (r.ok && r.data && still()) detail.value!.app = r.data
    })
    void communityAppsApi.versions(a.id).then((r) => {
      if (r.ok && Array.isArray(r.data) && still()) detail.value!.versions = r.data
    })
    void communityAppsApi.comments(a.id, 1).then((r) => {
      if (!r.ok || !r.data || !still()) return
      const list = Array.isArray(r.data) ? r.data : r.data.comments
      if (Array.isArray(list)) detail.value!.comments = list
    })
  }

  async function downloadFile(f: AppFile): Promise<void> {
    const r = await startDownload(`/community-apps/files/${f.id}/download`, plainBaseName(f.fileName))
    if (r.ok) say('İndirilenler klasörüne kaydedildi')
    else say(('error' in r && r.error) || 'İndirilemedi')
  }

  /** Sends a comment (with a rating of 1 to 5, or none for 0) on the open app; true once the service has it. */
  async function sendComment(typed: string, rating: number): Promise<boolean> {
    const text = typed.trim()
    const d = detail.value
    if (!text || !d) return false
    if (!auth.isAuthenticated) {
      say('Yorum için giriş yap')
      return false
    }
    const body: { comment: string; rating?: number } = { comment: text }
    if (rating > 0) body.rating = rating
    const r = await communityAppsApi.addComment(d.id, body)
    if (!r.ok || !r.data) {
      say(failureText(r, 'Gönderilemedi'))
      return false
    }
    d.comments = [r.data, ...d.comments]
    return true
  }

  async function like(c: Comment): Promise<void> {
    if (!auth.isAuthenticated) return say('Giriş yap')
    const r = await communityAppsApi.toggleCommentLike(c.id)
    if (r.ok && r.data) {
      c.isLiked = r.data.liked === true
      c.likeCount = r.data.likeCount ?? c.likeCount
    }
  }

  // ---- create and edit ----------------------------------------------------------------------------

  function newApp(): void {
    formAsk.drop()
    form.value = { id: null, name: '', shortDescription: '', description: '', categoryId: null, repoUrl: '', websiteUrl: '' }
  }

  async function editApp(a: App): Promise<void> {
    const ask = formAsk.next()
    const r = await communityAppsApi.get(a.id)
    if (!r.ok || !r.data || !formAsk.isLatest(ask)) return
    const x = r.data
    form.value = { id: x.id, name: x.name ?? '', shortDescription: x.shortDescription ?? '', description: x.description ?? '', categoryId: x.categoryId ?? null, repoUrl: x.repoUrl ?? '', websiteUrl: x.websiteUrl ?? '' }
  }

  function closeForm(): void {
    formAsk.drop()
    form.value = null
  }

  async function saveApp(): Promise<void> {
    const f = form.value
    if (!f) return
    if (!f.name.trim()) return say('İsim gerekli')
    const body: AppBody = { name: f.name.trim(), shortDescription: f.shortDescription, description: f.description, categoryId: f.categoryId, repoUrl: f.repoUrl, websiteUrl: f.websiteUrl }
    saving.value = true
    const r = f.id !== null ? await communityAppsApi.updateApp(f.id, body) : await communityAppsApi.createApp(body)
    saving.value = false
    if (!r.ok) return say(failureText(r, 'Kaydedilemedi'))
    say(f.id !== null ? 'Güncellendi' : 'Oluşturuldu')
    form.value = null
    await loadMine()
    const created = f.id === null ? (r.data as App | undefined)?.id : undefined
    if (created !== undefined) void openManage(created)
  }

  async function deleteApp(a: App): Promise<void> {
    const r = await communityAppsApi.deleteApp(a.id)
    if (!r.ok) return say(failureText(r, 'Silinemedi'))
    myApps.value = myApps.value.filter((x) => x.id !== a.id)
    say('Silindi')
  }

  // ---- manage -------------------------------------------------------------------------------------

  async function loadVersions(): Promise<void> {
    const m = manage.value
    if (!m) return
    const ask = versionsAsk.next()
    const r = await communityAppsApi.versions(m.id)
    if (!versionsAsk.isLatest(ask)) return
    m.versions = r.ok && Array.isArray(r.data) ? r.data : []
  }

  async function openManage(id: number): Promise<void> {
    manage.value = { id, versions: [] }
    await loadVersions()
  }

  async function uploadImage(appId: number, slot: 'icon' | 'cover', file: File): Promise<void> {
    const r = slot === 'icon' ? await communityAppsApi.uploadIcon(appId, file) : await communityAppsApi.uploadCover(appId, file)
    say(r.ok ? `${slot === 'icon' ? 'İkon' : 'Kapak'} yüklendi` : failureText(r, 'Yüklenemedi'))
  }

  async function uploadMedia(appId: number, kind: 'screenshot' | 'video', file: File): Promise<void> {
    if (kind === 'video') say('Yükleniyor…')
    const r = await communityAppsApi.uploadMedia(appId, file, kind)
    say(r.ok ? (kind === 'video' ? 'Video eklendi' : 'Ekran görüntüsü eklendi') : failureText(r, 'Yüklenemedi'))
  }

  async function addVersion(): Promise<void> {
    const m = manage.value
    if (!m) return
    const version = newVersion.value.version.trim()
    if (!version) return say('Sürüm no gerekli')
    const r = await communityAppsApi.createVersion(m.id, { version, changelog: newVersion.value.changelog })
    if (!r.ok) return say(failureText(r, 'Eklenemedi'))
    newVersion.value = { version: '', changelog: '' }
    await loadVersions()
    say('Sürüm eklendi')
  }

  async function deleteVersion(v: AppVersion): Promise<void> {
    const m = manage.value
    if (!m) return
    const r = await communityAppsApi.deleteVersion(m.id, v.id)
    if (r.ok) m.versions = m.versions.filter((x) => x.id !== v.id)
  }

  /** Uploads a file to version `v`: an installer for a platform, or an archive for none. */
  async function uploadVersionFile(v: AppVersion, platform: VersionFilePlatform, file: File): Promise<void> {
    say('Yükleniyor…')
    const r = await communityAppsApi.uploadFile(v.id, file, platform ? 'installer' : 'archive', platform)
    if (!r.ok) return say(failureText(r, 'Yüklenemedi'))
    await loadVersions()
    say('Dosya yüklendi')
  }

  async function deleteVersionFile(v: AppVersion, f: AppFile): Promise<void> {
    const r = await communityAppsApi.deleteFile(f.id)
    if (r.ok) v.files = v.files.filter((x) => x.id !== f.id)
  }

  // ---- life ---------------------------------------------------------------------------------------

  function reset(): void {
    if (filterTimer) clearTimeout(filterTimer)
    filterTimer = undefined
    for (const asks of [storeAsk, mineAsk, versionsAsk, formAsk]) asks.drop()
    apps.value = []
    categories.value = []
    categoryId.value = null
    search.value = ''
    sort.value = 'newest'
    page.value = 1
    totalPages.value = 1
    loading.value = false
    listFailure.clear()
    myApps.value = []
    detail.value = null
    form.value = null
    saving.value = false
    manage.value = null
    newVersion.value = { version: '', changelog: '' }
    flash.text.value = ''
  }

  return {
    listFailure,
    flashText: flash.text,
    apps,
    categories,
    categoryId,
    search,
    sort,
    page,
    totalPages,
    loading,
    myApps,
    detail,
    form,
    saving,
    manage,
    newVersion,
    start,
    filtersChanged,
    goPage,
    loadMine,
    openDetail,
    downloadFile,
    sendComment,
    like,
    newApp,
    editApp,
    closeForm,
    saveApp,
    deleteApp,
    openManage,
    uploadImage,
    uploadMedia,
    addVersion,
    deleteVersion,
    uploadVersionFile,
    deleteVersionFile,
    reset,
  }
})
