// The download manager: the UI's one place for saving files to the disk. Single downloads stream into
// "<name>.part" in the download folder and are renamed into place when complete; a pause keeps the
// part file and a resume asks for the rest with the first answer's validator (If-Range), starting over
// when the service cannot continue exactly there. Folder downloads fetch file after file with three
// attempts each. On the plain web finished bytes go to the browser's own download.
import { apiClient, type DownloadHead } from '../app/api/client'
import * as dialog from '../app/native/dialog'
import * as fs from '../app/native/fs'
import { openPath } from '../app/native/opener'
import * as paths from '../app/native/paths'
import { isNativeShell } from '../app/platform'
import { appSettings } from './appSettings'
import { useDownloadsStore, type DownloadTask } from './downloadsStore'
import { FALLBACK_NAME, safeFileName, uniqueDiskPath, uniqueName, uniqueTaskName } from './fileNames'

export type DownloadOutcome =
  | { ok: true }
  | { ok: false; canceled: true }
  | { ok: false; error: string; status?: number }

export const NO_FOLDER_TEXT = 'Klasör yok'
export const WRITE_FAILED_TEXT = 'Diske yazılamadı'
export const SAVE_FAILED_TEXT = 'Kaydedilemedi'
export const DESKTOP_ONLY_TEXT = 'Klasör indirme sadece masaüstünde'
export const INCOMPLETE_TEXT = 'İndirme eksik kaldı'
export const DIALOG_TITLE = 'İndirme klasörünü seç'
const ATTEMPTS = 3
const SPEED_INTERVAL_MS = 400

interface SingleSource {
  srcPath: string
  name: string
  /** The first answer's ETag (else Last-Modified); a resume is asked for only while it is known. */
  validator?: string
  /** The whole file's size as the first answer gave it. */
  total?: number
}

interface FolderFile {
  src: string
  dest: string
  size: number
}

interface FolderJob {
  files: FolderFile[]
  index: number
  doneBytes: number
  total: number
  root: string
  failed: number
}

const running = new Map<number, AbortController>()
const singles = new Map<number, SingleSource>()
const partialData = new Map<number, Uint8Array>()
const folderJobs = new Map<number, FolderJob>()

function messageOf(error: unknown): string {
  if (typeof error === 'string') return error
  if (error instanceof Error) return error.message
  return ''
}

/** Updates loaded and total, and the speed and time left at most every 0.4 s; never saves. */
function progressReporter(id: number, base: number): (loaded: number, total: number) => void {
  const store = useDownloadsStore()
  let since = Date.now()
  let from = base
  return (loaded, total) => {
    const patch: Partial<DownloadTask> = { loaded, total }
    const now = Date.now()
    const elapsed = (now - since) / 1000
    if (elapsed >= SPEED_INTERVAL_MS / 1000) {
      const speed = (loaded - from) / elapsed
      patch.speed = speed
      if (speed > 0 && total > 0) patch.eta = Math.max(0, Math.round((total - loaded) / speed))
      from = loaded
      since = now
    }
    store.update(id, patch)
  }
}

/** "bytes <start>-<end>/<total>" read as numbers; null for anything else. */
export function parseContentRange(value: string | null): { start: number; total: number | null } | null {
  const m = value === null ? null : /^bytes\s+(\d+)-(\d+)\/(\d+|\*)$/i.exec(value.trim())
  if (!m) return null
  return { start: Number(m[1]), total: m[3] === '*' ? null : Number(m[3]) }
}

export async function resolveDownloadDir(): Promise<string | null> {
  if (!isNativeShell()) return null
  const set = await appSettings.getDownloadDir()
  if (set) return set
  try {
    const dir = await paths.join(await paths.downloadDir(), 'ostrel')
    await fs.mkdir(dir, { recursive: true }).catch(() => {})
    await appSettings.setDownloadDir(dir).catch(() => {})
    return dir
  } catch {
    return null
  }
}

/**
 * Puts a file at the name or its first free numbered form below the folder, never over another one:
 * `place` must fail when the path is taken (exclusive creation, a rename that does not replace), and a
 * path taken between the look and the placing makes it try the next free name.
 */
