// The SFTP downloads of every panel, newest first, for the whole run of the page (never saved).
import { reactive } from 'vue'
import { shellOpener, shellPaths } from '../app/native/services'
import { sftpApi } from './sftpApi'

export type DownloadStatus = 'downloading' | 'done' | 'error'

export interface SftpDownload {
  id: number
  name: string
  localPath: string
  status: DownloadStatus
  error?: string
  /** The id the native side knows the transfer by, to stop it. */
  transferId?: string
}

export const sftpDownloadList = reactive<SftpDownload[]>([])
let nextId = 1

export function addDownload(name: string, localPath: string, transferId?: string): number {
  const id = nextId++
  sftpDownloadList.unshift({ id, name, localPath, status: 'downloading', ...(transferId === undefined ? {} : { transferId }) })
  return id
}

export function updateDownload(id: number, fields: Partial<Omit<SftpDownload, 'id'>>): void {
  const entry = sftpDownloadList.find((d) => d.id === id)
  if (entry) Object.assign(entry, fields)
}

/** Takes the entry off the list; one that still downloads is stopped, which removes its partial file. */
export function removeDownload(id: number): void {
  const at = sftpDownloadList.findIndex((d) => d.id === id)
  if (at < 0) return
  const [entry] = sftpDownloadList.splice(at, 1)
  if (entry!.status === 'downloading' && entry!.transferId) void sftpApi.cancel(entry!.transferId).catch(() => undefined)
}

export function clearFinished(): void {
  for (let i = sftpDownloadList.length - 1; i >= 0; i--) if (sftpDownloadList[i]!.status !== 'downloading') sftpDownloadList.splice(i, 1)
}

export async function openDownloadedFile(path: string): Promise<void> {
  await shellOpener.openPath(path).catch(() => undefined)
}

export async function openDownloadFolder(path: string): Promise<void> {
  try {
    await shellOpener.openPath(await shellPaths.dirname(path))
  } catch {
    // nothing to show: the folder may be gone
  }
}
