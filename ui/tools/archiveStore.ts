// The `archive` store: the archive tool's calls and what they give (the chosen archive's entries or
// why they could not be listed, the folder an extraction went to, the archive last created), one busy
// flag for both tabs and the page's flash line. The tabs keep their drafts (the gathered items, the
// format) and open the file dialogs; the state lives as long as the page: `reset` runs when it goes.
//
// Listing is not held back by the busy flag, so an archive chosen while the last one still lists
// keeps only its own entries: the earlier answer is dropped however late it arrives.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { useJobsStore } from '../app/stores/jobsStore'
import { errorText } from '../app/util/errorText'
import { useFlash } from '../app/util/flash'
import { latestAsk } from '../app/util/latestAsk'
import { archiveApi, type ArchiveEntry, type CreateFormat } from './archiveApi'
import { fileName } from './archive/paths'

export const FLASH_MS = 2800

/** The page that owns the archive jobs in the jobs list. */
export const ARCHIVE_PAGE = '/tools/archive'

export const useArchiveStore = defineStore('archive', () => {
  const flash = useFlash(FLASH_MS)
  const jobs = useJobsStore()
  const busy = ref(false)

  const archive = ref('')
  const entries = ref<ArchiveEntry[]>([])
  const listingError = ref('')
  const destination = ref('')
  const output = ref('')
  const archiveName = computed(() => fileName(archive.value))
  const listing = latestAsk()

  /** Makes `path` the archive to extract and lists what it holds. */
  async function chooseArchive(path: string) {
    archive.value = path
    entries.value = []
    listingError.value = ''
    destination.value = ''
    const ask = listing.next()
    try {
      const answer = await archiveApi.list(path)
      if (listing.isLatest(ask)) entries.value = answer
    } catch (e) {
      if (listing.isLatest(ask)) listingError.value = errorText(e)
    }
  }

  /** Extracts the chosen archive into `folder`, as a job of the jobs list. */
  async function extract(folder: string) {
    if (!archive.value || busy.value) return
    busy.value = true
    destination.value = ''
    jobs.start({ id: 'archive-extract', label: `Arşiv çıkarılıyor: ${archiveName.value}`, path: ARCHIVE_PAGE, icon: 'pi pi-box' })
    try {
      const count = await archiveApi.extract(archive.value, folder)
      jobs.finish('archive-extract', 'done')
      destination.value = folder
      flash.show(count > 0 ? `${count} öğe çıkarıldı` : 'Çıkarıldı')
    } catch (e) {
      jobs.finish('archive-extract', 'error')
      flash.show(errorText(e))
    } finally {
      busy.value = false
    }
  }

  /** Packs `items` into a new archive at `file`, as a job of the jobs list. */
  async function create(format: CreateFormat, file: string, items: string[]) {
    if (busy.value) return
    busy.value = true
    output.value = ''
    jobs.start({ id: 'archive-create', label: `Arşiv oluşturuluyor: ${fileName(file)}`, path: ARCHIVE_PAGE, icon: 'pi pi-box' })
    try {
      await archiveApi.create(format, file, items)
      output.value = file
      flash.show('Arşiv oluşturuldu')
      jobs.finish('archive-create', 'done')
    } catch (e) {
      jobs.finish('archive-create', 'error')
      flash.show(errorText(e))
    } finally {
      busy.value = false
    }
  }

  function reset() {
    listing.drop()
    archive.value = ''
    entries.value = []
    listingError.value = ''
    destination.value = ''
    output.value = ''
    flash.clear()
  }

  return { flash, busy, archive, archiveName, entries, listingError, destination, output, chooseArchive, extract, create, reset }
})
