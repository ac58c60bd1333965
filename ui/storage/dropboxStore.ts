// The `dropbox` store: the user's upload boxes (public pages where other people drop files into a
// folder of the user's storage), what each one received, and the changes to them. The state lives as
// long as the panel (`reset` when it goes). Only the latest list asked for is shown: a list asked before
// a change and answered after it does not bring back what the change replaced.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { mapApiError } from '../app/api/client'
import { latestAsk } from '../app/util/latestAsk'
import { dropboxApi, listOf, type NewBox, type ReceivedFile, type UploadBox } from './fileShareApi'
import { localToIso } from './shareDates'

/** The new box form's fields as typed: the numbers may be empty, the expiry is local time. */
export interface BoxForm {
  name: string
  message: string
  maxFiles: number | string
  maxSizeMb: number | string
  expiresAt: string
  password: string
}

const key = (box: UploadBox) => String(box.id)

/** A number field's value, or none when it is empty, 0 or not a number. */
function positive(value: number | string): number | undefined {
  if (value === '') return undefined
  const n = typeof value === 'number' ? value : Number(value)
  return Number.isFinite(n) && n !== 0 ? n : undefined
}

/** The new box's request: only the filled fields, the expiry as UTC. */
function boxOf(form: BoxForm, name: string): NewBox {
  const body: NewBox = { name }
  const message = form.message.trim()
  if (message) body.message = message
  const maxFiles = positive(form.maxFiles)
  if (maxFiles !== undefined) body.maxFiles = maxFiles
  const maxSizeMb = positive(form.maxSizeMb)
  if (maxSizeMb !== undefined) body.maxSizeMb = maxSizeMb
  const expiresAt = localToIso(form.expiresAt)
  if (expiresAt) body.expiresAt = expiresAt
  if (form.password) body.password = form.password
  return body
}

export const useDropboxStore = defineStore('dropbox', () => {
  const boxes = ref<UploadBox[]>([])
  const loading = ref(false)
  const loadError = ref('')
  const creating = ref(false)
  const toggling = ref(new Set<string>())
  const received = ref(new Map<string, { loading: boolean; files: ReceivedFile[] }>())
  const listAsk = latestAsk()

  async function load(): Promise<void> {
    const mine = listAsk.next()
    loading.value = true
    const result = await dropboxApi.list()
    if (!listAsk.isLatest(mine)) return
    loading.value = false
    if (!result.ok) {
      loadError.value = mapApiError(result, 'Kutular alınamadı')
      return
    }
    loadError.value = ''
    boxes.value = listOf(result.data)
  }

  /** A new box: its public address once the service has made it (the list then reloads), else the text that says why not. */
  async function create(form: BoxForm): Promise<{ url: string } | { error: string }> {
    const name = form.name.trim()
    if (!name) return { error: 'Kutuya bir ad ver' }
    creating.value = true
    const result = await dropboxApi.create(boxOf(form, name))
    creating.value = false
    if (!result.ok) return { error: mapApiError(result, 'Kutu oluşturulamadı') }
    void load()
    return { url: result.data?.url ?? '' }
  }

  /** Pauses or resumes a box; the text to show. */
  async function toggle(box: UploadBox): Promise<string> {
    const id = key(box)
    toggling.value.add(id)
    const result = await dropboxApi.toggle(box.id)
    toggling.value.delete(id)
    if (!result.ok) return mapApiError(result, 'Değiştirilemedi')
    void load()
    return 'Güncellendi'
  }

  /** Deletes a box; the text to show. */
  async function remove(box: UploadBox): Promise<string> {
    const result = await dropboxApi.remove(box.id)
    if (!result.ok) return mapApiError(result, 'Silinemedi')
    boxes.value = boxes.value.filter((b) => key(b) !== key(box))
    received.value.delete(key(box))
    return 'Kutu silindi'
  }

  /** Opens or closes the list of what a box received; a failed list shows as empty. */
  async function toggleReceived(box: UploadBox): Promise<void> {
    const id = key(box)
    if (received.value.has(id)) {
      received.value.delete(id)
      return
    }
    received.value.set(id, { loading: true, files: [] })
    const result = await dropboxApi.uploads(box.id)
    const entry = received.value.get(id)
    if (!entry) return
    entry.loading = false
    entry.files = result.ok ? listOf(result.data) : []
  }

  /** A box received a file: the open lists close and the boxes reload for their counts. */
  function receivedFile(): void {
    received.value.clear()
    void load()
  }

  function reset(): void {
    listAsk.drop()
    boxes.value = []
    loading.value = false
    loadError.value = ''
    creating.value = false
    toggling.value.clear()
    received.value.clear()
  }

  return { boxes, loading, loadError, creating, toggling, received, load, create, toggle, remove, toggleReceived, receivedFile, reset }
})
