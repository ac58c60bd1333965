// The small records the sync views render, and the pure rules that make them from the native
// configuration and the service's answers. Kept apart from the API module so the rules can be tested
// without any transport.
import type { ConflictInfo, SyncConfigView, SyncMirror, SyncRoot, SyncStatus, SyncTransfer } from './syncCommands'

export type SyncStateName = SyncStatus['state']
export type DevicePlatformName = 'windows' | 'linux' | 'macos' | 'android' | 'ios' | 'unknown'

export interface StatusView {
  state: SyncStateName
  queued: number
  transferring?: SyncTransfer | null
  lastSyncAt?: string | null
  error?: string
}

export interface DeviceView {
  id: string
  name: string
  slug: string | null
  platform: DevicePlatformName
  isThis: boolean
  online: boolean
  lastSeenAt: string | null
  role: 'view' | 'replace' | 'new'
  rootCount: number
  mirror: 'off' | 'all' | 'partial'
  mirrorPath: string | null
  status: string | null
}

export interface RootView {
  id: string
  deviceId: string
  name: string
  relPath: string
  kind: string
  localPath: string
  access: string
  enabled: boolean
  excludes: string[]
  fileCount: number
  size: number
  updatedAt: string
  mirrored: boolean
}

export type NodeState = 'synced' | 'cloud' | 'local' | 'pending' | 'conflict' | 'error'

export interface TreeNode {
  id: string
  rootId: string
  parentId: string | null
  deviceId: string
  path: string
  hash: string | null
  versionId: number | null
  name: string
  type: 'folder' | 'file'
  size: number
  contentType: string
  mtime: string | null
  version: number
  state: NodeState
  mirrored?: boolean
  editedBy?: string
}

export interface VersionView {
  id: string
  nodeId: string
  version: number
  size: number
  hash: string | null
  createdAt: string | null
  device: string
  user: string
  note: string | null
  isCurrent?: boolean
  isDelete: boolean
  isConflict: boolean
}

export interface ConflictSide {
  device: string
  mtime: string
  size: number
  version: number
}

export interface ConflictView {
  id: string
  node: TreeNode
  mine: ConflictSide
  theirs: ConflictSide & { user: string }
}

export interface DeletedItem {
  id: string
  name: string
  type: 'folder' | 'file'
  path: string
  deletedAt: string | null
  deletedBy: { device: string; user: string }
  versions: number
  size: number
}

export type ActivityOp = 'add' | 'modify' | 'delete' | 'move' | 'restore' | 'conflict'

export interface ActivityItem {
  id: string
  at: string | null
  device: string
  user: string
  op: ActivityOp
  path: string
}

/** The service's records as the views read them; every field may be missing. */
export interface ServiceDevice {
  id: number | string
  name?: string | null
  slug?: string | null
  platform?: string | null
  lastSeenAt?: string | null
  status?: string | null
  replacedDeviceId?: number | null
}

export interface ServiceNode {
  id: number | string
  deviceId?: number | string
  path?: string
  name?: string | null
  kind?: string
  size?: number | null
  hash?: string | null
  versionId?: number | null
  versionNo?: number | null
  mtime?: string | null
  updatedAt?: string | null
  hasConflict?: boolean
  isDeleted?: boolean
}

export interface ServiceVersion {
  id: number | string
  nodeId?: number | string
  versionNo?: number | null
  size?: number | null
  hash?: string | null
  createdAt?: string | null
  authorDeviceName?: string | null
  authorUsername?: string | null
  note?: string | null
  isCurrent?: boolean
  isDelete?: boolean
  isConflict?: boolean
}

export interface ServiceTrashItem extends ServiceNode {
  deletedByDeviceName?: string | null
  deletedByDeviceId?: number | null
  deletedByUsername?: string | null
}

export interface ServiceChange extends ServiceNode {
  seq: number
  authorDeviceId?: number | null
}

export const WEB_CONFIG: SyncConfigView = {
  deviceId: null,
  deviceKey: null,
  slug: null,
  name: null,
  roots: [],
  mirrors: [],
  mirrorRoot: null,
  lastSeq: 0,
  paused: false,
  clipAutoSend: false,
  clipAutoReceive: false,
  clipAutoReceiveFrom: [],
  clipMaxMb: 0,
  clipSendText: false,
  clipSendImage: false,
  clipSendFile: false,
  shareMirrors: [],
}

