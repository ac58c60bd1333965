// The web side of the chunked upload bridge: a form with one file is handed to the native side in
// 4 MiB raw slices (the next one read from the file while the last is on its way), which it sends to
// the service as one streamed multipart request, reporting progress through "upload://progress". The
// upload is opened with the file's size, so the send starts at once and goes out while the slices still
// arrive. A file the user picked in the window's own file chooser is not carried out of the page at
// all: the native side learnt its path from the chooser and reads it itself, by the handle it issued
// for that choice (matched here by name, size and modification time). Files dropped on the window
// from another program go the same way: WebKit hands the page's drop no File for them, so the page
// takes the window's record of the drop (`filesOfDrop`) and uploads each by its handle. The running
// upload is listed in the jobs store, where it can be cancelled.
import { hasSingleFile, type NativeUploadAnswer, type ProgressCallback } from '../app/api/client'
import { invoke, invokeRaw, listen } from '../app/native/bridge'
import { useJobsStore } from '../app/stores/jobsStore'

export { hasSingleFile }

export const SLICE_BYTES = 4 * 1024 * 1024
export const NO_FILE_TEXT = 'Dosya yok'
export const CANCELLED_TEXT = 'Yükleme iptal edildi'
/**
 * Progress reaches the page's views at most this often (the first at once, then the latest of each
 * interval): one event per MiB, each redrawing the jobs list, slowed the slices themselves by half.
 */
export const PROGRESS_INTERVAL_MS = 100
/** The native side's answer to a slice of an upload that is no longer open (its send ended). */
const NOT_FOUND_TEXT = 'yükleme bulunamadı'

/** A file the user chose in the window's file chooser, as the native side lists it. */
export interface ChosenFile {
  handle: string
  name: string
  size: number
  /** Milliseconds since the epoch, as a File's lastModified. */
  modified: number
}

export interface UploadProgress {
  id: string
  sent: number
  total: number
}

declare module '../app/native/commands' {
  interface CommandMap {
    upload_open: { args: { id: string; size?: number; file?: string }; answer: null }
    upload_chosen: { args: Record<string, never>; answer: ChosenFile[] }
    upload_dropped: { args: Record<string, never>; answer: ChosenFile[] }
    upload_chunk: { args: RawBody; answer: number }
    upload_send: {
      args: {
        args: {
          id: string
          url: string
          method: string
          field: string
          fileName: string
          mime: string | null
          fields: [string, string][]
          headers: [string, string][]
        }
      }
      answer: NativeUploadAnswer
    }
    upload_cancel: { args: { id: string }; answer: null }
  }
  interface EventMap {
    'upload://progress': UploadProgress
  }
}

export interface NativeUploadOptions {
  id?: string
  /** The running-jobs entry that already lists this upload (a queue's); it gets the cancel, and its owner ends it. */
  jobId?: string
  url: string
  method?: string
  headers?: Record<string, string>
  onProgress?: ProgressCallback
}

function randomId(): string {
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID()
  return `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`
}

/**
 * The handle of the chooser's choice that is this file, or null: a file dropped on the page, made by
 * the page, or alike to more than one choice (two copies with the same name, size and time) goes
 * slice by slice, as only the page knows which bytes it holds.
 */
async function chosenHandle(file: File): Promise<string | null> {
  const chosen = await invoke('upload_chosen', {}).catch(() => [] as ChosenFile[])
  // WebKit gives a File read from disk its time in whole seconds; the native side knows it finer.
  const sameTime = (modified: number) =>
    modified === file.lastModified || (file.lastModified % 1000 === 0 && Math.floor(modified / 1000) * 1000 === file.lastModified)
  const alike = chosen.filter((c) => c.name === file.name && c.size === file.size && sameTime(c.modified))
  return alike.length === 1 ? alike[0]!.handle : null
}

/**
 * The stand-in File of a dropped file holds a few bytes that name its handle, with a mark random to this
 * page, so that it is known again after the form has copied it (FormData makes a new File of the same
 * bytes). Its size reads as the dropped file's; the upload takes it from the window's record.
 */
const STAND_IN_MARK = `zemlor-dropped-file:${randomId()}:`
const standIns = new Map<string, ChosenFile>()

/** The dropped file a stand-in names, or null for any other File. */
async function standInOf(file: File): Promise<ChosenFile | null> {
  const text = await file
    .slice(0, STAND_IN_MARK.length + 64)
    .text()
    .catch(() => '')
  return text.startsWith(STAND_IN_MARK) ? (standIns.get(text.slice(STAND_IN_MARK.length)) ?? null) : null
}

/**
 * The files of a drop on the page, to upload like picked ones. WebKit gives a drop from another program
 * (a file manager) no File, only its text/uri-list: the window recorded that drop's local files before
 * the page saw it, and each becomes a stand-in File that the upload knows by its handle. Call it from
 * the drop handler itself: the drop's data is readable only there.
 */
export async function filesOfDrop(data: DataTransfer | null | undefined): Promise<File[]> {
  const files = [...(data?.files ?? [])]
  const named = [...(data?.types ?? [])].includes('text/uri-list')
  if (files.length > 0 || !named) return files
  const dropped = await invoke('upload_dropped', {}).catch(() => [] as ChosenFile[])
  return dropped.map((d) => {
    standIns.set(d.handle, d)
    const standIn = new File([STAND_IN_MARK + d.handle], d.name, { lastModified: d.modified })
    // The queue shows and counts the dropped file's size, not the mark's.
    Object.defineProperty(standIn, 'size', { value: d.size })
    return standIn
  })
}

