// The `storage` store: the calls of "Dosyalarım" and what they give (the open folder's entries and path,
// the folder tree, the quota, the trash) and the short text that says how an action went. The page
// renders this state and calls the actions; it keeps only what belongs to its elements (the menu, the
// open dialogs, the file input, the drop highlight). A listing that fails to load is said in place of the
// listing (with a retry), never shown as an empty folder; user actions report in the flash line. The state lives as long as the page: `reset` runs when it goes.
//
// Each list keeps the answer of its latest request: a refresh that answers after a later one (two quick
// actions, an upload finishing meanwhile) would otherwise put back what the later one had replaced.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { downloadFolder as startFolderDownload, startDownload } from '../app/downloads/downloadManager'
import { useFlash } from '../app/util/flash'
import { latestAsk } from '../app/util/latestAsk'
import { useLoadFailure } from '../app/util/loadFailure'
import { holdDraft, settleDraft, takeDraft } from '../app/auth/keptDrafts'
import { foldersFirst, tileSize } from './sizeText'
import {
  entrySize,
  friendShareApi,
  storageApi,
  UNLIMITED_BYTES,
  type FriendShareRequest,
  type ShareAccessEntry,
  type SharePermissions,
  type Crumb,
  type StorageFolder,
  type StorageItem,
  type StorageQuota,
  type TrashEntry,
} from './storageApi'
import { useStorageUploadsStore, type StorageUploadedDetail } from './storageUploadsStore'
import { mapApiError } from '../app/api/errors'

export const FLASH_MS = 2200
const FOLDER_DRAFT = 'storage:new-folder'

/** A new folder's name as it is kept across a lost sign-in. */
export interface KeptFolder {
  parentId: number | null
  name: string
}

/** The `folder` and `file` of a link into the page, as the query gives them. */
export interface StorageLink {
  folder: string | null
  file: string | null
}

/** What a folder, or the whole storage, holds. */
export interface ContentsSummary {
  folders: number
  files: number
  size: number
}

type Answer = { ok: boolean; status?: number; error?: string; data?: unknown }

function failText(result: Answer, fallback: string): string {
  if (!result.ok) return mapApiError(result, fallback)
  return (result.data as { error?: string } | undefined)?.error || fallback
}
// An answer counts as done when the request succeeded and the service did not say otherwise.
const succeeded = (result: Answer) => result.ok && (result.data as { success?: boolean } | undefined)?.success !== false

