// The SFTP downloads of every panel, newest first, for the whole run of the page (never saved).
import { reactive } from 'vue'
import { shellOpener, shellPaths } from '../app/native/services'

export type DownloadStatus = 'downloading' | 'done' | 'error'

export interface SftpDownload {
  id: number
  name: string
  localPath: string
  status: DownloadStatus
  error?: string
}

export const sftpDownloadList = reactive<SftpDownload[]>([])
let nextId = 1

export function addDownload(name: string, localPath: string): number {
  const id = nextId++
  sftpDownloadList.unshift({ id, name, localPath, status: 'downloading' })
  return id
}

export function updateDownload(id: number, fields: Partial<Omit<SftpDownload, 'id'>>): void {
  const entry = sftpDownloadList.find((d) => d.id === id)
  if (entry) Object.assign(entry, fields)
}

export function removeDownload(id: number): void {
  const at = sftpDownloadList.findIndex((d) => d.id === id)
  if (at >= 0) sftpDownloadList.splice(at, 1)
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