/** Uploads the form's file through the native side; resolves {status, body} whatever the status. */
export async function nativeUpload(form: FormData, options: NativeUploadOptions): Promise<NativeUploadAnswer> {
  let file: File | null = null
  let field = 'file'
  const fields: [string, string][] = []
  form.forEach((value, key) => {
    if (typeof File !== 'undefined' && value instanceof File) {
      file = value
      field = key
    } else {
      fields.push([key, String(value)])
    }
  })
  if (file === null) throw new Error(NO_FILE_TEXT)
  const chosen: File = file
  const id = options.id ?? randomId()
  const standIn = await standInOf(chosen)
  const size = standIn?.size ?? chosen.size
  const jobs = useJobsStore()
  const owned = options.jobId === undefined
  const jobId = options.jobId ?? `upload-${id}`
  let unlisten: (() => void) | null = null
  let cancelled = false
  const report = (sent: number, total: number) => {
    if (total > 0) jobs.update(jobId, { progress: Math.min(1, sent / total) })
    options.onProgress?.(sent, total)
  }
  // The latest progress not yet shown, and the timer that shows it.
  const progress = {
    latest: null as [number, number] | null,
    timer: null as ReturnType<typeof setTimeout> | null,
    flush() {
      if (progress.latest === null) {
        progress.timer = null
        return
      }
      const [sent, total] = progress.latest
      progress.latest = null
      report(sent, total)
      progress.timer = setTimeout(() => progress.flush(), PROGRESS_INTERVAL_MS)
    },
    stop() {
      if (progress.timer !== null) clearTimeout(progress.timer)
      progress.timer = null
    },
  }
  const cancel = async () => {
    cancelled = true
    await invoke('upload_cancel', { id }).catch(() => {})
  }
  // One entry per upload: the caller's when it lists the upload itself, else one of its own.
  if (owned) {
    jobs.start({
      id: jobId,
      label: chosen.name,
      path: typeof location === 'undefined' ? '/' : location.pathname,
      icon: 'pi pi-upload',
      progress: 0,
      cancel,
    })
  } else {
    jobs.update(jobId, { cancel, progress: 0 })
  }
  try {
    const handle = standIn?.handle ?? (await chosenHandle(chosen))
    await invoke('upload_open', handle === null ? { id, size } : { id, size, file: handle })
    unlisten = await listen('upload://progress', (event) => {
      const p = event.payload as UploadProgress
      if (p.id !== id) return
      progress.latest = [p.sent, p.total || size]
      if (progress.timer === null) progress.flush()
    })
    // The send waits on the native side for each block of the file it reaches; it ends once the last
    // slice is in (or the service answered early, or the upload was cancelled).
    let sendEnded = false
    const sending = invoke('upload_send', {
      args: {
        id,
        url: options.url,
        method: options.method ?? 'POST',
        field,
        fileName: chosen.name,
        mime: chosen.type === '' ? null : chosen.type,
        fields,
        headers: Object.entries(options.headers ?? {}),
      },
    }).then(
      (answer) => ({ answer }),
      (error: unknown) => ({ error }),
    )
    void sending.then(() => (sendEnded = true))
    const read = (offset: number) =>
      chosen
        .slice(offset, Math.min(offset + SLICE_BYTES, size))
        .arrayBuffer()
        .then((b) => new Uint8Array(b))
    // Slices go one at a time (each waits for the last answer), but the next one is read meanwhile.
    let failed: { error: unknown } | null = null
    try {
      // A chosen file is read by the send itself.
      let next = size > 0 && handle === null ? read(0) : null
      for (let offset = 0; next !== null && !sendEnded; offset += SLICE_BYTES) {
        const slice = await next
        next = offset + SLICE_BYTES < size ? read(offset + SLICE_BYTES) : null
        if (cancelled) throw CANCELLED_TEXT
        await invokeRaw('upload_chunk', slice, { 'x-upload-id': id })
      }
    } catch (error) {
      // The send is stopped and awaited, so that no part of the upload outlives the failure. A slice
      // that found no upload came after the send had ended on its own: the send's outcome says more.
      if (error !== NOT_FOUND_TEXT) failed = { error }
      await invoke('upload_cancel', { id }).catch(() => {})
    }
    const outcome = await sending
    if (!('answer' in outcome)) throw failed ? failed.error : outcome.error
    const answer = outcome.answer
    progress.stop()
    if (progress.latest !== null) report(...progress.latest)
    options.onProgress?.(size, size)
    if (owned) jobs.finish(jobId, 'done')
    return answer
  } catch (error) {
    await invoke('upload_cancel', { id }).catch(() => {})
    if (owned) jobs.finish(jobId, 'error')
    // A cancel from the jobs list while a slice was on its way makes that slice find no upload: the
    // user's reason is the cancel.
    throw cancelled ? CANCELLED_TEXT : error
  } finally {
    progress.stop()
    unlisten?.()
  }
}
