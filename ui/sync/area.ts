// The sync area: the sync view (one instance for "/storage/sync" and "/storage/clipboard", whose tab
// follows the path), the engine started at sign-in and stopped at sign-out, and the hub's sync events:
// pulls, the engine restarted to reload its ignore rules, mirrors pushed from another device; and the
// devices panel beside the file manager's folder tree.
import { defineAsyncComponent } from 'vue'
import type { AreaDefinition } from '../app/area'
import { useNotificationsStore } from '../app/notifications/notificationsStore'
import { emitWindowEvent } from '../app/util/events'
import type { SyncMirror } from './syncCommands'
import { onDemand } from '../app/util/onDemand'
import { startAndroidBackground, stopAndroidBackground } from '../app/util/android'

const SyncView = () => import('./SyncView.vue')
const SyncRootPanel = defineAsyncComponent(() => import('./SyncRootPanel.vue'))
// The engine's calls load with the first sign-in step or hub event, not with the page.
const sync = onDemand(() => import('./syncApi'))

async function thisDeviceId(): Promise<string | null> {
  try {
    const { syncApi } = await sync((m) => m)
    if (!(await syncApi.isSetUp())) return null
    return (await syncApi.devices()).find((d) => d.isThis)?.id ?? null
  } catch {
    return null
  }
}

export async function onMirrorsChanged(payload: unknown): Promise<void> {
  const p = (payload ?? {}) as { deviceId?: unknown; mirrors?: unknown }
  try {
    const me = await thisDeviceId()
    if (me !== null && String(p.deviceId) === me && Array.isArray(p.mirrors)) {
      if (await sync((m) => m.syncApi.applyServerMirrors(p.mirrors as SyncMirror[]))) {
        useNotificationsStore().add({
          kind: 'info',
          title: 'Senkron',
          message: 'Bu cihazın aynaları başka cihazdan güncellendi; indirme başladı.',
          source: 'sync',
          path: '/storage/sync',
        })
      }
    }
  } finally {
    emitWindowEvent('sync:refresh')
  }
}

const pull = () => sync((m) => m.syncApi.pullNow())

// The engine's starts and stops run one after another: a start waits for the settings before it asks
// the engine, and a stop asked meanwhile (a session that ends at once) must not overtake it.
let engineSteps: Promise<unknown> = Promise.resolve()
function engineStep(step: () => Promise<unknown>): Promise<unknown> {
  const next = engineSteps.then(step, step)
  engineSteps = next.catch(() => {})
  return next
}
const startEngine = () => engineStep(() => sync((m) => m.syncEngineStart()))

export const syncArea: AreaDefinition = {
  id: 'sync',
  pages: { '/storage/sync': SyncView, '/storage/clipboard': SyncView },
  pageCacheKeys: { '/storage/sync': 'sync-view', '/storage/clipboard': 'sync-view' },
  // The file manager shows the devices and their synced folders beside its folder tree.
  viewSlots: { 'storage-aside': SyncRootPanel },
  lifecycle: {
    // The Android background service keeps the engine alive, so it starts only once the engine has.
    onSignIn: () => startEngine().then(() => startAndroidBackground()),
    onSignOut: () => engineStep(() => sync((m) => m.syncEngineStop())).then(() => stopAndroidBackground()),
  },
  hubMethods: {
    SyncChanged: pull,
    SyncConflict: pull,
    SyncDeviceRevoked: pull,
    SyncRootsChanged: pull,
    SyncMirrorsChanged: (payload) => onMirrorsChanged(payload),
    SyncIgnoreChanged: () => startEngine(),
  },
}
