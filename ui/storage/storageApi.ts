// The service's storage ("Dosyalarım") and the shares between friends: one object of operations each,
// without state. Every operation makes one request through `apiClient` and hands its result back
// unchanged, so nothing here throws into a view. A file entry has two ids: `id` (the entry: public
// link, friend share, access list) and `fileId` (the stored file: rename, delete, download, view).
import { API_BASE, apiClient, type ApiResult, type ProgressCallback } from '../app/api/client'
import { tokenStore } from '../app/api/tokenStore'
import { storageItems, type StorageItem } from '../app/api/storageItems'

export type { Crumb, StorageItem } from '../app/api/storageItems'

export interface StorageFolder {
  id: number
  name: string
  parentId: number | null
}

export interface SearchHit {
  type: 'folder' | 'file'
  id: number
  name: string
  fileId?: string
  contentType?: string
  folderPath?: string
  parentFolderName?: string | null
  parentFolderId?: number | null
}

export interface StorageQuota {
  usedBytes: number
  totalBytes: number
  usedPercentage: number
  folderCount: number
  fileCount: number
}

export interface TrashEntry {
  type: 'folder' | 'file'
  id: number
  name: string
  deletedAt?: string
}

export interface ShareLinkAnswer {
  url?: string
  shareUrl?: string
  share?: { url?: string; shareUrl?: string; maxDownloads?: number | null }
}

export interface Friend {
  friendId: number
  username: string
  isOnline?: boolean
}

export interface SharePermissions {
  canView: boolean
  canDownload: boolean
  canAdd: boolean
  canDelete: boolean
}

export interface FriendShareRequest extends SharePermissions {
  itemType: 'file' | 'folder'
  fileId?: number
  folderId?: number
  friendIds: number[]
  syncMode?: 'ro' | 'rw'
}

export interface ShareAccessEntry extends SharePermissions {
  shareId: number
  username: string
}

export interface IncomingShare {
  id: number
  ownerId: number
  ownerUsername: string
  itemType: 'file' | 'folder'
  itemName: string
  fileId?: string
  fileSize?: number
  contentType?: string
  canDownload?: boolean
  canAdd?: boolean
  canDelete?: boolean
}

export interface ShareFolder {
  id: number
  name: string
  parentId: number | null
}

/** A success flag and the reason of a refusal. */
export interface Outcome {
  success?: boolean
  error?: string
}

export const UNLIMITED_BYTES = 2 ** 50

/** The size of a storage entry: `size`, else `fileSize`, else 0. */
export function entrySize(item: { size?: number | null; fileSize?: number | null }): number {
  return item.size ?? item.fileSize ?? 0
}

const withFolder = (path: string, key: string, id: number | null | undefined): string =>
  id === null || id === undefined ? path : `${path}?${key}=${encodeURIComponent(String(id))}`

/** The body without the keys whose value is absent. */
function present(body: Record<string, unknown>): Record<string, unknown> {
  return Object.fromEntries(Object.entries(body).filter(([, v]) => v !== undefined && v !== null))
}

function fileForm(file: File): FormData {
  const form = new FormData()
  form.append('file', file, file.name)
  return form
}

/** The link of a public-link answer: `url` or `shareUrl` inside `share`, then at the top level. */
export function shareLinkOf(answer: ShareLinkAnswer | undefined): string {
  return answer?.share?.url || answer?.share?.shareUrl || answer?.url || answer?.shareUrl || ''
}

const seg = (value: string | number) => encodeURIComponent(String(value))