export const FALLBACK_MIRROR_ROOT = '~/ZemlorSync'
export const ONLINE_WINDOW_MS = 180_000

const PLATFORMS: readonly string[] = ['windows', 'linux', 'macos', 'android', 'ios']

/** The status as the views show it: `lastSeq` dropped, `error` absent when there is none. */
export function statusView(status: SyncStatus): StatusView {
  const view: StatusView = {
    state: status.state,
    queued: status.queued,
    transferring: status.transferring ?? null,
    lastSyncAt: status.lastSyncAt ?? null,
  }
  if (status.error !== null && status.error !== undefined) view.error = status.error
  return view
}

/** "\" when the browser says it runs on Windows, else "/". */
export function pathSeparator(agent: string = typeof navigator === 'undefined' ? '' : navigator.userAgent): string {
  return agent.includes('Windows') ? '\\' : '/'
}

const sameDevice = (m: SyncMirror, id: string) => String(m.sourceDeviceId) === id

/** Turns the service's device into the device view, given this device's configuration and the roots. */
export function deviceView(
  d: ServiceDevice,
  cfg: SyncConfigView,
  roots: readonly { enabled?: boolean }[],
  mirrorRoot: string,
  now: number = Date.now(),
  separator: string = pathSeparator(),
): DeviceView {
  const id = String(d.id)
  const isThis = cfg.deviceId !== null && String(cfg.deviceId) === id
  const seen = d.lastSeenAt ? Date.parse(d.lastSeenAt) : NaN
  const platform = (PLATFORMS.includes(d.platform ?? '') ? d.platform : 'unknown') as DevicePlatformName
  const enabledMirrors = cfg.mirrors.filter((m) => m.enabled && sameDevice(m, id))
  let mirror: DeviceView['mirror'] = 'off'
  if (!isThis) mirror = enabledMirrors.some((m) => m.sourcePath === '') ? 'all' : enabledMirrors.length ? 'partial' : 'off'
  const root = cfg.mirrorRoot || mirrorRoot || FALLBACK_MIRROR_ROOT
  return {
    id,
    name: d.name ?? '',
    slug: d.slug ?? null,
    platform,
    isThis,
    online: isThis || (!Number.isNaN(seen) && now - seen < ONLINE_WINDOW_MS),
    lastSeenAt: d.lastSeenAt ?? null,
    role: d.status === 'revoked' ? 'view' : d.replacedDeviceId ? 'replace' : 'new',
    rootCount: roots.filter((r) => r.enabled === true).length,
    mirror,
    mirrorPath: isThis ? null : d.slug ? root + separator + d.slug : root,
    status: d.status ?? null,
  }
}

/** The last non-empty "/"-segment of a path, or the empty text. */
export function lastSegment(path: string): string {
  const parts = path.split('/').filter((p) => p !== '')
  return parts.length ? parts[parts.length - 1]! : ''
}

export function rootView(deviceId: string, r: SyncRoot, cfg: SyncConfigView): RootView {
  const isThis = cfg.deviceId !== null && String(cfg.deviceId) === deviceId
  return {
    id: `${deviceId}:${r.relPath}`,
    deviceId,
    name: lastSegment(r.relPath),
    relPath: r.relPath,
    kind: r.kind,
    localPath: r.localPath ?? '',
    access: r.mode,
    enabled: r.enabled,
    excludes: [],
    fileCount: 0,
    size: 0,
    updatedAt: '',
    mirrored:
      !isThis &&
      cfg.mirrors.some((m) => m.enabled && sameDevice(m, deviceId) && (m.sourcePath === '' || m.sourcePath === r.relPath)),
  }
}

