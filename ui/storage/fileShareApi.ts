// The service's public file sharing: one-off public uploads with a download link and a secret delete
// link, the signed-in user's earlier uploads, and upload boxes ("kutu") where other people drop files
// that land in the user's storage. Ids and cursors go into the paths as the service gave them.
import { API_BASE, apiClient, PUBLIC_WEB, type ProgressCallback } from '../app/api/client'

export interface UploadAnswer {
  id: string | number
  downloadUrl?: string
  deleteUrl?: string
  deleteToken?: string
}

export interface PublicUpload {
  id: string | number
  fileId: string | number
  fileName: string
  fileSize: number
  uploadedAt: string
  downloadCount?: number
  downloadUrl: string
}

export interface MinePage {
  items?: PublicUpload[]
  nextBefore?: string | null
}

export interface UploadBox {
  id: string | number
  name: string
  url?: string
  isActive?: boolean
  active?: boolean
  hasPassword?: boolean
  receivedCount?: number
  receivedBytes?: number
  folderName?: string
  maxFiles?: number | null
  expiresAt?: string | null
}

export interface NewBox {
  name: string
  message?: string
  maxFiles?: number
  maxSizeMb?: number
  expiresAt?: string
  password?: string
}

export interface ReceivedFile {
  id: string | number
  fileName: string
  fileSize?: number
  senderName?: string | null
  senderMessage?: string | null
  createdAt?: string
}

type ListAnswer<T> = T[] | { items?: T[] }

/** A list answer either bare or as an object's `items`; anything else is empty. */
export function listOf<T>(data: ListAnswer<T> | undefined): T[] {
  if (Array.isArray(data)) return data
  return Array.isArray(data?.items) ? data.items : []
}

/** A box is closed only when the service says so (`isActive`, else `active`, is false). */
export const isBoxActive = (box: UploadBox): boolean => (box.isActive ?? box.active) !== false

/** The delete link when the upload answer carries none. */
export const deleteLinkUrl = (id: string | number, token: string | undefined): string =>
  `${API_BASE}/files/delete/${id}?token=${token ?? ''}`

/** The download link when the upload answer carries none. */
export const publicDownloadUrl = (id: string | number): string => `${PUBLIC_WEB}/d/${id}`

export const publicFilesApi = {
  start: (fileName: string, fileSize: number) => apiClient.post<{ uploadId: string }>('/files/upload/start', { fileName, fileSize }),
  upload(uploadId: string, file: File, onProgress?: ProgressCallback) {
    const form = new FormData()
    form.append('file', file)
    const path = `/files/upload?uploadId=${uploadId}`
    return onProgress ? apiClient.uploadWithProgress<UploadAnswer>(path, form, onProgress) : apiClient.upload<UploadAnswer>(path, form)
  },
  progress: (uploadId: string) => apiClient.get<{ percent?: number }>(`/files/upload/progress/${uploadId}`),
  mine: (before?: string | null, limit = 50) =>
    apiClient.get<MinePage>(`/files/mine?limit=${limit}${before ? `&before=${before}` : ''}`),
  deleteMine: (fileId: string | number) => apiClient.del(`/files/mine/${fileId}`),
}

export const dropboxApi = {
  list: () => apiClient.get<ListAnswer<UploadBox>>('/dropbox'),
  create: (body: NewBox) => apiClient.post<UploadBox>('/dropbox', body),
  toggle: (id: string | number) => apiClient.post(`/dropbox/${id}/toggle`, {}),
  remove: (id: string | number) => apiClient.del(`/dropbox/${id}`),
  uploads: (id: string | number) => apiClient.get<ListAnswer<ReceivedFile>>(`/dropbox/${id}/uploads`),
}
