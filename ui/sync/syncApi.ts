// The one way the sync views reach the folder sync: native commands for what only this device knows
// (configuration, status, conflicts, local paths) and the service's REST below "/sync" for what the
// service keeps (devices, tree, versions, trash, activity, settings, ignore lists, shares). Every
// answer is turned into the small view records of syncRecords.ts.
import { API_BASE, API_ORIGIN, apiClient, ready } from '../app/api/client'
import { tokenStore } from '../app/api/tokenStore'
import { useAuthStore } from '../app/auth/authStore'
import { invoke } from '../app/native/bridge'
import { shellFetch } from '../app/native/http'
import { isNativeShell } from '../app/platform'
import { getDeviceInfo } from '../app/util/deviceInfo'
import { emitWindowEvent } from '../app/util/events'
import type { ConflictInfo, SyncConfigView, SyncMirror, SyncRoot, SyncShareMirror, SyncStatus } from './syncCommands'
import {
  activityItem,
  conflictView,
  deletedItem,
  deviceView,
  FALLBACK_MIRROR_ROOT,
  fillConflict,
  relPathFor,
  rootRefusal,
  rootView,
  sortTree,
  statusView,
  treeNode,
  unionLines,
  versionView,
  WEB_CONFIG,
  type ActivityItem,
  type ConflictView,
  type DeletedItem,
  type DeviceView,
  type RootView,
  type ServiceChange,
  type ServiceDevice,
  type ServiceNode,
  type ServiceTrashItem,
  type ServiceVersion,
  type StatusView,
  type TreeNode,
  type VersionView,
} from './syncRecords'

export { API_ORIGIN }

export const NO_VERSION_TEXT = 'Sürüm bilgisi yok'
export const NODE_ID_TEXT = 'nodeId gerekli'
export const CONFLICT_GONE_TEXT = 'Çakışma sürümü bulunamadı (sunucudan yeniden yükle)'
const CACHE_MS = 10_000
const PREVIEW_CHARS = 200_000

export interface RetentionSettings {
  keepVersions: number | null
  keepDays: number | null
  trashDays: number | null
  clipboardKeepItems: number | null
  clipboardKeepDays: number | null
}

export interface IgnoreLists {
  defaults: string[]
  global: string[]
  device: string[]
}

export interface Share {
  id: number
  path: string
  kind: string
  mode: 'ro' | 'rw'
  deviceId: number
  deviceName: string
  ownerUsername?: string
  sinceVersionNo?: number
  friendUsername?: string
}

export interface Shares {
  byMe: Share[]
  withMe: Share[]
}

export interface DemoteCode {
  maskedEmail: string
  required: boolean
  method: 'totp' | 'email'
}

export type Preview = { kind: 'text'; text: string } | { kind: 'image' | 'pdf'; url: string } | { kind: 'none' }

export interface NewRoot {
  localPath: string
  name: string
  access: 'rw' | 'ro'
  excludes: string[]
}

export type ConflictChoice = 'keep-both' | 'mine' | 'theirs'

const CHOICE_ACTIONS: Record<ConflictChoice, string> = {
  'keep-both': 'keep_both',
  mine: 'make_current',
  theirs: 'take_theirs',
}

// Page-lived caches.
let devicesCache: { at: number; list: ServiceDevice[] } | null = null
const rootsCache = new Map<string, { at: number; list: SyncRoot[] }>()
let defaultRootCache: string | null = null
let platformFixed = false

export function resetSyncApiForTests(): void {
  devicesCache = null
  rootsCache.clear()
  defaultRootCache = null
  platformFixed = false
}

// ---- transport ----

async function get<T>(path: string): Promise<T> {
  const r = await apiClient.get<T>(path)
  if (!r.ok || r.data === undefined) throw new Error(r.ok ? `${path} (HTTP ${r.status})` : r.error || `${path} (HTTP ${r.status})`)
  return r.data
}

