// Entry points for the end-to-end tests, present only while the window is driven by WebDriver
// (navigator.webdriver): the pages that start uploads and downloads belong to other areas, so the
// tests reach this area's operations here.
import { apiClient } from '../app/api/client'
import * as dialog from '../app/native/dialog'
import * as fs from '../app/native/fs'
import * as paths from '../app/native/paths'

declare global {
  interface Window {
    __ostrelStorageTest?: {
      uploadFromDialog(apiPath: string): Promise<unknown>
      startDownload(apiPath: string, name: string): Promise<unknown>
      uploadInput(selector: string, apiPath: string): Promise<unknown>
    }
  }
}

export function installStorageTestHooks(): void {
  if (typeof navigator === 'undefined' || navigator.webdriver !== true) return
  window.__ostrelStorageTest = {
    async uploadFromDialog(apiPath) {
      const chosen = await dialog.open({ title: 'Yüklenecek dosya' })
      if (typeof chosen !== 'string') return { chosen: null }
      const bytes = await fs.readFile(chosen)
      const form = new FormData()
      form.append('file', new File([bytes], await paths.basename(chosen), { type: 'application/octet-stream' }))
      const progress: [number, number][] = []
      const result = await apiClient.uploadWithProgress(apiPath, form, (sent, total) => progress.push([sent, total]))
      return { chosen, result, progress }
    },
    // The download manager loads with the first download, not with the page.
    startDownload: async (apiPath, name) => (await import('../app/downloads/downloadManager')).startDownload(apiPath, name),
    // The file a test put into a file input (disk-backed, never read whole by the page).
    async uploadInput(selector, apiPath) {
      const input = document.querySelector<HTMLInputElement>(selector)
      const file = input?.files?.[0]
      if (!file) return { chosen: null }
      const form = new FormData()
      form.append('file', file)
      let events = 0
      const result = await apiClient.uploadWithProgress(apiPath, form, () => events++)
      return { chosen: file.name, result, events }
    },
  }
}
