// The download manager: the UI's one place for saving files to the disk. Single downloads stream into
// "<name>.part" in the download folder and are renamed into place when complete; a pause keeps the
// part file and a resume asks for the rest with the first answer's validator (If-Range), starting over
// when the service cannot continue exactly there. Which part file is a task's, its validator and why a
// task failed are kept in the task's record (taskRecords), so a restart of the program finds them
// again. Folder downloads fetch file after file with three attempts each. On the plain web finished
// bytes go to the browser's own download.
import { apiClient } from '../api/client'
import * as dialog from '../native/dialog'
import * as fs from '../native/fs'
import { openPath } from '../native/opener'
import { makeFolder, runDownload, type DownloadOutcome as ShellOutcome } from '../native/downloads'
import * as paths from '../native/paths'
import { isNativeShell } from '../platform'
import { appSettings } from './appSettings'
import { useDownloadsStore, type DownloadTask } from './downloadsStore'
import { FALLBACK_NAME, fitName, NAME_MAX_BYTES, safeFileName, uniqueDiskPath, uniqueName, uniqueTaskName } from './fileNames'
import * as records from './taskRecords'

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
export const NO_SPACE_TEXT = 'Diskte yer kalmadı'
export const NO_SPACE_RESUMABLE_TEXT = 'Diskte yer kalmadı · yer açınca Devam Et ile kaldığı yerden sürer'
export const NOT_LISTED_TEXT = 'Bazı klasörler listelenemedi: içlerindeki dosyalar inmedi'
const ATTEMPTS = 3
const PART_SUFFIX = '.part'
const SPEED_INTERVAL_MS = 400

interface SingleSource {
  srcPath: string
  name: string
  /** The first answer's ETag (else Last-Modified); a resume is asked for only while it is known. */
  validator?: string
  /** The whole file's size as the first answer gave it. */
  total?: number
  /** The part file reserved for this task alone (created exclusively at its start, named in its record). */
  part?: string
}

interface FolderFile {
  src: string
  dest: string
  /** `dest` below the download folder. */
  rel: string
  size: number
}