export const storageApi = {
  items: storageItems,
  allFolders: () => apiClient.get<StorageFolder[]>('/storage/folders/all'),
  search: (query: string, limit = 20) =>
    apiClient.get<{ results?: SearchHit[] }>(`/storage/search?q=${encodeURIComponent(query)}&limit=${limit}`),
  createFolder: (name: string, parentId?: number | null) => apiClient.post<Outcome>('/storage/folders', present({ name, parentId })),
  renameFolder: (id: number, newName: string) => apiClient.put<Outcome>(`/storage/folders/${seg(id)}/rename`, { newName }),
  deleteFolder: (id: number) => apiClient.del<Outcome>(`/storage/folders/${seg(id)}`),
  renameFile: (fileId: string, newName: string) => apiClient.put<Outcome>(`/storage/files/${seg(fileId)}/rename`, { newName }),
  deleteFile: (fileId: string) => apiClient.del<Outcome>(`/storage/files/${seg(fileId)}`),
  upload: (file: File, folderId?: number | null, onProgress?: ProgressCallback, jobId?: string) => {
    const path = withFolder('/storage/upload', 'folderId', folderId)
    return onProgress ? apiClient.uploadWithProgress<Outcome>(path, fileForm(file), onProgress, jobId) : apiClient.upload<Outcome>(path, fileForm(file))
  },
  quota: () => apiClient.get<StorageQuota>('/storage/quota'),
  fileInfo: (fileId: string) => apiClient.get<StorageItem>(`/storage/files/${seg(fileId)}/info`),
  downloadBlob: (fileId: string) => apiClient.getBlob(`/storage/download/${seg(fileId)}`),
  /** The file's bytes for reading in place; allowed where downloading may not be (a view-only share). */
  viewBlob: (fileId: string) => apiClient.getBlob(`/storage/view/${seg(fileId)}`),
  viewText: (fileId: string) => apiClient.getBlob(`/storage/view/${seg(fileId)}`),
  /** The address media elements load, with the sign-in token in the query (they send no header). */
  previewSrc: async (fileId: string): Promise<string> => {
    const token = (await tokenStore.get().catch(() => null)) ?? ''
    return `${API_BASE}/storage/preview/${seg(fileId)}?token=${encodeURIComponent(token)}`
  },
  createShare: (id: number, options: { password?: string; expiresAt?: string; maxDownloads?: number } = {}) =>
    apiClient.post<ShareLinkAnswer>(`/storage/files/${seg(id)}/share`, present({ ...options })),
  trashItems: () => apiClient.get<{ items?: TrashEntry[] }>('/storage/trash'),
  restore: (type: string, id: number) => apiClient.post<Outcome>('/storage/trash/restore', { type, id }),
  purge: (type: string, id: number) => apiClient.del<Outcome>(`/storage/trash/${seg(type)}/${seg(id)}`),
}

export const friendShareApi = {
  friends: () => apiClient.get<{ friends?: Friend[] }>('/friends'),
  alreadyShared: (itemType: string, id: number) => {
    const query = new URLSearchParams({ itemType, [itemType === 'file' ? 'fileId' : 'folderId']: String(id) })
    return apiClient.get<{ sharedFriendIds?: number[] }>(`/friend-shares/already-shared?${query.toString()}`)
  },
  create: (request: FriendShareRequest) => apiClient.post<Outcome>('/friend-shares', present({ ...request })),
  accessList: (itemType: string, id: number) =>
    apiClient.get<{ accessList?: ShareAccessEntry[] }>(`/friend-shares/access/${seg(itemType)}/${seg(id)}`),
  updatePermissions: (shareId: number, p: SharePermissions) =>
    apiClient.put<Outcome>(`/friend-shares/${seg(shareId)}/permissions`, {
      canView: p.canView,
      canDownload: p.canDownload,
      canAdd: p.canAdd,
      canDelete: p.canDelete,
    }),
  revoke: (shareId: number) => apiClient.del<Outcome>(`/friend-shares/${seg(shareId)}`),
  sharedWithMe: (includeHidden = false) =>
    apiClient.get<{ shares?: IncomingShare[] }>(`/friend-shares/shared-with-me?includeHidden=${includeHidden}`),
  shareContents: (id: number, subFolderId?: number | null) =>
    apiClient.get<{ items?: StorageItem[] }>(withFolder(`/friend-shares/${seg(id)}/contents`, 'subFolderId', subFolderId)),
  shareFolders: (id: number) => apiClient.get<{ folders?: ShareFolder[] }>(`/friend-shares/${seg(id)}/folders`),
  hide: (id: number) => apiClient.post<Outcome>(`/friend-shares/${seg(id)}/hide`),
  unhide: (id: number) => apiClient.post<Outcome>(`/friend-shares/${seg(id)}/unhide`),
  uploadToShare: (id: number, file: File, subFolderId?: number | null): Promise<ApiResult<Outcome>> =>
    apiClient.upload<Outcome>(withFolder(`/friend-shares/${seg(id)}/upload`, 'subFolderId', subFolderId), fileForm(file)),
  createFolderInShare: (id: number, folderName: string, parentFolderId?: number | null) =>
    apiClient.post<Outcome>(`/friend-shares/${seg(id)}/folders`, { folderName, parentFolderId: parentFolderId ?? null }),
  deleteFileInShare: (id: number, entryId: number) => apiClient.del<Outcome>(`/friend-shares/${seg(id)}/files/${seg(entryId)}`),
  deleteFolderInShare: (id: number, folderId: number) =>
    apiClient.del<Outcome>(`/friend-shares/${seg(id)}/folders/${seg(folderId)}`),
}
