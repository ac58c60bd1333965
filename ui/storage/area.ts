// The storage area's plug-ins of the frame: the downloads panel of the top bar (its badge counts what
// finished unseen, else what runs), the saved download list loaded at start, and the native upload
// bridge for single-file uploads inside the shell.
import type { AreaDefinition } from '../app/area'
import { setNativeUploader } from '../app/api/client'
import DownloadsPanel from './DownloadsPanel.vue'
import { useDownloadsStore } from './downloadsStore'
import { nativeUpload } from './nativeUpload'
import { installStorageTestHooks } from './testHooks'

export const storageArea: AreaDefinition = {
  id: 'storage',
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
