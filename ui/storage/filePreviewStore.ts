// The `filePreview` store: what the preview dialogs show of a stored file. "Dosyalarım" and the shares of
// friends each have a dialog, and the page cache keeps both pages, so each dialog takes an id and its
// preview is kept apart by it. Only the file shown last is shown: an answer (or its text, read after it)
// for a file since replaced or closed is left unshown however late it arrives. An image or a PDF is shown
// from a blob address, which is freed once, when its file is replaced or closed or the dialog goes.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { latestAsk, type LatestAsk } from '../app/util/latestAsk'
import { imageBlobType, previewKind, type PreviewKind } from './previewKind'
import { storageApi } from './storageApi'
import { failureText } from '../app/api/errors'

export const PREVIEW_FAILED = 'Önizleme yüklenemedi'

export interface FilePreview {
  kind: PreviewKind
  loading: boolean
  error: string
  /** The blob address of an image or a PDF, or the media address of a video or a sound. */
  src: string
  /** The text of a text or an HTML file. */
  text: string
}

export interface PreviewedFile {
  fileId: string
  contentType: string
  /** False for a share that allows no downloads: its bytes come from the view endpoint. */
  canDownload: boolean
}

/** What a dialog shows before its first file, and once closed. */
export const emptyPreview = (): FilePreview => ({ kind: 'none', loading: false, error: '', src: '', text: '' })

export const useFilePreviewStore = defineStore('filePreview', () => {
  /** Each dialog's preview, by its id. */
  const previews = ref<Record<string, FilePreview>>({})
  const asks = new Map<string, LatestAsk>()
  const blobUrls = new Map<string, string>()

  /** A new dialog's id, showing nothing. */
  function begin(): string {
    const id = crypto.randomUUID()
    previews.value[id] = emptyPreview()
    asks.set(id, latestAsk())
    return id
  }

  function freeBlob(id: string): void {
    const url = blobUrls.get(id)
    if (url) URL.revokeObjectURL(url)
    blobUrls.delete(id)
  }

  /** Shows `file` in dialog `id`, in place of what it showed. */
  async function show(id: string, file: PreviewedFile): Promise<void> {
    const ask = asks.get(id)
    if (!ask) return
    const mine = ask.next()
    freeBlob(id)
    const kind = previewKind(file.contentType)
    previews.value[id] = { ...emptyPreview(), kind, loading: true }
    const shown = (): FilePreview | null => (ask.isLatest(mine) ? (previews.value[id] ?? null) : null)
    try {
      if (kind === 'image' || kind === 'pdf') {
        // Bytes for reading in place: the download endpoint as usual, the view endpoint for view-only shares.
        const r = file.canDownload ? await storageApi.downloadBlob(file.fileId) : await storageApi.viewBlob(file.fileId)
        const preview = shown()
        if (!preview) return
        if (!r.ok) preview.error = failureText(r, PREVIEW_FAILED)
        else {
          const url = URL.createObjectURL(new Blob([r.blob], { type: kind === 'pdf' ? 'application/pdf' : imageBlobType(file.contentType) }))
          blobUrls.set(id, url)
          preview.src = url
        }
      } else if (kind === 'video' || kind === 'audio') {
        const url = await storageApi.previewSrc(file.fileId)
        const preview = shown()
        if (preview) preview.src = url
      } else if (kind === 'html' || kind === 'text') {
        const r = await storageApi.viewText(file.fileId)
        if (!shown()) return
        const text = r.ok ? await r.blob.text() : ''
        const preview = shown()
        if (!preview) return
        if (!r.ok) preview.error = failureText(r, PREVIEW_FAILED)
        else preview.text = text
      }
    } finally {
      const preview = shown()
      if (preview) preview.loading = false
    }
  }

  /** Dialog `id` closed: it shows nothing, its blob address is freed, and answers on their way are dropped. */
  function hide(id: string): void {
    asks.get(id)?.drop()
    freeBlob(id)
    if (previews.value[id]) previews.value[id] = emptyPreview()
  }

  /** Dialog `id` went. */
  function release(id: string): void {
    hide(id)
    asks.delete(id)
    delete previews.value[id]
  }

  return { previews, begin, show, hide, release }
})
