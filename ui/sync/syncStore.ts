// The `sync` store: what the sync views show (status, devices and their roots, conflicts, activity,
// this device's mirror root) and the device chosen in the "Dosyalar" tab, with every call the page and
// its tabs make. Loads never throw: a failed load keeps or empties its value, so a view always has
// something to render. An action that says how it went answers the text to show; the views put it in
// the page's flash line.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { listen as listenNative } from '../app/native/bridge'
import { errorText } from '../app/util/errorText'
import { syncApi, type ConflictChoice, type DemoteCode, type IgnoreLists, type NewRoot, type Preview, type RetentionSettings } from './syncApi'
import type { SyncMirror } from './syncCommands'
import {
  statusView,
  type ActivityItem,
  type ConflictView,
  type DeletedItem,
  type DeviceView,
  type RootView,
  type StatusView,
  type TreeNode,
  type VersionView,
} from './syncRecords'

export const ACTIVITY_LIMIT = 30

export interface MirrorRootInfo {
  root: string
  isDefault: boolean
  defaultRoot: string
}

/** How an action went: whether it did what was asked, and the text that says so. */
export interface Outcome {
  ok: boolean
  text: string
}

export const useSyncStore = defineStore('sync', () => {
  const ready = ref(false)
  const isSetUp = ref(false)
  const status = ref<StatusView>({ state: 'idle', queued: 0 })
  const devices = ref<DeviceView[]>([])
  const rootsByDevice = ref<Record<string, RootView[]>>({})
  const conflicts = ref<ConflictView[]>([])
  const activity = ref<ActivityItem[]>([])
  const selectedDeviceId = ref<string | null>(null)
  const mirrorRoot = ref<MirrorRootInfo | null>(null)
  const deleted = ref<DeletedItem[]>([])
  let listening = false

  const thisDevice = computed(() => devices.value.find((d) => d.isThis) ?? null)
  const selectedDevice = computed(() => devices.value.find((d) => d.id === selectedDeviceId.value) ?? null)
  const selectedRoots = computed(() => (selectedDeviceId.value ? rootsByDevice.value[selectedDeviceId.value] ?? [] : []))

  async function loadRoots(id: string): Promise<void> {
    let list: RootView[] = []
    try {
      list = await syncApi.roots(id)
    } catch {
      list = []
    }
    rootsByDevice.value = { ...rootsByDevice.value, [id]: list }
  }

  async function loadConflicts(): Promise<void> {
    conflicts.value = await syncApi.conflicts().catch(() => [])
  }

  async function loadActivity(): Promise<void> {
    activity.value = await syncApi.activity(ACTIVITY_LIMIT).catch(() => [])
  }

  async function refresh(): Promise<void> {
    const [s, d, c, a] = await Promise.allSettled([
      syncApi.status(),
      syncApi.devices(),
      syncApi.conflicts(),
      syncApi.activity(ACTIVITY_LIMIT),
    ])
    if (s.status === 'fulfilled') status.value = s.value
    if (d.status === 'fulfilled') devices.value = d.value
    conflicts.value = c.status === 'fulfilled' ? c.value : []
    activity.value = a.status === 'fulfilled' ? a.value : []
    if (!selectedDeviceId.value) selectedDeviceId.value = thisDevice.value?.id ?? devices.value[0]?.id ?? null
    if (selectedDeviceId.value) await loadRoots(selectedDeviceId.value)
  }

  async function init(): Promise<void> {
    isSetUp.value = await syncApi.isSetUp().catch(() => false)
    ready.value = true
    if (isSetUp.value) await refresh()
  }

  async function select(id: string): Promise<void> {
    selectedDeviceId.value = id
    if (!rootsByDevice.value[id]) await loadRoots(id)
  }

  async function pollStatus(): Promise<void> {
    if (!isSetUp.value) return
    try {
      status.value = await syncApi.status()
    } catch {
      // The last status stays until an answer comes.
    }
  }

  function listen(): void {
    if (listening) return
    listening = true
    const quietly = (p: Promise<unknown>) => p.catch(() => {})
    quietly(listenNative('sync:status', ({ payload }) => (status.value = statusView(payload))))
    quietly(listenNative('sync:conflict', () => void loadConflicts()))
    // A pull can find a conflict settled elsewhere (another device, the web page): the list is reread.
    quietly(
      listenNative('sync:changed', () => {
        void loadActivity()
        void loadConflicts()
      }),
    )
  }

  // ---- the status bar ----

  async function setPaused(paused: boolean): Promise<void> {
    await syncApi.pause(paused)
    await pollStatus()
  }

  /** "Tekrar dene": the local folders scanned again, then the service asked for what changed. */
  async function retry(): Promise<void> {
    await syncApi.rescan()
    await syncApi.pullNow()
    await pollStatus()
  }

  // ---- mirrors and roots ----

  async function loadMirrorRoot(): Promise<void> {
    try {
      mirrorRoot.value = await syncApi.mirrorRoot()
    } catch {
      mirrorRoot.value = null
    }
  }

  /** The mirrors moved under the default root, as the page's question on a first visit offers. */
  async function moveMirrorsToDefault(to: string): Promise<string> {
    try {
      await syncApi.setMirrorRoot(null, true)
      await refresh()
      return `Aynalar taşındı: ${to}`
    } catch (e) {
      return errorText(e, 'Taşınamadı')
    }
  }

  /** A new mirror root (`null`: the default); the mirrors there move with it. */
  async function changeMirrorRoot(chosen: string | null): Promise<string> {
    try {
      const answer = await syncApi.setMirrorRoot(chosen, true)
      await loadMirrorRoot()
      const shown = typeof answer === 'string' ? answer : mirrorRoot.value?.root ?? ''
      return `Zemlor klasörü: ${shown} (mevcut aynalar taşındı, eksikler yeniden iniyor)`
    } catch (e) {
      return errorText(e, 'Değiştirilemedi')
    }
  }

  /** Another device mirrored whole, or no longer. */
  async function toggleDeviceMirror(d: DeviceView): Promise<string> {
    const on = d.mirror !== 'all'
    try {
      await syncApi.setMirror(d.id, on ? 'all' : 'off')
      await refresh()
      return on ? `${d.name} aynalanıyor → ${d.mirrorPath}` : 'Aynalama kapatıldı'
    } catch (e) {
      return errorText(e, 'Ayarlanamadı')
    }
  }

  async function updateRoot(rootId: string, change: { access?: 'rw' | 'ro'; mirrored?: boolean }): Promise<void> {
    await syncApi.updateRoot(rootId, change)
    await refresh()
  }

  async function removeRoot(rootId: string): Promise<void> {
    await syncApi.removeRoot(rootId)
    await refresh()
  }

  /** A folder of this device added to the sync; nothing to say while this device is not in the list. */
  async function addRoot(root: NewRoot): Promise<string | null> {
    const me = thisDevice.value
    if (!me) return null
    try {
      await syncApi.addRoot(me.id, root)
      await refresh()
      return 'Klasör senkrona eklendi'
    } catch (e) {
      return errorText(e, 'Eklenemedi')
    }
  }

  // ---- devices ----

  async function openDeviceFolder(id: string): Promise<string | null> {
    try {
      await syncApi.openDeviceFolder(id)
      return null
    } catch (e) {
      return errorText(e)
    }
  }

  /** The device's new name; answers the reason when the service refused it. */
  async function renameDevice(id: string, name: string): Promise<string | null> {
    try {
      await syncApi.renameDevice(id, name)
      return null
    } catch (e) {
      return errorText(e, 'Kaydedilemedi')
    }
  }

  /** Which other devices a device mirrors, as the service keeps it for that device. */
  const deviceMirrors = (id: string): Promise<SyncMirror[]> => syncApi.deviceMirrors(id)
  const setDeviceMirrors = (id: string, list: SyncMirror[]): Promise<void> => syncApi.setDeviceMirrors(id, list)

  const requestDemoteCode = (id: string): Promise<DemoteCode> => syncApi.requestDemoteCode(id)
  const demoteDevice = (id: string, code: string): Promise<void> => syncApi.demoteDevice(id, code)

  // ---- settings ----

  /** What the service keeps (versions, deleted items, the clipboard); null when it did not answer. */
  async function loadRetention(): Promise<Partial<RetentionSettings> | null> {
    return syncApi.settings().catch(() => null)
  }

  /** The ignore lists: the defaults, the account's and this device's; null when they did not come. */
  async function loadIgnoreLists(): Promise<Partial<IgnoreLists> | null> {
    return syncApi.ignore(thisDevice.value?.id ?? null).catch(() => null)
  }

  async function saveRetention(body: RetentionSettings): Promise<string> {
    try {
      await syncApi.saveSettings(body)
      return 'Ayarlar kaydedildi'
    } catch (e) {
      return errorText(e, 'Kaydedilemedi')
    }
  }

  /** The account's or this device's ignore rules; null while this device is not in the list. */
  async function saveIgnore(which: 'global' | 'device', rules: string[]): Promise<Outcome | null> {
    const me = thisDevice.value
    if (which === 'device' && !me) return null
    try {
      if (which === 'global') await syncApi.saveIgnore(rules)
      else await syncApi.saveIgnore(rules, me!.id)
      return { ok: true, text: which === 'global' ? 'Ortak kurallar kaydedildi' : 'Bu cihazın kuralları kaydedildi' }
    } catch (e) {
      return { ok: false, text: errorText(e, 'Kaydedilemedi') }
    }
  }

  // ---- the glance beside the file manager ----
  // Its own reads, apart from the page's state: a failure answers null and the panel keeps what it has.

  const glanceSetUp = (): Promise<boolean | null> => syncApi.isSetUp().catch(() => null)
  const glanceDevices = (): Promise<DeviceView[] | null> => syncApi.devices().catch(() => null)
  const glanceRoots = (deviceId: string): Promise<RootView[] | null> => syncApi.roots(deviceId).catch(() => null)

  // ---- registering this device ----

  const knownRegistration = () => syncApi.knownRegistration()
  const takeOverRegistration = (deviceId: number) => syncApi.takeOverRegistration(deviceId)
  const register = (name: string, replaceDeviceId: number | null) => syncApi.register(name, replaceDeviceId)

  // ---- the file tree and a file's versions ----

  /** One folder level of a root; empty when it did not come. */
  async function children(rootId: string, parentId: string | null, at: { deviceId: string; path: string }): Promise<TreeNode[]> {
    return syncApi.children(rootId, parentId, at).catch(() => [])
  }

  /** A node of another device's root mirrored here, or no longer; answers whether the change was made. */
  async function setNodeMirror(rootId: string, node: TreeNode): Promise<boolean> {
    try {
      await syncApi.setNodeMirror(rootId, !node.mirrored, { deviceId: node.deviceId, path: node.path })
      return true
    } catch {
      return false
    }
  }

  /** A cloud file brought down to this device; answers the reason when it could not be. */
  async function downloadNode(rootId: string, node: TreeNode): Promise<string | null> {
    try {
      await syncApi.downloadNode(rootId, node)
      return null
    } catch (e) {
      return errorText(e, 'İndirilemedi')
    }
  }

  async function versions(nodeId: string): Promise<VersionView[]> {
    return syncApi.versions(nodeId).catch(() => [])
  }

  async function versionPreview(versionId: string, contentType: string): Promise<Preview> {
    return syncApi.versionPreview(versionId, contentType).catch((): Preview => ({ kind: 'none' }))
  }

  const versionDownloadUrl = (versionId: string) => syncApi.versionDownloadUrl(versionId)

  /** An older version made the current one; a refusal is not told, the reread list shows what is. */
  async function restoreVersion(versionId: string, nodeId: string): Promise<void> {
    await syncApi.restoreVersion(versionId, nodeId).catch(() => {})
  }

  // ---- conflicts ----

  const resolveConflict = (id: string, choice: ConflictChoice): Promise<void> => syncApi.resolveConflict(id, choice)

  // ---- the trash ----

  async function loadDeleted(): Promise<void> {
    deleted.value = await syncApi.deleted().catch(() => [])
  }

  /** The trash is read afresh at each visit of its tab: nothing of an earlier visit shows meanwhile. */
  function forgetDeleted(): void {
    deleted.value = []
  }

  async function deletedVersions(nodeId: string): Promise<VersionView[]> {
    return syncApi.deletedVersions(nodeId).catch(() => [])
  }

  async function restoreDeleted(item: DeletedItem, versionId: string | null): Promise<Outcome> {
    try {
      await syncApi.restoreDeleted(item.id, versionId)
      return { ok: true, text: `${item.name} geri yüklendi` }
    } catch (e) {
      return { ok: false, text: errorText(e, 'Geri yüklenemedi') }
    }
  }

  return {
    ready,
    isSetUp,
    status,
    devices,
    rootsByDevice,
    conflicts,
    activity,
    selectedDeviceId,
    mirrorRoot,
    deleted,
    thisDevice,
    selectedDevice,
    selectedRoots,
    init,
    refresh,
    loadRoots,
    select,
    pollStatus,
    listen,
    setPaused,
    retry,
    loadMirrorRoot,
    moveMirrorsToDefault,
    changeMirrorRoot,
    toggleDeviceMirror,
    updateRoot,
    removeRoot,
    addRoot,
    openDeviceFolder,
    renameDevice,
    deviceMirrors,
    setDeviceMirrors,
    requestDemoteCode,
    demoteDevice,
    loadRetention,
    loadIgnoreLists,
    saveRetention,
    saveIgnore,
    glanceSetUp,
    glanceDevices,
    glanceRoots,
    knownRegistration,
    takeOverRegistration,
    register,
    children,
    setNodeMirror,
    downloadNode,
    versions,
    versionPreview,
    versionDownloadUrl,
    restoreVersion,
    resolveConflict,
    loadDeleted,
    forgetDeleted,
    deletedVersions,
    restoreDeleted,
  }
})