type Sender = (path: string, body?: unknown) => Promise<Awaited<ReturnType<typeof apiClient.post>>>

async function send<T>(sender: Sender, path: string, body?: unknown): Promise<T | undefined> {
  const r = await sender(path, body)
  if (!r.ok) throw new Error(r.error || `${path} (HTTP ${r.status})`)
  return r.data as T | undefined
}

const post = <T>(path: string, body?: unknown) => send<T>((p, b) => apiClient.post(p, b), path, body)
const put = <T>(path: string, body?: unknown) => send<T>((p, b) => apiClient.put(p, b), path, body)
const del = <T>(path: string) => send<T>((p) => apiClient.del(p), path)

/** PATCH goes around the API client: the shell's HTTP service inside the shell, else the page's fetch. */
async function patch<T>(path: string, body: unknown): Promise<T | undefined> {
  await ready()
  const headers: Record<string, string> = { 'Content-Type': 'application/json' }
  const token = await tokenStore.get()
  if (token) headers.Authorization = `Bearer ${token}`
  const init = { method: 'PATCH', headers, body: JSON.stringify(body) }
  const response = isNativeShell() ? await shellFetch(API_BASE + path, init) : await fetch(API_BASE + path, init)
  if (response.status < 200 || response.status > 299) throw new Error(`PATCH ${path}: ${response.status}`)
  const text = await response.text()
  return text ? (JSON.parse(text) as T) : undefined
}

// ---- engine start and stop ----

export async function syncEngineStart(): Promise<void> {
  if (!isNativeShell()) return
  const token = useAuthStore().token
  if (!token) return
  try {
    await ready()
    await invoke('sync_start', { token, api: API_ORIGIN })
  } catch (error) {
    console.warn('sync_start', error)
  }
}

export async function syncEngineStop(): Promise<void> {
  if (!isNativeShell()) return
  try {
    await invoke('sync_stop')
  } catch {
    // Nothing runs that needs stopping.
  }
}

// ---- making this device known ----

async function signedIn(): Promise<{ token: string; api: string }> {
  await ready()
  return { token: useAuthStore().token ?? '', api: API_ORIGIN }
}

/** A new identity of this device: the frame hears of it (the agent tells the hub), then the engine starts. */
async function identityChanged(): Promise<void> {
  emitWindowEvent('device:identity-changed')
  await syncEngineStart()
}

// ---- configuration and caches ----

async function config(): Promise<SyncConfigView> {
  return isNativeShell() ? invoke('sync_config') : { ...WEB_CONFIG }
}

async function defaultMirrorRoot(): Promise<string> {
  if (defaultRootCache !== null) return defaultRootCache
  let root = FALLBACK_MIRROR_ROOT
  if (isNativeShell()) {
    try {
      root = (await invoke('sync_default_mirror_root')) || FALLBACK_MIRROR_ROOT
    } catch {
      root = FALLBACK_MIRROR_ROOT
    }
  }
  defaultRootCache = root
  return root
}

async function serviceDevices(force: boolean): Promise<ServiceDevice[]> {
  if (!force && devicesCache && Date.now() - devicesCache.at < CACHE_MS) return devicesCache.list
  const list = await get<ServiceDevice[]>('/sync/devices')
  devicesCache = { at: Date.now(), list }
  return list
}

async function serviceRoots(id: string): Promise<SyncRoot[]> {
  const hit = rootsCache.get(id)
  if (hit && Date.now() - hit.at < CACHE_MS) return hit.list
  let list: SyncRoot[] = []
  try {
    list = await get<SyncRoot[]>(`/sync/devices/${id}/roots`)
  } catch {
    list = []
  }
  rootsCache.set(id, { at: Date.now(), list })
  return list
}

async function setMirrors(mirrors: SyncMirror[]): Promise<void> {
  await invoke('sync_set_mirrors', { mirrors, mirrorRoot: null })
}

