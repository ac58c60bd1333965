// A ZIP archive's listing from its central directory: paths, folders and the uncompressed sizes the
// directory records. Nothing is inflated: JSZip reads the directory when it loads, and entries are
// never opened here, so an archive that unpacks to gigabytes costs only its directory.
import JSZip from 'jszip'

export interface ZipEntry {
  path: string
  isFolder: boolean
  size: number
}

const collator = new Intl.Collator('tr-TR')

/** Folders first, then files, each group by path in the Turkish order. */
export function sortEntries(entries: ZipEntry[]): ZipEntry[] {
  return [...entries].sort((a, b) => (a.isFolder === b.isFolder ? collator.compare(a.path, b.path) : a.isFolder ? -1 : 1))
}

function directorySize(entry: JSZip.JSZipObject): number {
  // The size the central directory gives; JSZip keeps it on the entry's compressed data.
  const data = (entry as unknown as { _data?: { uncompressedSize?: unknown } })._data
  const size = data?.uncompressedSize
  return typeof size === 'number' && Number.isFinite(size) && size >= 0 ? size : 0
}

export async function listZip(data: Blob | ArrayBuffer | Uint8Array): Promise<ZipEntry[]> {
  const zip = await JSZip.loadAsync(data, { checkCRC32: false, createFolders: false })
  const entries: ZipEntry[] = []
  zip.forEach((path, entry) => entries.push({ path, isFolder: entry.dir, size: entry.dir ? 0 : directorySize(entry) }))
  return sortEntries(entries)
}
