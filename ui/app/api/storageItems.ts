// The one storage request that more than the storage area makes: the entries of a folder of "Dosyalarım"
// (the watch party's file picker lists them too). The storage area's operations build on it.
import { apiClient } from './client'

export interface StorageItem {
  type: 'folder' | 'file'
  id: number
  name: string
  fileId?: string
  size?: number
  fileSize?: number
  contentType?: string
  createdAt?: string
}

export interface Crumb {
  id: number
  name: string
}

/** The entries of a folder (null: the root) and the path to it. */
export const storageItems = (folderId?: number | null) =>
  apiClient.get<{ items?: StorageItem[]; breadcrumb?: Crumb[] }>(
    folderId === null || folderId === undefined
      ? '/storage/items'
      : `/storage/items?folderId=${encodeURIComponent(String(folderId))}`,
  )