async function placeAtFreeName(folder: string, name: string, place: (path: string) => Promise<void>): Promise<string> {
  for (;;) {
    const path = await uniqueDiskPath(folder, name, fs.exists, (f, n) => paths.join(f, n))
    if (path === null) throw new Error(WRITE_FAILED_TEXT)
    try {
      await place(path)
      return path
    } catch (error) {
      if (await fs.exists(path)) continue
      throw error
    }
  }
}

async function writeNewFile(folder: string, name: string, bytes: Uint8Array): Promise<string> {
  let created: fs.FileHandle | null = null
  const path = await placeAtFreeName(folder, name, async (p) => {
    created = await fs.open(p, { createNew: true })
  })
  const handle = created as fs.FileHandle | null
  if (handle === null) throw new Error(WRITE_FAILED_TEXT)
  try {
    await handle.write(bytes)
  } finally {
    await handle.close()
  }
  return path
}

function renameIntoPlace(part: string, folder: string, name: string): Promise<string> {
  return placeAtFreeName(folder, name, (path) => fs.rename(part, path))
}

const WRITE_BATCH = 4 * 1024 * 1024

/**
 * Gathers received pieces into writes of up to 4 MiB: every write is a call into the shell, and
 * answers arrive in pieces of a few KiB.
 */
class BatchedWriter {
  private pieces: Uint8Array[] = []
  private size = 0

  constructor(private readonly handle: fs.FileHandle) {}

  async write(bytes: Uint8Array): Promise<void> {
    this.pieces.push(bytes)
    this.size += bytes.length
    if (this.size >= WRITE_BATCH) await this.flush()
  }

  async flush(): Promise<void> {
    if (this.size === 0) return
    const out = new Uint8Array(this.size)
    let at = 0
    for (const piece of this.pieces) {
      out.set(piece, at)
      at += piece.length
    }
    this.pieces = []
    this.size = 0
    await this.handle.write(out)
  }

  /** Writes what is left and closes the file. */
  async close(): Promise<void> {
    try {
      await this.flush()
    } finally {
      await this.handle.close()
    }
  }
}

async function partPathOf(folder: string, taskName: string): Promise<string> {
  return paths.join(folder, `${safeFileName(taskName)}.part`)
}

function begin(id: number): AbortController {
  useDownloadsStore().update(id, { status: 'downloading', error: undefined })
  running.get(id)?.abort()
  const controller = new AbortController()
  running.set(id, controller)
  return controller
}

function fail(id: number, error: string, status?: number): DownloadOutcome {
  useDownloadsStore().update(id, { status: 'error', error, speed: undefined, eta: undefined })
  return status === undefined ? { ok: false, error } : { ok: false, error, status }
}