const CONTENT_TYPES: Readonly<Record<string, string>> = {
  md: 'text/markdown',
  txt: 'text/plain',
  log: 'text/plain',
  ts: 'text/plain',
  js: 'text/plain',
  rs: 'text/plain',
  vue: 'text/plain',
  json: 'application/json',
  csv: 'text/csv',
  html: 'text/html',
  css: 'text/css',
  png: 'image/png',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  gif: 'image/gif',
  webp: 'image/webp',
  svg: 'image/svg+xml',
  pdf: 'application/pdf',
  mp4: 'video/mp4',
  mp3: 'audio/mpeg',
  zip: 'application/zip',
  rar: 'application/vnd.rar',
  '7z': 'application/x-7z-compressed',
  docx: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
  xlsx: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
}

/** The content type of a file name by its extension; unknown ones are octet streams. */
export function contentTypeOf(name: string): string {
  const at = name.lastIndexOf('.')
  const ext = at >= 0 ? name.slice(at + 1).toLowerCase() : ''
  return Object.hasOwn(CONTENT_TYPES, ext) ? CONTENT_TYPES[ext]! : 'application/octet-stream'
}

/** Whether a mirror entry covers `path`: the whole device, that very path, or a parent of it. */
export function mirrorCovers(mirrors: readonly SyncMirror[], deviceId: string, path: string): boolean {
  return mirrors.some(
    (m) =>
      m.enabled &&
      sameDevice(m, deviceId) &&
      (m.sourcePath === '' || m.sourcePath === path || path.startsWith(m.sourcePath.replace(/\/+$/, '') + '/')),
  )
}

export function treeNode(
  n: ServiceNode,
  rootId: string,
  parentId: string | null,
  localPath: string | null,
  cfg: SyncConfigView,
): TreeNode {
  const path = n.path ?? ''
  const name = n.name || lastSegment(path)
  const type = n.kind === 'dir' ? 'folder' : 'file'
  const deviceId = String(n.deviceId ?? '')
  const state: NodeState = n.hasConflict ? 'conflict' : type === 'folder' || localPath ? 'synced' : 'cloud'
  const node: TreeNode = {
    id: String(n.id),
    rootId,
    parentId,
    deviceId,
    path,
    hash: n.hash ?? null,
    versionId: n.versionId ?? null,
    name,
    type,
    size: n.size ?? 0,
    contentType: contentTypeOf(name),
    mtime: n.mtime ?? n.updatedAt ?? null,
    version: n.versionNo ?? 0,
    state,
  }
  if (type === 'folder') node.mirrored = mirrorCovers(cfg.mirrors, deviceId, path)
  return node
}

const collator = new Intl.Collator('tr')

/** Folders first, then by name in Turkish collation. */
export function sortTree(nodes: TreeNode[]): TreeNode[] {
  return nodes.sort((a, b) => (a.type === b.type ? collator.compare(a.name, b.name) : a.type === 'folder' ? -1 : 1))
}

export function versionView(v: ServiceVersion): VersionView {
  const view: VersionView = {
    id: String(v.id),
    nodeId: String(v.nodeId ?? ''),
    version: v.versionNo ?? 0,
    size: v.size ?? 0,
    hash: v.hash ?? null,
    createdAt: v.createdAt ?? null,
    device: v.authorDeviceName ?? '',
    user: v.authorUsername ?? '',
    note: v.note ?? null,
    isDelete: v.isDelete === true,
    isConflict: v.isConflict === true,
  }
  if (v.isCurrent !== undefined) view.isCurrent = v.isCurrent
  return view
}

/** A conflict's view before its versions are known; a version id of 0 counts as no version. */
export function conflictView(c: ConflictInfo, cfg: SyncConfigView): ConflictView {
  const name = lastSegment(c.path)
  return {
    id: c.versionId ? String(c.versionId) : String(c.nodeId),
    node: {
      id: String(c.nodeId),
      rootId: '',
      parentId: null,
      deviceId: String(c.deviceId),
      path: c.path,
      hash: null,
      versionId: c.versionId || null,
      name,
      type: 'file',
      size: 0,
      contentType: contentTypeOf(name),
      mtime: c.at,
      version: 0,
      state: 'conflict',
    },
    mine: { device: cfg.name || 'Bu cihaz', mtime: c.at, size: 0, version: 0 },
    theirs: { device: '?', user: '?', mtime: c.at, size: 0, version: 0 },
  }
}

