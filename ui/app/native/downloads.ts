// Downloads that the shell runs into the download folder: the body goes from the connection to the
// file inside the shell, on a thread of its own; the page hears of the head and the count by events
// and never carries the bytes.
import { invoke, listen, type DownloadOutcome, type DownloadStart } from './bridge'

export type { DownloadOutcome, DownloadStart }

export interface DownloadHeadEvent {
  validator: string | null
  total: number
  append: boolean
}

export interface RunOptions {
  signal?: AbortSignal
  onHead?: (head: DownloadHeadEvent) => void
  onProgress?: (loaded: number, total: number) => void
}

/** Runs one download in the shell; an abort of the signal stops it and it answers `aborted`. */
export async function runDownload(args: DownloadStart, options: RunOptions = {}): Promise<DownloadOutcome> {
  const { id } = args
  const offs = await Promise.all([
    listen('download://head', ({ payload }) => {
      if (payload.id === id) options.onHead?.(payload)
    }),
    listen('download://progress', ({ payload }) => {
      if (payload.id === id) options.onProgress?.(payload.loaded, payload.total)
    }),
  ])
  const stop = () => void invoke('download|cancel', { id }).catch(() => {})
  options.signal?.addEventListener('abort', stop, { once: true })
  try {
    if (options.signal?.aborted) return { aborted: true, loaded: 0 }
    return await invoke('download|start', args)
  } finally {
    options.signal?.removeEventListener('abort', stop)
    for (const off of offs) off()
  }
}

/** Makes the folder `rel` below `folder` (and the missing ones on its way), never through a link. */
export async function makeFolder(folder: string, rel: string): Promise<void> {
  await invoke('download|make_folder', { folder, rel })
}
