// The storage's result groups of the top bar's search: the user's own files and folders, and what
// friends shared. Each links into its page with the query keys those pages follow.
import type { SearchHit as FrameHit, SearchSource } from '../app/frame/areaHooks'
import { mimeIcon } from '../app/util/format'
import { foldTurkish } from '../app/frame/search'
import { friendShareApi, storageApi } from './storageApi'

export const SEARCH_LIMIT = 8

export const ownFilesSource: SearchSource = {
  heading: 'Dosyalarım',
  async run(query) {
    const result = await storageApi.search(query.trim(), SEARCH_LIMIT)
    const hits = result.ok && Array.isArray(result.data?.results) ? result.data.results : []
    return hits.map((hit): FrameHit => ({
      key: `storage:${hit.type}:${hit.id}`,
      icon: hit.type === 'folder' ? 'pi pi-folder' : mimeIcon(hit.contentType),
      label: hit.name,
      parent: hit.folderPath || hit.parentFolderName || 'Dosyalarım',
      to:
        hit.type === 'folder'
          ? `/storage/files?folder=${hit.id}`
          : `/storage/files?folder=${hit.parentFolderId ?? ''}&file=${encodeURIComponent(String(hit.fileId ?? ''))}`,
    }))
  },
}

export const sharedSource: SearchSource = {
  heading: 'Benimle Paylaşılanlar',
  async run(query) {
    const result = await friendShareApi.sharedWithMe(false)
    const shares = result.ok ? (result.data?.shares ?? []) : []
    const q = foldTurkish(query.trim())
    return shares
      .filter((s) => foldTurkish(s.itemName).includes(q))
      .slice(0, SEARCH_LIMIT)
      .map((s): FrameHit => ({
        key: `share:${s.id}`,
        icon: s.itemType === 'folder' ? 'pi pi-folder' : mimeIcon(s.contentType),
        label: s.itemName,
        parent: s.ownerUsername,
        to: `/storage/shared?share=${s.id}`,
      }))
  },
}