async function runSingleInShell(id: number, source: SingleSource, mayRestart = true): Promise<DownloadOutcome> {
  const store = useDownloadsStore()
  const controller = begin(id)
  const folder = await resolveDownloadDir()
  if (folder === null) {
    running.delete(id)
    return fail(id, NO_FOLDER_TEXT)
  }
  const taskName = store.find(id)?.name ?? source.name
  const part = await partPathOf(folder, taskName)
  let offset = 0
  if (source.validator !== undefined && (await fs.exists(part).catch(() => false))) {
    offset = (await fs.stat(part).catch(() => ({ size: 0 }))).size
  }
  const headers: Record<string, string> = {}
  if (offset > 0 && source.validator !== undefined) {
    headers.Range = `bytes=${offset}-`
    headers['If-Range'] = source.validator
  }
  let writer: BatchedWriter | null = null
  let base = 0
  let total = 0
  let received = 0
  let restart = false
  let writeError: unknown = null
  const report = progressReporter(id, offset)

  const onHead = async (head: DownloadHead): Promise<boolean> => {
    const range = parseContentRange(head.header('content-range'))
    const length = Number(head.header('content-length') ?? 0) || 0
    let append = false
    if (offset > 0 && head.status === 206) {
      // Only the rest of the same file, from exactly where the part file ends, may be appended.
      const sameTotal = source.total === undefined || range?.total === source.total
      if (range === null || range.start !== offset || !sameTotal) {
        restart = true
        return false
      }
      append = true
    }
    base = append ? offset : 0
    total = range?.total ?? (append ? offset + length : length)
    if (!append) {
      source.validator = head.header('etag') ?? head.header('last-modified') ?? undefined
      source.total = total > 0 ? total : undefined
    }
    try {
      writer = new BatchedWriter(await fs.open(part, append ? { append: true } : { create: true, truncate: true }))
    } catch (error) {
      writeError = error
      return false
    }
    store.update(id, { total, loaded: base })
    return true
  }

  const result = await apiClient.downloadStream(source.srcPath, {
    headers,
    signal: controller.signal,
    onHead,
    onChunk: async (bytes) => {
      await writer!.write(bytes)
      received += bytes.length
    },
    onProgress: () => report(base + received, total),
  }).catch((error: unknown) => {
    writeError = error
    return null
  })
  // The part file keeps every byte received, also when the transfer was paused or broke off.
  await (writer as BatchedWriter | null)?.close().catch((error: unknown) => {
    writeError ??= error
  })
  if (running.get(id) === controller) running.delete(id)

  if (restart && mayRestart) {
    // The service cannot continue this file where it stopped: start over from the first byte.
    source.validator = undefined
    source.total = undefined
    return runSingleInShell(id, source, false)
  }
  if (result !== null && !result.ok && 'aborted' in result) {
    store.update(id, { loaded: base + received })
    return { ok: false, canceled: true }
  }
  if (writeError !== null) return fail(id, messageOf(writeError) || WRITE_FAILED_TEXT)
  if (result === null || !result.ok) {
    if (result !== null && 'error' in result) return fail(id, result.error, result.status)
    return fail(id, INCOMPLETE_TEXT)
  }
  if (total > 0 && base + received !== total) return fail(id, INCOMPLETE_TEXT)
  try {
    const path = await renameIntoPlace(part, folder, safeFileName(taskName))
    singles.delete(id)
    store.update(id, { status: 'done', path, loaded: base + received, speed: undefined, eta: undefined })
    return { ok: true }
  } catch (error) {
    return fail(id, messageOf(error) || WRITE_FAILED_TEXT)
  }
}

async function runSingleOnWeb(id: number, source: SingleSource): Promise<DownloadOutcome> {
  const store = useDownloadsStore()
  const controller = begin(id)
  const kept = partialData.get(id) ?? new Uint8Array(0)
  const offset = kept.length
  const result = await apiClient.download(source.srcPath, {
    offset,
    onProgress: progressReporter(id, offset),
    signal: controller.signal,
  })
  if (running.get(id) === controller) running.delete(id)
  if (!result.ok && 'aborted' in result) {
    const data = offset > 0 && result.status === 200 ? result.bytes : concat(kept, result.bytes)
    partialData.set(id, data)
    store.update(id, { loaded: data.length })
    return { ok: false, canceled: true }
  }
  if (!result.ok) return fail(id, result.error, result.status)
  const data = offset > 0 && result.status === 200 ? result.bytes : concat(kept, result.bytes)
  partialData.delete(id)
  saveBlob(new Blob([data as BlobPart]), safeFileName(source.name))
  store.update(id, { status: 'done', loaded: data.length, speed: undefined, eta: undefined })
  return { ok: true }
}

function concat(a: Uint8Array, b: Uint8Array): Uint8Array {
  const out = new Uint8Array(a.length + b.length)
  out.set(a, 0)
  out.set(b, a.length)
  return out
}

function runSingle(id: number, source: SingleSource): Promise<DownloadOutcome> {
  singles.set(id, source)
  return isNativeShell() ? runSingleInShell(id, source) : runSingleOnWeb(id, source)
}

/** Adds a task for the API path and downloads it; resolves when it is done, paused, cancelled or failed. */
export async function startDownload(path: string, name: string): Promise<DownloadOutcome> {
  const store = useDownloadsStore()
  const task = store.add(uniqueTaskName(store.tasks, name), path)
  try {
    return await runSingle(task.id, { srcPath: path, name })
  } catch (error) {
    return fail(task.id, messageOf(error) || WRITE_FAILED_TEXT)
  }
}

