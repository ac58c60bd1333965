// The storage area's plug-ins of the frame: the file manager, the shared-with-me and the public sharing
// pages, the pages of public links, the storage's search groups, the downloads panel of the top bar (its badge counts
// what finished unseen, else what runs), the saved download list loaded at start, and the native
// upload bridge for single-file uploads inside the shell.
import { defineAsyncComponent } from 'vue'
import type { AreaDefinition } from '../app/area'
import { setNativeUploader } from '../app/api/client'
import { useDownloadsStore } from '../app/downloads/downloadsStore'
import { nativeUpload } from './nativeUpload'
import { ownFilesSource, sharedSource } from './search'
import { installStorageTestHooks } from './testHooks'

const SharedLinkView = () => import('./SharedLinkView.vue')
// The downloads list loads when the panel is first opened; its badge needs only the store.
const DownloadsPanel = defineAsyncComponent(() => import('./DownloadsPanel.vue'))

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
  searchSources: [ownFilesSource, sharedSource],
  startup: () => {
    setNativeUploader((form, options) => nativeUpload(form, options))
    installStorageTestHooks()
    void useDownloadsStore().hydrate()
  },
  panels: {
    downloads: {
      component: DownloadsPanel,
      badge: () => {
        const store = useDownloadsStore()
        return store.unseen > 0 ? store.unseen : store.activeCount
      },
      onOpen: () => useDownloadsStore().markSeen(),
    },
  },
}
