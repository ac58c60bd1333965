// The `myUploads` store: "Linklerim", the public uploads a signed-in user made, paged by a cursor, and
// their deletion. The state lives as long as the page (`reset` when it goes). A reload (after an upload,
// on a return to the page) replaces the list even while a page of it is on its way, and only the answer
// to the latest ask is shown, so an upload that ends while the list loads is never left out.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { useAuthStore } from '../app/auth/authStore'
import { latestAsk } from '../app/util/latestAsk'
import { publicFilesApi, type PublicUpload } from './fileShareApi'
import { failureText } from '../app/api/errors'

export const useMyUploadsStore = defineStore('myUploads', () => {
  const auth = useAuthStore()
  const links = ref<PublicUpload[]>([])
  const cursor = ref<string | null>(null)
  const reachedEnd = ref(false)
  const loading = ref(false)
  const error = ref('')
  const listAsk = latestAsk()

  /** The next page of the list, or the list from its start when `fresh`. */
  async function load(fresh = false): Promise<void> {
    if (!auth.isAuthenticated || (loading.value && !fresh)) return
    if (fresh) {
      links.value = []
      cursor.value = null
      reachedEnd.value = false
    }
    if (reachedEnd.value) return
    const mine = listAsk.next()
    loading.value = true
    error.value = ''
    const result = await publicFilesApi.mine(cursor.value)
    if (!listAsk.isLatest(mine)) return
    loading.value = false
    if (!result.ok) {
      error.value = failureText(result, 'Geçmiş yüklenemedi')
      return
    }
    const known = new Set(links.value.map((l) => String(l.id)))
    for (const item of result.data?.items ?? []) {
      if (!known.has(String(item.id))) {
        known.add(String(item.id))
        links.value.push(item)
      }
    }
    const next = result.data?.nextBefore ?? null
    cursor.value = next
    reachedEnd.value = next === null
  }

  /** Deletes an upload by its file id; the text to show. */
  async function remove(entry: PublicUpload): Promise<string> {
    const result = await publicFilesApi.deleteMine(entry.fileId)
    if (!result.ok) return failureText(result, 'Silinemedi')
    links.value = links.value.filter((l) => l.id !== entry.id)
    return 'Silindi'
  }

  function reset(): void {
    listAsk.drop()
    links.value = []
    cursor.value = null
    reachedEnd.value = false
    loading.value = false
    error.value = ''
  }

  return { links, cursor, reachedEnd, loading, error, load, remove, reset }
})