interface StorageEntry {
  type?: string
  id?: number
  name?: string
  fileId?: string
  size?: number
  fileSize?: number
}

async function runFolderJob(id: number): Promise<DownloadOutcome> {
  const store = useDownloadsStore()
  const job = folderJobs.get(id)
  if (!job) return { ok: false, canceled: true }
  const controller = begin(id)
  const signal = controller.signal
  while (job.index < job.files.length && !signal.aborted) {
    const file = job.files[job.index]!
    let ok = false
    let got = 0
    for (let attempt = 0; attempt < ATTEMPTS && !ok && !signal.aborted; attempt++) {
      got = 0
      let writer: BatchedWriter | null = null
      try {
        const w = new BatchedWriter(await fs.open(file.dest, { create: true, truncate: true }))
        writer = w
        const result = await apiClient.downloadStream(file.src, {
          signal,
          onChunk: async (bytes) => {
            await w.write(bytes)
            got += bytes.length
            store.update(id, { loaded: job.doneBytes + got })
          },
        })
        writer = null
        await w.close()
        if (!result.ok && 'aborted' in result) break
        // A body shorter than its announced length is a failed attempt, not a file.
        ok = result.ok && (result.total === 0 || result.loaded === result.total)
      } catch {
        await (writer as BatchedWriter | null)?.close().catch(() => {})
      }
    }
    if (signal.aborted) break
    if (ok) job.doneBytes += got
    else {
      job.failed += 1
      await fs.remove(file.dest).catch(() => {})
    }
    job.index += 1
    store.update(id, { loaded: job.doneBytes })
  }
  if (running.get(id) === controller) running.delete(id)
  if (signal.aborted) {
    if (store.find(id)?.status === 'downloading') store.update(id, { status: 'paused' })
    return { ok: false, canceled: true }
  }
  folderJobs.delete(id)
  if (job.failed > 0) {
    store.update(id, { status: 'error', error: `${job.failed} dosya inemedi (3 denemeye rağmen)`, path: job.root })
    return { ok: false, error: `${job.failed} dosya inemedi` }
  }
  store.update(id, { status: 'done', path: job.root, loaded: job.doneBytes })
  return { ok: true }
}

/** Downloads a storage folder with everything below it into the download folder (inside the shell). */
export async function downloadFolder(folderId: number, folderName: string): Promise<DownloadOutcome> {
  if (!isNativeShell()) return { ok: false, error: DESKTOP_ONLY_TEXT }
  const dir = await resolveDownloadDir()
  if (dir === null) return { ok: false, error: NO_FOLDER_TEXT }
  const root = await paths.join(dir, safeFileName(folderName))
  const files: FolderFile[] = []
  let total = 0
  const walk = async (id: number, local: string): Promise<void> => {
    const listing = await apiClient.get<{ items?: StorageEntry[] }>(`/storage/items?folderId=${id}`)
    if (!listing.ok) return
    await fs.mkdir(local, { recursive: true }).catch(() => {})
    // Names that collide once made safe are numbered, so no entry overwrites another.
    const used = new Set<string>()
    for (const item of listing.data?.items ?? []) {
      const safe = uniqueName(safeFileName(item.name ?? ''), (n) => used.has(n))
      used.add(safe)
      if (item.type === 'folder' && typeof item.id === 'number') {
        await walk(item.id, await paths.join(local, safe))
      } else if (item.fileId) {
        const size = item.size ?? item.fileSize ?? 0
        files.push({ src: `/storage/download/${item.fileId}`, dest: await paths.join(local, safe), size })
        total += size
      }
    }
  }
  await walk(folderId, root)
  const store = useDownloadsStore()
  const task = store.add(`${folderName} (${files.length} dosya)`)
  store.update(task.id, { total, folder: true })
  folderJobs.set(task.id, { files, index: 0, doneBytes: 0, total, root, failed: 0 })
  return runFolderJob(task.id)
}

