// The SFTP panel's client of the native SFTP commands, and its path helpers. Remote paths use "/".
// Each client call resolves with the command's answer and rejects with its error text, unchanged.
import { invokeCommand } from '../app/native/bridge'
import type { FileEntry } from './sshCommands'
import { loginOf, type ConnectionSpec } from './connectionSpec'

export type { FileEntry }

export const sftpApi = {
  connect: (sessionId: string, spec: ConnectionSpec) => invokeCommand('sftp_connect', { sessionId, ...loginOf(spec) }),
  realpath: (sessionId: string, path: string) => invokeCommand('sftp_realpath', { sessionId, path }),
  list: (sessionId: string, path: string) => invokeCommand('sftp_list', { sessionId, path }),
  download: (sessionId: string, remotePath: string, localPath: string) =>
    invokeCommand('sftp_download', { sessionId, remotePath, localPath }),
  upload: (sessionId: string, localPath: string, remotePath: string) =>
    invokeCommand('sftp_upload', { sessionId, localPath, remotePath }),
  mkdir: (sessionId: string, path: string) => invokeCommand('sftp_mkdir', { sessionId, path }),
  remove: (sessionId: string, path: string, isDir: boolean) => invokeCommand('sftp_remove', { sessionId, path, isDir }),
  rename: (sessionId: string, from: string, to: string) => invokeCommand('sftp_rename', { sessionId, from, to }),
  close: (sessionId: string) => invokeCommand('sftp_close', { sessionId }),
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
  path: string
}

export function breadcrumbs(path: string): Crumb[] {
  const crumbs: Crumb[] = [{ label: '/', path: '/' }]
  let at = ''
  for (const segment of path.split('/')) {
    if (!segment) continue
    at += `/${segment}`
    crumbs.push({ label: segment, path: at })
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
