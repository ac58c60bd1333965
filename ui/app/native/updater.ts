// The shell's signed self-update. The plain web is always current: `check` answers null there.
import { invoke, listen, type UpdateInfo } from './bridge'
import { isNativeShell } from './shell'

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished'; data: Record<string, never> }

/** An update the endpoint offers; its package is verified by the shell before anything is installed. */
export class Update {
  readonly rid: number
  readonly version: string
  readonly currentVersion: string
  readonly date: string
  readonly body: string

  constructor(info: UpdateInfo) {
    this.rid = info.rid
    this.version = info.version
    this.currentVersion = info.currentVersion
    this.date = info.date
    this.body = info.body
  }

  private async withProgress(
    op: 'updater|download_and_install' | 'updater|download',
    onEvent?: (e: DownloadEvent) => void,
  ): Promise<void> {
    const off = onEvent
      ? await listen('updater://progress', ({ payload }) => {
          if (payload.rid !== this.rid) return
          if (payload.event === 'Started') onEvent({ event: 'Started', data: { contentLength: payload.contentLength } })
          else if (payload.event === 'Progress') onEvent({ event: 'Progress', data: { chunkLength: payload.chunkLength } })
          else onEvent({ event: 'Finished', data: {} })
        })
      : null
    try {
      await invoke(op, { rid: this.rid })
    } finally {
      off?.()
    }
  }

  downloadAndInstall(onEvent?: (e: DownloadEvent) => void): Promise<void> {
    return this.withProgress('updater|download_and_install', onEvent)
  }

  download(onEvent?: (e: DownloadEvent) => void): Promise<void> {
    return this.withProgress('updater|download', onEvent)
  }

  async install(): Promise<void> {
    await invoke('updater|install', { rid: this.rid })
  }
}

/** Asks the update endpoint; null when there is nothing newer (always on the plain web). */
export async function check(options: { timeoutMs?: number } = {}): Promise<Update | null> {
  if (!isNativeShell()) return null
  const info = await invoke('updater|check', options.timeoutMs === undefined ? {} : { timeoutMs: options.timeoutMs })
  return info ? new Update(info) : null
}
