// The upload queue of "Dosyalarım": files queued from any page go up one at a time across the whole
// application, in the order of queuing, each with a jobs entry; the queue outlives the page.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { failureText } from '../app/api/errors'
import { useJobsStore } from '../app/stores/jobsStore'
import { emitWindowEvent } from '../app/util/events'
import { CANCELLED_TEXT } from './nativeUpload'
import { storageApi } from './storageApi'

export type UploadStatus = 'queued' | 'uploading' | 'done' | 'error'

export interface UploadRow {
  id: string
  name: string
  size: number
  folderId: number | null
  status: UploadStatus
  error?: string
}

export interface StorageUploadedDetail {
  folderId: number | null
  ok: boolean
  name: string
  /** The user cancelled it: not a failure to report. */
  cancelled?: boolean
}

/** How long finished rows stay after the queue ran empty. */
export const FINISHED_ROWS_MS = 4000
export const UPLOAD_FAILED = 'Yüklenemedi'

export const useStorageUploadsStore = defineStore('storageUploads', () => {
  const items = ref<UploadRow[]>([])
  const active = computed(() => items.value.filter((r) => r.status === 'queued' || r.status === 'uploading'))
  const queue: { id: string; file: File }[] = []
  let running = false

  const row = (id: string) => items.value.find((r) => r.id === id)

  function enqueue(files: readonly File[], folderId: number | null): void {
    const jobs = useJobsStore()
    for (const file of files) {
      const id = `up:${Date.now()}:${Math.random().toString(36).slice(2, 7)}`
      items.value.push({ id, name: file.name, size: file.size, folderId, status: 'queued' })
      queue.push({ id, file })
      jobs.start({
        id,
        label: `Dosyalarım: ${file.name}`,
        path: folderId === null ? '/storage/files' : `/storage/files?folder=${folderId}`,
        icon: 'pi pi-folder-open',
      })
    }
    void pump()
  }

  async function pump(): Promise<void> {
    if (running) return
    running = true
    const jobs = useJobsStore()
    try {
      while (queue.length > 0) {
        const { id, file } = queue.shift()!
        const current = row(id)
        if (!current) continue
        current.status = 'uploading'
        // The queue's entry is the upload's one entry: the shell's upload takes it and gives it its cancel.
        const result = await storageApi.upload(file, current.folderId, (sent, total) => {
          if (total > 0) jobs.update(id, { progress: sent / total })
        }, id)
        const ok = result.ok
        const cancelled = !result.ok && result.error === CANCELLED_TEXT
        const updated = row(id)
        if (updated) {
          updated.status = ok ? 'done' : 'error'
          if (!ok) updated.error = cancelled ? CANCELLED_TEXT : failureText(result, UPLOAD_FAILED)
        }
        jobs.finish(id, ok ? 'done' : 'error')
        const detail: StorageUploadedDetail = { folderId: current.folderId, ok, name: file.name, ...(cancelled ? { cancelled } : {}) }
        emitWindowEvent('storage:uploaded', detail)
      }
    } finally {
      running = false
    }
    setTimeout(() => {
      items.value = items.value.filter((r) => r.status === 'queued' || r.status === 'uploading')
    }, FINISHED_ROWS_MS)
  }

  return { items, active, enqueue }
})