/** Fills both sides of a conflict from the node's versions: theirs is the head (else the current one). */
export function fillConflict(view: ConflictView, c: ConflictInfo, versions: readonly ServiceVersion[]): void {
  const theirs = versions.find((v) => c.headVersionId && Number(v.id) === c.headVersionId) ?? versions.find((v) => v.isCurrent)
  const mine = c.versionId ? versions.find((v) => Number(v.id) === c.versionId) : undefined
  if (theirs) {
    view.theirs = {
      device: theirs.authorDeviceName ?? '?',
      user: theirs.authorUsername ?? '?',
      mtime: theirs.createdAt ?? view.theirs.mtime,
      size: theirs.size ?? 0,
      version: theirs.versionNo ?? 0,
    }
    view.node.version = view.theirs.version
  }
  if (mine) {
    view.mine = {
      device: mine.authorDeviceName ?? view.mine.device,
      mtime: mine.createdAt ?? view.mine.mtime,
      size: mine.size ?? 0,
      version: mine.versionNo ?? 0,
    }
    view.node.size = view.mine.size
  }
}

function deviceName(devices: readonly ServiceDevice[], id: number | null | undefined, none: string): string {
  if (id === null || id === undefined) return none
  return devices.find((d) => String(d.id) === String(id))?.name || `#${id}`
}

export function deletedItem(t: ServiceTrashItem, devices: readonly ServiceDevice[]): DeletedItem {
  const path = t.path ?? ''
  return {
    id: String(t.id),
    name: t.name || lastSegment(path),
    type: t.kind === 'dir' ? 'folder' : 'file',
    path,
    deletedAt: t.updatedAt ?? null,
    deletedBy: {
      device: t.deletedByDeviceName || deviceName(devices, t.deletedByDeviceId, 'bilinmiyor'),
      user: t.deletedByUsername ?? '',
    },
    versions: t.versionNo ?? 0,
    size: t.size ?? 0,
  }
}

export function activityItem(c: ServiceChange, devices: readonly ServiceDevice[]): ActivityItem {
  const op: ActivityOp = c.hasConflict ? 'conflict' : c.isDeleted ? 'delete' : (c.versionNo ?? 0) <= 1 ? 'add' : 'modify'
  return {
    id: String(c.seq),
    at: c.updatedAt ?? null,
    device: deviceName(devices, c.authorDeviceId, 'sistem'),
    user: '',
    op,
    path: `${deviceName(devices, c.deviceId === undefined ? null : Number(c.deviceId), 'sistem')}/${c.path ?? ''}`,
  }
}

/** The relative path a new root is known by on the service, derived from its local folder. */
export function relPathFor(localPath: string): string {
  let p = localPath.replace(/\\/g, '/').replace(/\/+$/, '')
  if (p.startsWith('/storage/emulated/0/')) return p.slice('/storage/emulated/0/'.length)
  const drive = /^([A-Za-z]):\/(.*)$/.exec(p)
  if (drive) return `${drive[1]!.toUpperCase()}/${drive[2]}`
  const home = /^\/(?:home|Users)\/[^/]+\/(.+)$/.exec(p)
  if (home) return home[1]!
  p = p.replace(/^\/+/, '')
  return p
}

/**
 * Why a new root cannot join the existing ones, or null when it can: an empty relative path would map
 * the whole namespace into one folder, and two roots sharing or nesting one relative path would write
 * over each other's versions.
 */
export function rootRefusal(roots: readonly SyncRoot[], localPath: string, relPath: string): string | null {
  if (relPath === '') return 'Bu klasör senkron kökü olamaz'
  const norm = (p: string) => p.replace(/\\/g, '/').replace(/\/+$/, '')
  for (const r of roots) {
    if (norm(r.localPath) === norm(localPath)) return 'Bu klasör zaten senkronda'
    const a = r.relPath
    if (a === relPath || relPath.startsWith(a + '/') || a.startsWith(relPath + '/')) return `"${a}" ile çakışıyor`
  }
  return null
}

/** The union of two rule lists, duplicates removed, first appearance kept. */
export function unionLines(a: readonly string[], b: readonly string[]): string[] {
  return [...new Set([...a, ...b])]
}