/** Saves bytes a view already holds as a finished task. */
export async function saveBytes(data: Uint8Array | Blob, name: string): Promise<DownloadOutcome> {
  const store = useDownloadsStore()
  const bytes = data instanceof Blob ? new Uint8Array(await data.arrayBuffer()) : data
  const task = store.add(uniqueTaskName(store.tasks, name))
  store.update(task.id, { total: bytes.length, loaded: bytes.length })
  if (!isNativeShell()) {
    saveBlob(new Blob([bytes as BlobPart]), safeFileName(name))
    store.update(task.id, { status: 'done' })
    return { ok: true }
  }
  const folder = await resolveDownloadDir()
  if (folder === null) return fail(task.id, NO_FOLDER_TEXT)
  try {
    const path = await writeNewFile(folder, safeFileName(name), bytes)
    store.update(task.id, { status: 'done', path })
    return { ok: true }
  } catch (error) {
    return fail(task.id, messageOf(error) || WRITE_FAILED_TEXT)
  }
}

/** Fetches an absolute URL without the sign-in header and saves what it answers. */
export async function saveUrl(url: string, name: string): Promise<DownloadOutcome> {
  let blob: Blob
  try {
    const response = await fetch(url)
    if (response.status < 200 || response.status > 299) {
      return { ok: false, status: response.status, error: `HTTP ${response.status}` }
    }
    blob = await response.blob()
  } catch (error) {
    return { ok: false, error: messageOf(error) || SAVE_FAILED_TEXT }
  }
  return saveBytes(blob, name)
}

/** Hands a blob to the browser's own download through a temporary link. */
export function saveBlob(blob: Blob, name: string): void {
  const url = URL.createObjectURL(blob)
  const link = document.createElement('a')
  link.href = url
  link.download = name || FALLBACK_NAME
  document.body.appendChild(link)
  link.click()
  link.remove()
  setTimeout(() => URL.revokeObjectURL(url), 1000)
}

export function pauseDownload(id: number): void {
  useDownloadsStore().update(id, { status: 'paused', speed: undefined, eta: undefined })
  running.get(id)?.abort()
  running.delete(id)
}

export function resumeDownload(id: number): void {
  if (running.has(id)) return
  if (folderJobs.has(id)) {
    void runFolderJob(id)
    return
  }
  const task = useDownloadsStore().find(id)
  const source = singles.get(id) ?? (task?.srcPath ? { srcPath: task.srcPath, name: task.name } : null)
  if (source === null) return
  void runSingle(id, source).catch((error: unknown) => fail(id, messageOf(error) || WRITE_FAILED_TEXT))
}

export async function cancelDownload(id: number): Promise<void> {
  const store = useDownloadsStore()
  const task = store.find(id)
  running.get(id)?.abort()
  running.delete(id)
  const wasSingle = !folderJobs.has(id) && task?.folder !== true
  singles.delete(id)
  partialData.delete(id)
  folderJobs.delete(id)
  store.remove(id)
  // A cancelled single download leaves no part file behind; a folder job keeps the files it wrote.
  if (wasSingle && task && task.status !== 'done' && isNativeShell()) {
    const folder = await resolveDownloadDir()
    if (folder !== null) await fs.remove(await partPathOf(folder, task.name)).catch(() => {})
  }
}

export async function openDownloadFolder(): Promise<void> {
  const dir = await appSettings.getDownloadDir()
  if (dir) await openPath(dir).catch(() => {})
}

export async function openDownloadedFile(path: string): Promise<void> {
  if (!isNativeShell()) return
  await openPath(path).catch(() => {})
}

export async function chooseDownloadDir(): Promise<string | null> {
  const chosen = await dialog.open({ directory: true, title: DIALOG_TITLE }).catch(() => null)
  if (typeof chosen !== 'string') return null
  await appSettings.setDownloadDir(chosen)
  return chosen
}

export async function deleteDownloadedFile(path: string): Promise<boolean> {
  if (!isNativeShell()) return false
  try {
    await fs.remove(path)
    return true
  } catch {
    return false
  }
}

/** Forgets every running job; for tests. */
export function resetDownloadManagerForTests(): void {
  for (const c of running.values()) c.abort()
  running.clear()
  singles.clear()
  partialData.clear()
  folderJobs.clear()
}
