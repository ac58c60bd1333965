// The clipboard sync area: the watcher started at every sign-in, and the hub's pool changes, raised for
// the open clipboard tab and handed to the native side, which puts an item of a chosen device on this
// device's clipboard; the user is told when it did. The pool itself shows as the sync page's clipboard tab.
import { defineAsyncComponent } from 'vue'
import type { AreaDefinition } from '../app/area'
import { useNotificationsStore } from '../app/notifications/notificationsStore'
import { isNativeShell } from '../app/platform'
import { emitWindowEvent } from '../app/util/events'
import { onDemand } from '../app/util/onDemand'
import type { ClipItem } from './clipCommands'

// The watcher's calls load with the first sign-in or pool change, not with the page.
const clipboard = onDemand(() => import('./clipboardApi'))

function takenText(item: ClipItem): string {
  const what = item.kind === 'text' ? (item.text ?? '').slice(0, 80) : item.fileName || item.kind
  return `${item.deviceName || 'Başka cihaz'}: ${what} panona alındı`
}

export async function onClipboardAdded(payload: unknown): Promise<void> {
  emitWindowEvent('clip:event', { type: 'added', payload })
  if (!isNativeShell()) return
  const item = payload as ClipItem
  try {
    if (await clipboard((m) => m.clipboardApi.received(item)))
      useNotificationsStore().add({ kind: 'info', title: 'Pano', message: takenText(item), source: 'sync' })
  } catch {
    // An item that could not be written stays in the pool; the tab still lists it.
  }
}

export const clipsyncArea: AreaDefinition = {
  id: 'clipsync',
  // The sync page's clipboard tab.
  viewSlots: { 'sync-clipboard-tab': defineAsyncComponent(() => import('./ClipboardTab.vue')) },
  lifecycle: {
    onSignIn: () => (isNativeShell() ? clipboard((m) => m.clipboardApi.start()).catch(() => {}) : undefined),
  },
  hubMethods: {
    ClipboardAdded: (payload) => onClipboardAdded(payload),
    ClipboardRemoved: (payload) => emitWindowEvent('clip:event', { type: 'removed', payload }),
  },
}
