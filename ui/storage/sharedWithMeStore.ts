// The `sharedWithMe` store: the calls of "Benimle Paylaşılanlar" and what they give (the shares with
// those the user hid, the level shown: people, one person's shares or the inside of a folder share, the
// folders of the tree) and the short text that says how an action went. The page renders this state and
// calls the actions; it keeps only what belongs to its elements (the menu, the preview and the other
// dialogs, the opened tree rows, the file input). The state lives as long as the page: `reset` runs
// when it goes.
//
// The shares and a folder's entries keep the answer of their latest request: the share's root asked,
// then one of its folders, with the root answering last, would otherwise show the root under the
// folder's crumbs.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { startDownload } from '../app/downloads/downloadManager'
import { useFlash } from '../app/util/flash'
import { latestAsk } from '../app/util/latestAsk'
import { useLoadFailure } from '../app/util/loadFailure'
import type { ShareCrumb } from './SharedTreeNode.vue'
import { foldersFirst } from './sizeText'
import { friendShareApi, type IncomingShare, type ShareFolder, type StorageItem } from './storageApi'

export const FLASH_MS = 2200

export interface OwnerGroup {
  ownerId: number
  ownerUsername: string
  shares: IncomingShare[]
}

export const useSharedWithMeStore = defineStore('sharedWithMe', () => {
  const flash = useFlash(FLASH_MS)
  const say = (text: string) => flash.show(text)

  const all = ref<IncomingShare[]>([])
  const hidden = ref<Set<number>>(new Set())
  const showHidden = ref(false)
  const ownerId = ref<number | null>(null)
  const browsed = ref<IncomingShare | null>(null)
  const subId = ref<number | null>(null)
  const crumbs = ref<ShareCrumb[]>([])
  const entries = ref<StorageItem[]>([])
  const shareFolders = ref<Record<number, ShareFolder[]>>({})
  const loading = ref(false)

  const mode = computed(() => (browsed.value ? 'browse' : ownerId.value !== null ? 'person' : 'people'))
  const visible = computed(() => (showHidden.value ? all.value : all.value.filter((s) => !hidden.value.has(s.id))))
  const groups = computed<OwnerGroup[]>(() => {
    const byOwner = new Map<number, OwnerGroup>()
    for (const share of visible.value) {
      let group = byOwner.get(share.ownerId)
      if (!group) byOwner.set(share.ownerId, (group = { ownerId: share.ownerId, ownerUsername: share.ownerUsername, shares: [] }))
      group.shares.push(share)
    }
    const collator = new Intl.Collator('tr')
    return [...byOwner.values()].sort((a, b) => collator.compare(a.ownerUsername, b.ownerUsername))
  })
  const selectedGroup = computed(() => groups.value.find((g) => g.ownerId === ownerId.value) ?? null)
  const personShares = computed(() => foldersFirst(selectedGroup.value?.shares ?? [], (s) => s.itemType, (s) => s.itemName))
  const browseEntries = computed(() => foldersFirst(entries.value, (i) => i.type, (i) => i.name))
  const canAdd = computed(() => browsed.value?.canAdd === true)
  const activeKey = computed(() => (browsed.value ? `${browsed.value.id}:${subId.value === null ? 'null' : subId.value}` : ''))

  // ---- loading ------------------------------------------------------------------------------------

  const shareAsks = latestAsk()
  const contentAsks = latestAsk()

  // The shares or a folder's contents that did not come are said (with a retry) in place of the empty texts.
  const listFailure = useLoadFailure(() => (browsed.value ? loadContents() : loadShares()))

  async function loadShares(): Promise<void> {
    const ticket = shareAsks.next()
    loading.value = true
    const [withHidden, without] = await Promise.all([friendShareApi.sharedWithMe(true), friendShareApi.sharedWithMe(false)])
    if (!shareAsks.isLatest(ticket)) return
    loading.value = false
    if (!listFailure.note(withHidden)) return
    all.value = withHidden.data?.shares ?? []
    const shown = new Set((without.ok ? (without.data?.shares ?? []) : []).map((s) => s.id))
    // Only when both answered can the difference be read as "hidden".
    hidden.value = without.ok ? new Set(all.value.filter((s) => !shown.has(s.id)).map((s) => s.id)) : new Set()
  }

  async function loadContents(): Promise<void> {
    const share = browsed.value
    if (!share) return
    const ticket = contentAsks.next()
    loading.value = true
    const result = await friendShareApi.shareContents(share.id, subId.value)
    if (!contentAsks.isLatest(ticket)) return
    loading.value = false
    if (browsed.value !== share) return
    entries.value = listFailure.note(result) ? (result.data?.items ?? []) : []
  }

  /** The folders of the group's folder shares that the tree has not had yet. */
  async function loadShareFolders(group: OwnerGroup): Promise<void> {
    const missing = group.shares.filter((s) => s.itemType === 'folder' && !(s.id in shareFolders.value))
    await Promise.all(
      missing.map(async (s) => {
        const result = await friendShareApi.shareFolders(s.id)
        shareFolders.value = { ...shareFolders.value, [s.id]: result.ok ? (result.data?.folders ?? []) : [] }
      }),
    )
  }

  // ---- moving between the levels ------------------------------------------------------------------

  function toPeople(): void {
    ownerId.value = null
    browsed.value = null
    subId.value = null
    entries.value = []
  }

  function selectOwner(id: number): void {
    ownerId.value = id
    browsed.value = null
    subId.value = null
    entries.value = []
  }

  /** Shows the share's owner, and the inside of a folder share (a file share the page previews). */
  function openShare(share: IncomingShare): void {
    ownerId.value = share.ownerId
    if (share.itemType === 'file') return
    browsed.value = share
    subId.value = null
    crumbs.value = [{ id: null, name: share.itemName }]
    void loadContents()
  }

  function openFolder(item: StorageItem): void {
    subId.value = item.id
    crumbs.value = [...crumbs.value, { id: item.id, name: item.name }]
    void loadContents()
  }

  function navigateTree(share: IncomingShare, id: number | null, path: ShareCrumb[]): void {
    ownerId.value = share.ownerId
    browsed.value = share
    subId.value = id
    crumbs.value = path
    void loadContents()
  }

  function toCrumb(index: number): void {
    crumbs.value = crumbs.value.slice(0, index + 1)
    subId.value = crumbs.value[index]?.id ?? null
    void loadContents()
  }

  // ---- actions ------------------------------------------------------------------------------------

  async function download(fileId: string | undefined, name: string): Promise<void> {
    if (!fileId) return
    say('İndiriliyor…')
    const outcome = await startDownload('/storage/download/' + fileId, name)
    if (!outcome.ok && !('canceled' in outcome && outcome.canceled)) say(('error' in outcome && outcome.error) || 'İndirilemedi')
  }

  async function setHidden(share: IncomingShare, hide: boolean): Promise<void> {
    const result = hide ? await friendShareApi.hide(share.id) : await friendShareApi.unhide(share.id)
    if (result.ok) {
      say(hide ? 'Gizlendi' : 'Geri getirildi')
      await loadShares()
    } else say(hide ? 'Gizlenemedi' : 'Geri getirilemedi')
  }

  /** Deletes an entry inside `share`, the folder share open when the user asked. */
  async function remove(share: IncomingShare, item: StorageItem): Promise<void> {
    const result = item.type === 'folder' ? await friendShareApi.deleteFolderInShare(share.id, item.id) : await friendShareApi.deleteFileInShare(share.id, item.id)
    if (result.ok) {
      say('Silindi')
      await loadContents()
    } else say('Silinemedi')
  }

  async function createFolder(name: string): Promise<void> {
    const share = browsed.value
    if (!share) return
    const result = await friendShareApi.createFolderInShare(share.id, name, subId.value)
    if (result.ok) {
      say('Klasör oluşturuldu')
      await loadContents()
    } else say('Oluşturulamadı')
  }

  /** Uploads the files one after another into the open folder of the open share. */
  async function upload(files: File[]): Promise<void> {
    const share = browsed.value
    if (!share) return
    const folder = subId.value
    say('Yükleniyor…')
    let failed = 0
    for (const file of files) {
      const result = await friendShareApi.uploadToShare(share.id, file, folder)
      if (!result.ok) failed++
    }
    // Say how many did not make it: a plain "Yüklendi" would hide a partial failure.
    say(failed === 0 ? 'Yüklendi' : `${failed} dosya yüklenemedi`)
    await loadContents()
  }

  // ---- life ---------------------------------------------------------------------------------------

  function reset(): void {
    shareAsks.drop()
    contentAsks.drop()
    all.value = []
    hidden.value = new Set()
    showHidden.value = false
    toPeople()
    crumbs.value = []
    shareFolders.value = {}
    loading.value = false
    listFailure.clear()
    flash.text.value = ''
  }

  return {
    listFailure,
    flashText: flash.text,
    all,
    hidden,
    showHidden,
    ownerId,
    browsed,
    subId,
    crumbs,
    entries,
    shareFolders,
    loading,
    mode,
    groups,
    selectedGroup,
    personShares,
    browseEntries,
    canAdd,
    activeKey,
    loadShares,
    loadShareFolders,
    toPeople,
    selectOwner,
    openShare,
    openFolder,
    navigateTree,
    toCrumb,
    download,
    setHidden,
    remove,
    createFolder,
    upload,
    reset,
  }
})