interface FolderJob {
  files: FolderFile[]
  index: number
  doneBytes: number
  total: number
  root: string
  /** The download folder that `root` lies in. */
  dir: string
  failed: number
  /** Folders whose listing failed: their files are not in `files`. */
  unlisted: number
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
  if (set) {
    // A download folder removed since it was chosen is made again, as on first use.
    await fs.mkdir(set, { recursive: true }).catch(() => {})
    return set
  }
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
async function placeAtFreeName(
  folder: string,
  name: string,
  place: (path: string) => Promise<void>,
  holder: (path: string) => string = (p) => p,
): Promise<string> {
  // A name counts as taken when the file or the file it would be placed as exists.
  const taken = async (p: string) => (await fs.exists(p)) || (holder(p) !== p && (await fs.exists(holder(p))))
  for (;;) {
    const path = await uniqueDiskPath(folder, name, taken, (f, n) => paths.join(f, n))
    if (path === null) throw new Error(WRITE_FAILED_TEXT)
    try {
      await place(path)
      return path
    } catch (error) {
      if (await taken(path)) continue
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

/**
 * Reserves a part file for one task: "<safe name>.part", or a numbered form when another task (or
 * anything else) holds that name, created exclusively so no two tasks ever write the same file.
 */
async function reservePart(folder: string, taskName: string): Promise<string> {
  const name = fitName(safeFileName(taskName), NAME_MAX_BYTES - PART_SUFFIX.length)
  let created: fs.FileHandle | null = null
  const path = await placeAtFreeName(folder, name, async (p) => {
    created = await fs.open(`${p}${PART_SUFFIX}`, { createNew: true })
  }, (p) => `${p}${PART_SUFFIX}`)
  await (created as fs.FileHandle | null)?.close()
  return `${path}${PART_SUFFIX}`
}

/** The final name a part file was reserved for. */
function finalNameOf(part: string): string {
  const slash = part.lastIndexOf('/')
  return part.slice(slash + 1, part.length - PART_SUFFIX.length)
}

function isNoSpace(error: unknown): boolean {
  return /no space left on device|ENOSPC/i.test(messageOf(error))
}

function begin(id: number): AbortController {
  useDownloadsStore().update(id, { status: 'downloading', error: undefined })
  running.get(id)?.abort()
  const controller = new AbortController()
  running.set(id, controller)
  return controller
}

function fail(id: number, error: string, status?: number): DownloadOutcome {
  // The reason outlives the program in the task's record; the saved list has no key for it.
  void records.recordError(id, error)
  useDownloadsStore().update(id, { status: 'error', error, speed: undefined, eta: undefined })
  return status === undefined ? { ok: false, error } : { ok: false, error, status }
}

/** One transfer of a single download into its part file; retried by `runSingleInShell`. */
interface Attempt {
  outcome: DownloadOutcome | null
  /** The answer broke off or stalled: worth another attempt from where the part file ends. */
  broke: boolean
}

async function runSingleInShell(id: number, source: SingleSource): Promise<DownloadOutcome> {
  const controller = begin(id)
  const folder = await resolveDownloadDir()
  if (folder === null) {
    running.delete(id)
    return fail(id, NO_FOLDER_TEXT)
  }
  const taskName = useDownloadsStore().find(id)?.name ?? source.name
  if (source.part === undefined || !(await fs.exists(source.part).catch(() => false))) {
    source.validator = undefined
    source.total = undefined
    try {
      source.part = await records.reservePart(id, source.srcPath, () => reservePart(folder, taskName))
    } catch (error) {
      running.delete(id)
      return fail(id, messageOf(error) || WRITE_FAILED_TEXT)
    }
  }
  for (let attempt = 1; ; attempt++) {
    const result = await transferOnce(id, source, controller)
    if (result.outcome !== null) {
      if (running.get(id) === controller) running.delete(id)
      return result.outcome
    }
    // Like the folder download's retries: three attempts, each going on where the part file ends.
    if (attempt < ATTEMPTS) continue
    if (running.get(id) === controller) running.delete(id)
    return fail(id, INCOMPLETE_TEXT)
  }
}

/** The folder and the name of a path in it. */
function splitPath(path: string): { folder: string; name: string } {
  const slash = path.lastIndexOf('/')
  return { folder: slash <= 0 ? '/' : path.slice(0, slash), name: path.slice(slash + 1) }
}

/**
 * One transfer of the part file, run by the shell: the body goes from the connection into the part
 * file there (going on from where it ends while the service answers the rest of the same file), and
 * the finished file is renamed into place there; the page keeps the task and follows the count.
 */
async function transferOnce(id: number, source: SingleSource, controller: AbortController): Promise<Attempt> {
  const store = useDownloadsStore()
  const { folder, name } = splitPath(source.part!)
  let report: ((loaded: number, total: number) => void) | null = null
  const target = await apiClient.requestTarget(source.srcPath)
  const outcome = await runDownload(
    {
      id,
      url: target.url,
      headers: Object.entries(target.headers),
      folder,
      rel: name,
      ...(source.validator !== undefined ? { validator: source.validator } : {}),
      ...(source.total !== undefined ? { total: source.total } : {}),
      placeAs: finalNameOf(source.part!),
    },
    {
      signal: controller.signal,
      onHead: (head) => {
        if (!head.append) {
          source.validator = head.validator ?? undefined
          source.total = head.total > 0 ? head.total : undefined
          void records.updateRecord(id, { validator: source.validator, total: source.total })
        }
      },
      onProgress: (loaded, total) => {
        // Speed counts from the first count of this transfer (where the part file went on from).
        report ??= progressReporter(id, loaded)
        report(loaded, total)
      },
    },
  ).catch((error: unknown): ShellOutcome => ({ error: messageOf(error) || WRITE_FAILED_TEXT }))
  if ('aborted' in outcome) {
    store.update(id, { loaded: outcome.loaded })
    return { outcome: { ok: false, canceled: true }, broke: false }
  }
  if ('broke' in outcome) return { outcome: null, broke: true }
  if ('done' in outcome) {
    singles.delete(id)
    store.update(id, { status: 'done', path: outcome.path, loaded: outcome.loaded, total: outcome.total, speed: undefined, eta: undefined })
    await records.dropRecord(id)
    return { outcome: { ok: true }, broke: false }
  }
  if (outcome.noSpace) return { outcome: await failedWrite(id, source, outcome.error), broke: false }
  return { outcome: fail(id, outcome.error, outcome.status), broke: false }
}

/**
 * A write that failed: a full disk keeps the part file only while the task can go on from it (a
 * validator is known), and says so; otherwise the part file goes, so the space comes back.
 */
async function failedWrite(id: number, source: SingleSource, error: unknown): Promise<DownloadOutcome> {
  if (!isNoSpace(error)) return fail(id, messageOf(error) || WRITE_FAILED_TEXT)
  const kept = source.validator !== undefined && source.part !== undefined
  if (!kept) {
    source.part = undefined
    source.validator = undefined
    source.total = undefined
    await records.dropPart(id)
  }
  return fail(id, kept ? NO_SPACE_RESUMABLE_TEXT : NO_SPACE_TEXT)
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

async function runSingle(id: number, source: SingleSource): Promise<DownloadOutcome> {
  singles.set(id, source)
  if (!isNativeShell()) return runSingleOnWeb(id, source)
  const outcome = await runSingleInShell(id, source)
  // Cancelled while its part file was being reserved or its transfer was ending: nothing of it stays.
  if (useDownloadsStore().find(id) === undefined) await records.forgetTask(id)
  return outcome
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
    let refused = false
    for (let attempt = 0; attempt < ATTEMPTS && !ok && !refused && !signal.aborted; attempt++) {
      got = 0
      // The shell writes the file below the download folder, never through a link on its way.
      const target = await apiClient.requestTarget(file.src)
      const outcome = await runDownload(
        { id, url: target.url, headers: Object.entries(target.headers), folder: job.dir, rel: file.rel, makeFolders: true },
        {
          signal,
          onProgress: (loaded) => {
            got = loaded
            store.update(id, { loaded: job.doneBytes + got })
          },
        },
      ).catch((error: unknown): ShellOutcome => ({ error: messageOf(error) || WRITE_FAILED_TEXT }))
      if ('aborted' in outcome) break
      if ('done' in outcome) {
        ok = true
        got = outcome.loaded
      }
      // A file or folder in the way that is no plain one of the user's: nothing was written, and
      // nothing there may be removed.
      if ('refused' in outcome && outcome.refused) refused = true
    }
    if (signal.aborted) break
    if (ok) job.doneBytes += got
    else {
      job.failed += 1
      if (!refused) await fs.remove(file.dest).catch(() => {})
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
  // A folder that could not be listed is skipped, but the finished task says files are missing.
  store.update(id, { status: 'done', path: job.root, loaded: job.doneBytes, ...(job.unlisted > 0 ? { note: NOT_LISTED_TEXT } : {}) })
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
  let unlisted = 0
  const walk = async (id: number, local: string, rel: string): Promise<void> => {
    const listing = await apiClient.get<{ items?: StorageEntry[] }>(`/storage/items?folderId=${id}`)
    if (!listing.ok) {
      unlisted += 1
      return
    }
    await makeFolder(dir, rel).catch(() => {})
    // Names that collide once made safe are numbered, so no entry overwrites another.
    const used = new Set<string>()
    for (const item of listing.data?.items ?? []) {
      const safe = uniqueName(safeFileName(item.name ?? ''), (n) => used.has(n))
      used.add(safe)
      if (item.type === 'folder' && typeof item.id === 'number') {
        await walk(item.id, await paths.join(local, safe), `${rel}/${safe}`)
      } else if (item.fileId) {
        const size = item.size ?? item.fileSize ?? 0
        files.push({ src: `/storage/download/${item.fileId}`, dest: await paths.join(local, safe), rel: `${rel}/${safe}`, size })
        total += size
      }
    }
  }
  await walk(folderId, root, safeFileName(folderName))
  const store = useDownloadsStore()
  const task = store.add(`${folderName} (${files.length} dosya)`)
  store.update(task.id, { total, folder: true })
  folderJobs.set(task.id, { files, index: 0, doneBytes: 0, total, root, dir, failed: 0, unlisted })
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

/**
 * The single download to run for the task: the one started in this run, else the saved source with
 * the part file, validator and size its record kept (a restart), else the saved source alone.
 */
async function sourceOf(id: number): Promise<SingleSource | null> {
  const known = singles.get(id)
  if (known !== undefined) return known
  const task = useDownloadsStore().find(id)
  if (!task?.srcPath) return null
  const source: SingleSource = { srcPath: task.srcPath, name: task.name }
  const record = isNativeShell() ? await records.recordOf(id) : undefined
  if (record?.part !== undefined && record.srcPath === task.srcPath) {
    source.part = record.part
    source.validator = record.validator
    source.total = record.total
  }
  return source
}

// Tasks whose source is being looked up for a resume, so two quick clicks start one transfer.
const resuming = new Set<number>()

export function resumeDownload(id: number): void {
  if (running.has(id) || resuming.has(id)) return
  if (folderJobs.has(id)) {
    void runFolderJob(id)
    return
  }
  resuming.add(id)
  void (async () => {
    try {
      const source = await sourceOf(id)
      // Paused again, cancelled or started meanwhile: nothing more to do here.
      if (source === null || running.has(id) || useDownloadsStore().find(id) === undefined) return
      await runSingle(id, source)
    } catch (error) {
      fail(id, messageOf(error) || WRITE_FAILED_TEXT)
    } finally {
      resuming.delete(id)
    }
  })()
}

export async function cancelDownload(id: number): Promise<void> {
  await removeDownload(id)
}

/**
 * Takes the task off the list and forgets its jobs; a single download's part file goes with it, also
 * one from before a restart (a cancel, "Sil" on a failed row, clearing the finished ones). A folder job
 * keeps the files it wrote.
 */
export async function removeDownload(id: number): Promise<void> {
  running.get(id)?.abort()
  running.delete(id)
  singles.delete(id)
  partialData.delete(id)
  folderJobs.delete(id)
  useDownloadsStore().remove(id)
  await records.forgetTask(id)
}

/** Removes the done and failed tasks, and the part files the failed ones kept. */
export async function clearFinished(): Promise<void> {
  const store = useDownloadsStore()
  const finished = store.tasks.filter((t) => t.status === 'done' || t.status === 'error').map((t) => t.id)
  store.clearFinished()
  for (const id of finished) {
    singles.delete(id)
    await records.forgetTask(id)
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

/**
 * The folder dialog; a chosen folder becomes the download folder once file access admits it. A folder
 * it cannot admit is not stored, and `onRefused` gets the reason.
 */
export async function chooseDownloadDir(onRefused?: (reason: string) => void): Promise<string | null> {
  const chosen = await dialog.open({ directory: true, title: DIALOG_TITLE }).catch(() => null)
  if (typeof chosen !== 'string') return null
  try {
    await fs.admitDownloadDir(chosen)
  } catch (error) {
    onRefused?.(messageOf(error) || WRITE_FAILED_TEXT)
    return null
  }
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
  resuming.clear()
  records.resetTaskRecordsForTests()
}
