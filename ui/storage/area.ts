// The storage area's plug-ins of the frame: the file manager, the shared-with-me and the public sharing
// pages, the pages of public links, the storage's search groups, the downloads panel of the top bar (its badge counts
// what finished unseen, else what runs), the saved download list loaded at start, and the native
// upload bridge for single-file uploads inside the shell.
import { defineAsyncComponent } from 'vue'
import type { AreaDefinition } from '../app/area'
import { setNativeUploader } from '../app/api/client'
import type { SearchSource } from '../app/frame/areaHooks'
import { onDemand } from '../app/util/onDemand'
import { installStorageTestHooks } from './testHooks'

const SharedLinkView = () => import('./SharedLinkView.vue')
// The downloads panel loads when it is first opened.
const DownloadsPanel = defineAsyncComponent(() => import('./DownloadsPanel.vue'))
// The downloads store (loaded by the start-up step), the upload bridge and the search calls load with
// their first use, not with the page; the badge counts nothing until the store has loaded.
const downloads = onDemand(() => import('../app/downloads/downloadsStore'))
const uploads = onDemand(() => import('./nativeUpload'))
const search = onDemand(() => import('./search'))
const searchGroup = (heading: string, pick: (m: typeof import('./search')) => SearchSource): SearchSource => ({
  heading,
  run: (query) => search((m) => pick(m).run(query)),
})

export const storageArea: AreaDefinition = {
  id: 'storage',
  pages: {
    '/storage/files': () => import('./StorageView.vue'),
    '/storage/shared': () => import('./SharedWithMeView.vue'),
    '/sharing/files': () => import('./FileShareView.vue'),
  },
  routes: [
    { path: '/share/:code', name: 'public-share', component: SharedLinkView, meta: { title: 'Paylaşılan dosya' } },
    { path: '/d/:id', name: 'public-file', component: SharedLinkView, meta: { title: 'Paylaşılan dosya' } },
  ],
  searchSources: [searchGroup('Dosyalarım', (m) => m.ownFilesSource), searchGroup('Benimle Paylaşılanlar', (m) => m.sharedSource)],
  startup: () => {
    setNativeUploader((form, options) => uploads((m) => m.nativeUpload(form, options)))
    installStorageTestHooks()
    void downloads((m) => m.useDownloadsStore().hydrate())
  },
  panels: {
    downloads: {
      component: DownloadsPanel,
      badge: () => {
        const store = downloads.loaded.value?.useDownloadsStore()
        if (!store) return 0
        return store.unseen > 0 ? store.unseen : store.activeCount
      },
      onOpen: () => void downloads((m) => m.useDownloadsStore().markSeen()),
    },
  },
}
