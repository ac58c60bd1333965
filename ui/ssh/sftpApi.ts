// The SFTP panel's client of the native SFTP commands, and its path helpers. Remote paths use "/".
// Each client call resolves with the command's answer and rejects with its error text, unchanged.
import { invokeCommand } from '../app/native/bridge'
import type { FileEntry } from './sshCommands'
import { loginOf, type ConnectionSpec } from './connectionSpec'

export type { FileEntry }

/**
 * A remote path: its text, and its bytes in hex (`raw`) when a name in it is not UTF-8. The commands take
 * those bytes as `<argument>Raw`, so that such a file is named as the server has it, not as it is shown.
 */
export interface RemotePath {
  text: string
  raw?: string
}

const raw = (argument: string, path: RemotePath) => (path.raw === undefined ? {} : { [`${argument}Raw`]: path.raw })

export const sftpApi = {
  connect: (sessionId: string, spec: ConnectionSpec) => invokeCommand('sftp_connect', { sessionId, ...loginOf(spec) }),
  realpath: (sessionId: string, path: string) => invokeCommand('sftp_realpath', { sessionId, path }),
  list: (sessionId: string, path: RemotePath) => invokeCommand('sftp_list', { sessionId, path: path.text, ...raw('path', path) }),
  download: (sessionId: string, remote: RemotePath, localPath: string, transferId?: string) =>
    invokeCommand('sftp_download', {
      sessionId,
      remotePath: remote.text,
      ...raw('remotePath', remote),
      localPath,
      ...(transferId === undefined ? {} : { transferId }),
    }),
  cancel: (transferId: string) => invokeCommand('sftp_cancel', { transferId }),
  upload: (sessionId: string, localPath: string, remote: RemotePath) =>
    invokeCommand('sftp_upload', { sessionId, localPath, remotePath: remote.text, ...raw('remotePath', remote) }),
  mkdir: (sessionId: string, path: RemotePath) => invokeCommand('sftp_mkdir', { sessionId, path: path.text, ...raw('path', path) }),
  remove: (sessionId: string, path: RemotePath, isDir: boolean) =>
    invokeCommand('sftp_remove', { sessionId, path: path.text, ...raw('path', path), isDir }),
  rename: (sessionId: string, from: RemotePath, to: RemotePath) =>
    invokeCommand('sftp_rename', { sessionId, from: from.text, ...raw('from', from), to: to.text, ...raw('to', to) }),
  close: (sessionId: string) => invokeCommand('sftp_close', { sessionId }),
}

const SLASH = 0x2f

function hexOf(bytes: Uint8Array): string {
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('')
}

function bytesOf(hex: string): Uint8Array {
  const out = new Uint8Array(hex.length / 2)
  for (let i = 0; i < out.length; i++) out[i] = parseInt(hex.slice(2 * i, 2 * i + 2), 16)
  return out
}

/** The path of these bytes: text alone when they are UTF-8, else the repaired text and the bytes. */
function pathOfBytes(bytes: Uint8Array): RemotePath {
  try {
    return { text: new TextDecoder('utf-8', { fatal: true }).decode(bytes) }
  } catch {
    return { text: new TextDecoder('utf-8').decode(bytes), raw: hexOf(bytes) }
  }
}

/** The entry `name` (with its bytes `nameRaw` when the listing gave them) inside the folder `dir`. */
export function childPath(dir: RemotePath, name: string, nameRaw?: string): RemotePath {
  const text = joinRemote(dir.text, name)
  if (dir.raw === undefined && nameRaw === undefined) return { text }
  const encode = (t: string) => hexOf(new TextEncoder().encode(t))
  const base = dir.raw ?? encode(dir.text)
  return { text, raw: base + (dir.text === '/' ? '' : '2f') + (nameRaw ?? encode(name)) }
}

/** The folder above; a path of bytes stays bytes only as far as its parent still needs them. */
export function parentPath(path: RemotePath): RemotePath {
  if (path.raw === undefined) return { text: parentOf(path.text) }
  let bytes = bytesOf(path.raw)
  if (bytes.length > 1 && bytes[bytes.length - 1] === SLASH) bytes = bytes.subarray(0, -1)
  const cut = bytes.lastIndexOf(SLASH)
  return cut <= 0 ? { text: '/' } : pathOfBytes(bytes.subarray(0, cut))
}

export function joinRemote(dir: string, name: string): string {
  return dir === '/' ? `/${name}` : `${dir}/${name}`
}

export function parentOf(path: string): string {
  if (path === '/' || path === '') return '/'
  const trimmed = path.endsWith('/') ? path.slice(0, -1) : path
  const cut = trimmed.lastIndexOf('/')
  return cut <= 0 ? '/' : trimmed.slice(0, cut)
}

/** The last segment of a local path ("/" or "\" separated); the whole text when that is empty. */
export function localBaseName(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'))
  const base = path.slice(cut + 1)
  return base === '' ? path : base
}

export interface Crumb {
  label: string
  path: RemotePath
}

/** "/" and then one crumb per folder of the path, each leading to that folder (by its bytes when needed). */
export function breadcrumbs(path: RemotePath): Crumb[] {
  const crumbs: Crumb[] = [{ label: '/', path: { text: '/' } }]
  if (path.raw === undefined) {
    let at = ''
    for (const segment of path.text.split('/')) {
      if (!segment) continue
      at += `/${segment}`
      crumbs.push({ label: segment, path: { text: at } })
    }
    return crumbs
  }
  const bytes = bytesOf(path.raw)
  for (let start = 0; start < bytes.length; ) {
    let end = bytes.indexOf(SLASH, start)
    if (end < 0) end = bytes.length
    if (end > start) crumbs.push({ label: pathOfBytes(bytes.subarray(start, end)).text, path: pathOfBytes(bytes.subarray(0, end)) })
    start = end + 1
  }
  return crumbs
}

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB', 'PB']

/** The size column: empty for directories and 0 bytes, else 1,024-based with one decimal. */
export function sizeText(entry: Pick<FileEntry, 'is_dir' | 'size'>): string {
  const size = entry.size
  if (entry.is_dir || !size || size <= 0) return ''
  const unit = Math.min(UNITS.length - 1, Math.floor(Math.log(size) / Math.log(1024)))
  const value = Math.round((size / 1024 ** unit) * 10) / 10
  return `${String(value)} ${UNITS[unit]}`
}

const collator = new Intl.Collator('tr', { sensitivity: 'base' })

/** Directories first, then files, each by name (Turkish, ignoring case and accents). */
export function sortEntries(entries: readonly FileEntry[]): FileEntry[] {
  return [...entries].sort((a, b) => (a.is_dir !== b.is_dir ? (a.is_dir ? -1 : 1) : collator.compare(a.name, b.name)))
}

export const FALLBACK_LOCAL_NAME = 'indirilen-dosya'

/**
 * A remote name as one local file name that stays inside the download folder: path separators and
 * control characters become "_" (so no absolute name and no way up), the name is cut to 255 bytes, and
 * a name that is empty or only dots ("." and "..") gets a fixed one.
 */
export function localFileName(remoteName: string): string {
  let name = Array.from(remoteName, (ch) => (ch === '/' || ch === '\\' || ch.charCodeAt(0) < 0x20 || ch === '\u007f' ? '_' : ch)).join('')
  const encoder = new TextEncoder()
  while (encoder.encode(name).length > 255) name = Array.from(name).slice(0, -1).join('')
  return /^\.*$/.test(name) ? FALLBACK_LOCAL_NAME : name
}