export const useStorageStore = defineStore('storage', () => {
  const flash = useFlash(FLASH_MS)
  const say = (text: string) => flash.show(text)
  const uploads = useStorageUploadsStore()

  const currentId = ref<number | null>(null)
  const items = ref<StorageItem[]>([])
  const breadcrumb = ref<Crumb[]>([])
  const folders = ref<StorageFolder[]>([])
  const quota = ref<StorageQuota | null>(null)
  const trashMode = ref(false)
  const trash = ref<TrashEntry[]>([])
  const trashLoading = ref(false)
  const loading = ref(false)
  let started = false

  const sorted = computed(() => foldersFirst(items.value, (i) => i.type, (i) => i.name))
  const crumbs = computed<{ id: number | null; name: string }[]>(() => [{ id: null, name: 'Ana Klasör' }, ...breadcrumb.value])
  const quotaPercent = computed(() => Math.min(100, Math.max(0, quota.value?.usedPercentage ?? 0)))
  const quotaText = computed(() => {
    const q = quota.value
    if (!q) return ''
    const total = q.totalBytes >= UNLIMITED_BYTES ? 'Sınırsız' : tileSize(q.totalBytes) || '0 B'
    return `${tileSize(q.usedBytes) || '0 B'} / ${total}`
  })

  // ---- loading ------------------------------------------------------------------------------------

  const listingAsks = latestAsk()
  const treeAsks = latestAsk()
  const quotaAsks = latestAsk()
  const trashAsks = latestAsk()
  const listingFailure = useLoadFailure(() => loadListing())
  const trashFailure = useLoadFailure(() => loadTrash())

  async function loadListing(): Promise<void> {
    const ticket = listingAsks.next()
    loading.value = true
    const result = await storageApi.items(currentId.value)
    if (!listingAsks.isLatest(ticket)) return
    loading.value = false
    if (!listingFailure.note(result)) return
    items.value = result.data?.items ?? []
    breadcrumb.value = result.data?.breadcrumb ?? []
  }

  async function loadTree(): Promise<void> {
    const ticket = treeAsks.next()
    const result = await storageApi.allFolders()
    if (treeAsks.isLatest(ticket) && result.ok && Array.isArray(result.data)) folders.value = result.data
  }

  async function loadQuota(): Promise<void> {
    const ticket = quotaAsks.next()
    const result = await storageApi.quota()
    if (quotaAsks.isLatest(ticket) && result.ok && result.data) quota.value = result.data
  }

  async function loadTrash(): Promise<void> {
    const ticket = trashAsks.next()
    trashLoading.value = true
    const result = await storageApi.trashItems()
    if (!trashAsks.isLatest(ticket)) return
    trashLoading.value = false
    if (trashFailure.note(result)) trash.value = result.data?.items ?? []
  }

  const refresh = () => Promise.all([loadListing(), loadTree(), loadQuota()])

  function openFolder(id: number | null): void {
    trashMode.value = false
    currentId.value = id
    void loadListing()
  }

  // ---- links into the page ------------------------------------------------------------------------

  const hasLink = (link: StorageLink | null): link is StorageLink => link !== null && (link.folder !== null || link.file !== null)

  /** Opens the folder the link names (else the root); answers the linked file when that folder lists it. */
  async function openLink(link: StorageLink): Promise<StorageItem | null> {
    const n = link.folder !== null && link.folder.trim() !== '' ? Number(link.folder) : NaN
    trashMode.value = false
    currentId.value = Number.isFinite(n) ? n : null
    await loadListing()
    const file = link.file
    if (!file) return null
    return items.value.find((i) => i.fileId !== undefined && String(i.fileId) === file) ?? null
  }

  /** The page's first load, once: the link's folder, or the root. Answers the linked file to preview. */
  async function start(link: StorageLink | null): Promise<StorageItem | null> {
    if (started) return null
    started = true
    if (!hasLink(link)) {
      await refresh()
      return null
    }
    const [linked] = await Promise.all([openLink(link), loadTree(), loadQuota()])
    return linked
  }

  /** A link followed while the page is open; nothing before the first load or without a link. */
  function followLink(link: StorageLink | null): Promise<StorageItem | null> {
    return started && hasLink(link) ? openLink(link) : Promise.resolve(null)
  }

  /** An upload of the queue ended: the open folder reloads when it went there; failures are said. */
  function uploaded(d: StorageUploadedDetail): void {
    if ((d.folderId ?? null) === currentId.value) {
      void loadListing()
      void loadQuota()
    }
    if (d.cancelled) say(`${d.name}: yükleme iptal edildi`)
    else if (!d.ok) say(`${d.name} yüklenemedi`)
  }

  // ---- actions ------------------------------------------------------------------------------------

  async function download(item: StorageItem): Promise<void> {
    if (!item.fileId) return
    const outcome = await startDownload('/storage/download/' + item.fileId, item.name)
    if (!outcome.ok && !('canceled' in outcome && outcome.canceled)) say('İndirilemedi')
  }

  function downloadFolder(item: StorageItem): void {
    void startFolderDownload(item.id, item.name)
    say('Klasör indiriliyor…')
  }

  async function remove(item: StorageItem): Promise<void> {
    const result = item.type === 'folder' ? await storageApi.deleteFolder(item.id) : await storageApi.deleteFile(String(item.fileId))
    if (succeeded(result)) {
      say('Silindi')
      await refresh()
    } else say(failText(result, 'Silinemedi'))
  }

  async function rename(item: StorageItem, name: string): Promise<void> {
    const result = item.type === 'folder' ? await storageApi.renameFolder(item.id, name) : await storageApi.renameFile(String(item.fileId), name)
    if (succeeded(result)) {
      say('Yeniden adlandırıldı')
      await refresh()
    } else say(failText(result, 'Başarısız'))
  }

  /** Makes a folder in the open one; false when it was not made (the name is then the user's to try again). */
  async function createFolder(name: string): Promise<boolean> {
    const parentId = currentId.value
    // Held while on its way: a lost sign-in keeps the name for the next one.
    holdDraft(FOLDER_DRAFT, { parentId, name } satisfies KeptFolder)
    const result = await storageApi.createFolder(name, parentId)
    settleDraft(FOLDER_DRAFT)
    if (succeeded(result)) {
      say('Klasör oluşturuldu')
      await refresh()
      return true
    }
    say(failText(result, 'Oluşturulamadı'))
    return false
  }

  /** The new folder whose making a lost sign-in interrupted: its parent is opened, its name given back. */
  function keptFolder(): KeptFolder | undefined {
    const kept = takeDraft<KeptFolder>(FOLDER_DRAFT)
    if (kept && kept.parentId !== currentId.value) openFolder(kept.parentId)
    return kept
  }

  /** Queues the files for upload into the open folder. */
  function queue(files: File[]): void {
    if (files.length === 0) return
    uploads.enqueue(files, currentId.value)
    say(`${files.length} dosya kuyruğa alındı`)
  }

  // ---- trash --------------------------------------------------------------------------------------

  function toggleTrash(): void {
    trashMode.value = !trashMode.value
    if (trashMode.value) void loadTrash()
  }

  async function restore(entry: TrashEntry): Promise<void> {
    const result = await storageApi.restore(entry.type, entry.id)
    if (succeeded(result)) {
      say('Geri yüklendi')
      await Promise.all([loadTrash(), loadTree(), loadQuota()])
    } else say(failText(result, 'Geri yüklenemedi'))
  }

  async function purge(entry: TrashEntry): Promise<void> {
    const result = await storageApi.purge(entry.type, entry.id)
    if (succeeded(result)) {
      say('Kalıcı olarak silindi')
      await Promise.all([loadTrash(), loadQuota()])
    } else say(failText(result, 'Silinemedi'))
  }

  // ---- life ---------------------------------------------------------------------------------------

  // ---- who an entry is shared with (the access dialog) ------------------------------------------------

  const accessEntries = ref<ShareAccessEntry[]>([])
  const accessLoading = ref(false)
  const accessAsks = latestAsk()

  /** The friends an entry is shared with; none for no entry or a failed list. */
  async function loadAccess(entry: { type: 'file' | 'folder'; id: number } | null): Promise<void> {
    const mine = accessAsks.next()
    accessEntries.value = []
    accessLoading.value = false
    if (!entry) return
    accessLoading.value = true
    const result = await friendShareApi.accessList(entry.type, entry.id)
    if (!accessAsks.isLatest(mine)) return
    accessLoading.value = false
    accessEntries.value = result.ok ? (result.data?.accessList ?? []) : []
  }

  /** Changes one permission of a friend's access; the row shows it at once and takes it back when refused. */
  async function changeAccess(row: ShareAccessEntry, key: keyof SharePermissions, value: boolean): Promise<string> {
    const before = row[key]
    row[key] = value
    const result = await friendShareApi.updatePermissions(row.shareId, row)
    if (result.ok) return 'İzin güncellendi'
    // The service kept the old permission: show what holds.
    row[key] = before
    return 'Güncellenemedi'
  }

  async function revokeAccess(row: ShareAccessEntry): Promise<string> {
    const result = await friendShareApi.revoke(row.shareId)
    if (!result.ok) return 'Kaldırılamadı'
    accessEntries.value = accessEntries.value.filter((e) => e.shareId !== row.shareId)
    return 'Erişim kaldırıldı'
  }

  function reset(): void {
    for (const asks of [listingAsks, treeAsks, quotaAsks, trashAsks, accessAsks]) asks.drop()
    accessEntries.value = []
    accessLoading.value = false
    started = false
    currentId.value = null
    items.value = []
    breadcrumb.value = []
    folders.value = []
    quota.value = null
    trashMode.value = false
    trash.value = []
    trashLoading.value = false
    loading.value = false
    listingFailure.clear()
    trashFailure.clear()
    flash.text.value = ''
  }

  // ---- the page's dialogs ---------------------------------------------------------------------------

  /** The friends to share an entry with and the ids of those who already have it (each empty when its ask fails). */
  async function shareCandidates(item: { type: 'file' | 'folder'; id: number }) {
    const [list, have] = await Promise.all([friendShareApi.friends(), friendShareApi.alreadyShared(item.type, item.id)])
    return {
      friends: list.ok ? (list.data?.friends ?? []) : [],
      already: have.ok ? (have.data?.sharedFriendIds ?? []) : [],
    }
  }

  const shareWithFriends = (request: FriendShareRequest) => friendShareApi.create(request)

  const createShareLink = (itemId: number, options: Parameters<typeof storageApi.createShare>[1]) =>
    storageApi.createShare(itemId, options)

  /** A folder's contents, counted by walking it one folder after another (a folder that fails to list counts empty). */
  async function folderSummary(folderId: number): Promise<ContentsSummary> {
    const total: ContentsSummary = { folders: 0, files: 0, size: 0 }
    const result = await storageApi.items(folderId)
    const entries: StorageItem[] = result.ok ? (result.data?.items ?? []) : []
    for (const entry of entries) {
      if (entry.type === 'folder') {
        total.folders += 1
        const inner = await folderSummary(entry.id)
        total.folders += inner.folders
        total.files += inner.files
        total.size += inner.size
      } else {
        total.files += 1
        total.size += entrySize(entry)
      }
    }
    return total
  }

  /** The whole storage's counts, as the quota tells them; null when it does not answer. */
  async function storageSummary(): Promise<ContentsSummary | null> {
    const result = await storageApi.quota()
    return result.ok && result.data ? { folders: result.data.folderCount, files: result.data.fileCount, size: result.data.usedBytes } : null
  }

  return {
    shareCandidates,
    shareWithFriends,
    createShareLink,
    folderSummary,
    storageSummary,
    accessEntries,
    accessLoading,
    loadAccess,
    changeAccess,
    revokeAccess,
    flashText: flash.text,
    say,
    currentId,
    items,
    breadcrumb,
    folders,
    quota,
    trashMode,
    trash,
    trashLoading,
    loading,
    listingFailure,
    trashFailure,
    sorted,
    crumbs,
    quotaPercent,
    quotaText,
    start,
    followLink,
    openFolder,
    uploaded,
    download,
    downloadFolder,
    remove,
    rename,
    createFolder,
    keptFolder,
    queue,
    toggleTrash,
    restore,
    purge,
    reset,
  }
})