const withoutEntry = (mirrors: readonly SyncMirror[], id: string, path: string) =>
  mirrors.filter((m) => !(String(m.sourceDeviceId) === id && m.sourcePath === path))

async function fixPlatform(list: ServiceDevice[], cfg: SyncConfigView): Promise<void> {
  if (platformFixed || !isNativeShell() || cfg.deviceId === null) return
  const me = list.find((d) => String(d.id) === String(cfg.deviceId))
  if (!me) return
  platformFixed = true
  try {
    const { platform } = await getDeviceInfo()
    if (platform === 'web' || platform === me.platform) return
    await patch(`/sync/devices/${me.id}`, { platform })
    me.platform = platform
    devicesCache = null
  } catch {
    // The service keeps the old platform; the icon is only cosmetic.
  }
}

async function nodeVersions(nodeId: string): Promise<ServiceVersion[]> {
  return get<ServiceVersion[]>(`/sync/nodes/${nodeId}/versions`)
}

async function pullQuietly(): Promise<void> {
  try {
    await invoke('sync_pull_now')
  } catch {
    // The next timed pull brings the change.
  }
}

// ---- the API ----

export const realSyncApi = {
  async isSetUp(): Promise<boolean> {
    return (await config()).deviceId !== null
  },

  /** The registration the service already has for this machine; null when none, outside the shell or on failure. */
  async knownRegistration(): Promise<{ id: number; name: string } | null> {
    if (!isNativeShell()) return null
    try {
      const answer = (await invoke('sync_resume', await signedIn())) as { found?: boolean; device?: { id: number; name: string } | null }
      return answer?.found && answer.device ? { id: answer.device.id, name: answer.device.name } : null
    } catch {
      return null
    }
  },

  /** Takes the service's registration `deviceId` over for this machine; rejects with the native error. */
  async takeOverRegistration(deviceId: number): Promise<void> {
    await invoke('sync_rekey', { ...(await signedIn()), deviceId })
    await identityChanged()
  },

  /** Registers this machine under `name`, in the place of `replaceDeviceId` when given; rejects with the native error. */
  async register(name: string, replaceDeviceId: number | null): Promise<void> {
    const { platform } = await getDeviceInfo()
    await invoke('sync_register', { ...(await signedIn()), name, platform, replaceDeviceId, roots: [], mirrorRoot: null })
    await identityChanged()
  },

  async status(): Promise<StatusView> {
    if (!isNativeShell()) return { state: 'offline', queued: 0 }
    return statusView(await invoke('sync_status'))
  },

  async pause(paused: boolean): Promise<void> {
    await invoke('sync_pause', { paused })
  },

  async devices(): Promise<DeviceView[]> {
    const [list, cfg, root] = await Promise.all([serviceDevices(true), config(), defaultMirrorRoot()])
    const roots = await Promise.all(list.map((d) => serviceRoots(String(d.id))))
    await fixPlatform(list, cfg)
    return list.map((d, i) => deviceView(d, cfg, roots[i]!, root))
  },

  async renameDevice(id: string, name: string): Promise<void> {
    await patch(`/sync/devices/${id}`, { name })
    devicesCache = null
  },

  async requestDemoteCode(id: string): Promise<DemoteCode> {
    const answer = (await post<{ maskedEmail?: string; required?: boolean; method?: string }>(`/sync/devices/${id}/revoke/request`)) ?? {}
    return { maskedEmail: answer.maskedEmail ?? '', required: answer.required !== false, method: answer.method === 'totp' ? 'totp' : 'email' }
  },

  async demoteDevice(id: string, code: string): Promise<void> {
    await post(`/sync/devices/${id}/revoke`, { code })
    devicesCache = null
    const cfg = await config()
    if (cfg.deviceId !== null && String(cfg.deviceId) === id) await invoke('sync_unlink')
  },

  async openDeviceFolder(id: string): Promise<void> {
    await invoke('sync_open_device_folder', { deviceId: Number(id) })
  },

  async setMirror(id: string, mode: 'all' | 'off'): Promise<void> {
    const cfg = await config()
    const mirrors = cfg.mirrors.filter((m) => String(m.sourceDeviceId) !== id)
    if (mode === 'all') mirrors.push({ sourceDeviceId: Number(id), sourcePath: '', enabled: true })
    await setMirrors(mirrors)
  },

  async deviceMirrors(id: string): Promise<SyncMirror[]> {
    return get<SyncMirror[]>(`/sync/devices/${id}/mirrors`)
  },

  async setDeviceMirrors(id: string, list: SyncMirror[]): Promise<void> {
    const cfg = await config()
    if (cfg.deviceId !== null && String(cfg.deviceId) === id) {
      await setMirrors(list)
      return
    }
    await put(`/sync/devices/${id}/mirrors`, list)
    devicesCache = null
  },

  async applyServerMirrors(list: SyncMirror[]): Promise<boolean> {
    if (!isNativeShell()) return false
    return invoke('sync_apply_mirrors', { mirrors: list })
  },

  async mirrorRoot(): Promise<{ root: string; isDefault: boolean; defaultRoot: string }> {
    const [cfg, defaultRoot] = await Promise.all([config(), defaultMirrorRoot()])
    return { root: cfg.mirrorRoot || defaultRoot, isDefault: !cfg.mirrorRoot || cfg.mirrorRoot === defaultRoot, defaultRoot }
  },

  async setMirrorRoot(root: string | null, moveExisting: boolean): Promise<unknown> {
    const answer = await invoke('sync_set_mirror_root', { root, moveExisting })
    devicesCache = null
    return answer
  },

  async roots(deviceId: string): Promise<RootView[]> {
    const [cfg, service] = await Promise.all([config(), serviceRoots(deviceId)])
    const isThis = cfg.deviceId !== null && String(cfg.deviceId) === deviceId
    const list = isThis && cfg.roots.length ? cfg.roots : service
    return list.map((r) => rootView(deviceId, r, cfg))
  },

  async addRoot(deviceId: string, root: NewRoot): Promise<RootView> {
    const cfg = await config()
    const relPath = relPathFor(root.localPath)
    const refusal = rootRefusal(cfg.roots, root.localPath, relPath)
    if (refusal) throw new Error(refusal)
    const added: SyncRoot = { localPath: root.localPath, relPath, kind: 'dir', mode: root.access, enabled: true }
    await invoke('sync_set_roots', { roots: [...cfg.roots, added] })
    rootsCache.clear()
    if (root.excludes.length) {
      const path = `/sync/ignore?deviceId=${encodeURIComponent(deviceId)}`
      try {
        const lists = await get<Partial<IgnoreLists>>(path)
        await put(path, unionLines(lists.device ?? [], root.excludes))
      } catch {
        // The folder syncs; its rules can be added in the settings.
      }
    }
    return { ...rootView(deviceId, added, cfg), enabled: true, mirrored: false, updatedAt: new Date().toISOString() }
  },

  async updateRoot(rootId: string, change: { access?: 'rw' | 'ro'; enabled?: boolean; mirrored?: boolean }): Promise<void> {
    const at = rootId.indexOf(':')
    const deviceId = rootId.slice(0, at)
    const relPath = rootId.slice(at + 1)
    const cfg = await config()
    const isThis = cfg.deviceId !== null && String(cfg.deviceId) === deviceId
    if (isThis) {
      if (change.access === undefined && change.enabled === undefined) return
      const roots = cfg.roots.map((r) =>
        r.relPath === relPath ? { ...r, mode: change.access ?? r.mode, enabled: change.enabled ?? r.enabled } : r,
      )
      await invoke('sync_set_roots', { roots })
      return
    }
    if (change.mirrored === undefined) return
    const mirrors = withoutEntry(cfg.mirrors, deviceId, relPath)
    if (change.mirrored) mirrors.push({ sourceDeviceId: Number(deviceId), sourcePath: relPath, enabled: true })
    await setMirrors(mirrors)
  },

  async removeRoot(rootId: string): Promise<void> {
    const relPath = rootId.slice(rootId.indexOf(':') + 1)
    const cfg = await config()
    await invoke('sync_set_roots', { roots: cfg.roots.filter((r) => r.relPath !== relPath) })
  },

  async children(rootId: string, parentId: string | null, at: { deviceId: string; path: string }): Promise<TreeNode[]> {
    const [cfg, nodes] = await Promise.all([
      config(),
      get<ServiceNode[]>(
        `/sync/nodes?deviceId=${encodeURIComponent(at.deviceId)}&path=${encodeURIComponent(at.path)}&includeDeleted=false`,
      ),
    ])
    const shell = isNativeShell()
    const views = await Promise.all(
      nodes.map(async (n) => {
        let local: string | null = null
        if (shell && n.kind !== 'dir') {
          try {
            local = await invoke('sync_local_path', { deviceId: Number(n.deviceId ?? at.deviceId), path: n.path ?? '' })
          } catch {
            local = null
          }
        }
        return treeNode({ deviceId: at.deviceId, ...n }, rootId, parentId, local, cfg)
      }),
    )
    return sortTree(views)
  },

  async setNodeMirror(_rootId: string, on: boolean, at: { deviceId: string; path: string }): Promise<void> {
    const cfg = await config()
    const mirrors = withoutEntry(cfg.mirrors, at.deviceId, at.path)
    if (on) mirrors.push({ sourceDeviceId: Number(at.deviceId), sourcePath: at.path, enabled: true })
    await setMirrors(mirrors)
  },

  async downloadNode(_rootId: string, node: Pick<TreeNode, 'deviceId' | 'path' | 'versionId' | 'hash'>): Promise<string> {
    if (!node.versionId || !node.hash) throw new Error(NO_VERSION_TEXT)
    return invoke('sync_download', { deviceId: Number(node.deviceId), path: node.path, versionId: node.versionId, hash: node.hash })
  },

  async versions(nodeId: string): Promise<VersionView[]> {
    return (await nodeVersions(nodeId)).map(versionView)
  },

  async versionPreview(versionId: string, contentType: string): Promise<Preview> {
    const isText = contentType.startsWith('text/') || contentType.includes('json') || contentType.includes('xml')
    const isImage = contentType.startsWith('image/')
    const isPdf = contentType === 'application/pdf'
    if (!isText && !isImage && !isPdf) return { kind: 'none' }
    const r = await apiClient.getBlob(`/sync/versions/${versionId}/download?inline=true`)
    if (!r.ok) return { kind: 'none' }
    if (isText) return { kind: 'text', text: (await r.blob.text()).slice(0, PREVIEW_CHARS) }
    // The blob's own type is whatever the service said; a preview only ever shows the type the name asks
    // for, so a page named ".pdf" stays a document for the viewer and never becomes HTML.
    const typed = new Blob([r.blob], { type: isPdf ? 'application/pdf' : contentType })
    return { kind: isPdf ? 'pdf' : 'image', url: URL.createObjectURL(typed) }
  },

  versionDownloadUrl(versionId: string): string {
    return `/sync/versions/${versionId}/download`
  },

  async restoreVersion(versionId: string, nodeId: string): Promise<void> {
    if (!nodeId) throw new Error(NODE_ID_TEXT)
    await post(`/sync/nodes/${nodeId}/revert`, { versionId: Number(versionId) })
    await pullQuietly()
  },

  async conflicts(): Promise<ConflictView[]> {
    if (!isNativeShell()) return []
    const list = await invoke('sync_conflicts')
    try {
      await serviceDevices(false)
    } catch {
      // Names fall back to the defaults.
    }
    const cfg = await config()
    return Promise.all(
      list.map(async (c) => {
        const view = conflictView(c, cfg)
        try {
          fillConflict(view, c, await nodeVersions(String(c.nodeId)))
        } catch {
          // Both sides keep their defaults.
        }
        return view
      }),
    )
  },

  async resolveConflict(id: string, choice: ConflictChoice): Promise<void> {
    const action = CHOICE_ACTIONS[choice]
    const list: ConflictInfo[] = await invoke('sync_conflicts')
    const found = list.find((c) => (c.versionId ? String(c.versionId) : String(c.nodeId)) === id)
    if (!found || !found.versionId) throw new Error(CONFLICT_GONE_TEXT)
    await post(`/sync/versions/${found.versionId}/resolve`, { action })
    await invoke('sync_conflict_done', { nodeId: found.nodeId })
    await pullQuietly()
  },

  async deleted(): Promise<DeletedItem[]> {
    const [items, devices] = await Promise.all([get<ServiceTrashItem[]>('/sync/trash'), serviceDevices(false).catch(() => [])])
    return items.map((t) => deletedItem(t, devices))
  },

  async deletedVersions(nodeId: string): Promise<VersionView[]> {
    return (await realSyncApi.versions(nodeId)).filter((v) => !v.isDelete)
  },

  async restoreDeleted(nodeId: string, versionId?: string | null): Promise<void> {
    await post(`/sync/nodes/${nodeId}/restore`, versionId ? { versionId: Number(versionId) } : {})
    await pullQuietly()
  },

  async activity(limit = 50): Promise<ActivityItem[]> {
    const [devices, answer] = await Promise.all([
      serviceDevices(false).catch(() => []),
      get<ServiceChange[] | { changes: ServiceChange[] }>(`/sync/activity?limit=${limit}`),
    ])
    const list = Array.isArray(answer) ? answer : answer.changes ?? []
    return list.map((c) => activityItem(c, devices))
  },

  settings: () => get<Partial<RetentionSettings>>('/sync/settings'),
  saveSettings: (settings: RetentionSettings) => put('/sync/settings', settings),

  ignore: (deviceId?: string | null) =>
    get<Partial<IgnoreLists>>(deviceId ? `/sync/ignore?deviceId=${encodeURIComponent(deviceId)}` : '/sync/ignore'),
  saveIgnore: (lines: string[], deviceId?: string | null) =>
    put(deviceId ? `/sync/ignore?deviceId=${encodeURIComponent(deviceId)}` : '/sync/ignore', lines),

  async shares(): Promise<Shares> {
    const answer = await get<Partial<Shares>>('/sync/shares')
    return { byMe: answer.byMe ?? [], withMe: answer.withMe ?? [] }
  },
  /** This device's marks of the shares it mirrors (the shell's configuration). */
  async shareMirrors(): Promise<SyncShareMirror[]> {
    return (await invoke('sync_config')).shareMirrors ?? []
  },
  async setShareMirrors(list: SyncShareMirror[]): Promise<void> {
    await invoke('sync_set_share_mirrors', { mirrors: list })
  },
  createShare: (nodeId: number, friendUserId: number, mode: 'ro' | 'rw') => post('/sync/shares', { nodeId, friendUserId, mode }),
  updateShare: (id: number, mode: 'ro' | 'rw') => patch(`/sync/shares/${id}`, { mode }),
  removeShare: (id: number) => del(`/sync/shares/${id}`),

  async pullNow(): Promise<void> {
    await pullQuietly()
  },

  async rescan(): Promise<void> {
    try {
      await invoke('sync_rescan', {})
    } catch {
      // The next full scan finds the changes.
    }
  },

  async unlink(): Promise<void> {
    await invoke('sync_unlink')
  },
}

export type SyncApi = typeof realSyncApi
export const syncApi: SyncApi = realSyncApi

export type { StatusView, SyncStatus }
