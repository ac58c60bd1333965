// The public upload of "Dosya Paylaşım": one file at a time for the whole application, its progress
// from two sources (the bytes this side sent and the service's own count), the resulting links, and a
// jobs entry on the page's path. The state outlives the page, so leaving it does not stop the upload.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { useJobsStore } from '../app/stores/jobsStore'
import { emitWindowEvent } from '../app/util/events'
import { deleteLinkUrl, publicDownloadUrl, publicFilesApi } from './fileShareApi'
import { detailSize } from './sizeText'
import { failureText } from '../app/api/errors'

/** The pause between two progress polls; each poll waits for the previous answer. */
export const PROGRESS_POLL_MS = 600

export const useFileshareStore = defineStore('fileshare', () => {
  const uploading = ref(false)
  const percent = ref(0)
  const phase = ref('')
  const fileName = ref('')
  const totalSize = ref('')
  const error = ref('')
  const showResult = ref(false)
  const downloadLink = ref('')
  const deleteLink = ref('')

  // Both sources only ever raise the bar, and neither may show 100 before the upload has answered.
  function raise(to: number, jobId: string): void {
    const next = Math.min(99, Math.round(to))
    if (next <= percent.value) return
    percent.value = next
    phase.value = `Yükleniyor… %${next}`
    useJobsStore().update(jobId, { progress: next / 100 })
  }

  async function pollProgress(uploadId: string, jobId: string, done: { value: boolean; wake: () => void }): Promise<void> {
    while (!done.value) {
      const answer = await publicFilesApi.progress(uploadId)
      const reported = answer.ok ? answer.data?.percent : undefined
      if (!done.value && typeof reported === 'number' && Number.isFinite(reported) && reported > percent.value) raise(reported, jobId)
      else if (!done.value && percent.value === 0) phase.value = 'Yükleniyor…'
      if (done.value) return
      await new Promise<void>((resolve) => {
        const timer = setTimeout(resolve, PROGRESS_POLL_MS)
        done.wake = () => {
          clearTimeout(timer)
          resolve()
        }
      })
    }
  }

  async function uploadFile(file: File): Promise<void> {
    if (uploading.value) return
    error.value = ''
    showResult.value = false
    uploading.value = true
    percent.value = 0
    phase.value = 'Hazırlanıyor…'
    fileName.value = file.name
    totalSize.value = detailSize(file.size)
    const jobs = useJobsStore()
    const jobId = `fileshare:${Date.now()}`
    jobs.start({ id: jobId, label: `Dosya Paylaşım: ${file.name}`, path: '/sharing/files', icon: 'pi pi-upload', progress: 0 })

    const started = await publicFilesApi.start(file.name, file.size)
    const uploadId = started.ok ? started.data?.uploadId : undefined
    if (!started.ok || uploadId === undefined || uploadId === null || uploadId === '') {
      error.value = (!started.ok && started.error) || 'Yükleme başlatılamadı'
      uploading.value = false
      jobs.finish(jobId, 'error')
      return
    }

    const done = { value: false, wake: () => {} }
    // The poll ends by itself once it sees the upload answered; a slow poll never holds up the result.
    void pollProgress(String(uploadId), jobId, done)
    const result = await publicFilesApi.upload(String(uploadId), file, (loaded, total) => {
      if (total > 0) raise((loaded / total) * 100, jobId)
    })
    done.value = true
    done.wake()

    const data = result.ok ? result.data : undefined
    if (!result.ok || !data) {
      error.value = failureText(result, 'Yükleme başarısız')
      uploading.value = false
      jobs.finish(jobId, 'error')
      return
    }
    percent.value = 100
    phase.value = 'Tamamlandı!'
    downloadLink.value = data.downloadUrl || publicDownloadUrl(data.id)
    deleteLink.value = data.deleteUrl || deleteLinkUrl(data.id, data.deleteToken)
    emitWindowEvent('fileshare:uploaded')
    showResult.value = true
    uploading.value = false
    jobs.finish(jobId, 'done')
  }

  function reset(): void {
    showResult.value = false
    uploading.value = false
    percent.value = 0
    fileName.value = ''
    downloadLink.value = ''
    deleteLink.value = ''
    error.value = ''
  }

  return { uploading, percent, phase, fileName, totalSize, error, showResult, downloadLink, deleteLink, uploadFile, reset }
})
