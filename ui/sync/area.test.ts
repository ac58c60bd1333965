import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { resetConfigForTests } from '../app/api/config'
import { useAuthStore } from '../app/auth/authStore'
import { useNotificationsStore } from '../app/notifications/notificationsStore'
import { uninstallFakeBridge } from '../app/testing/fakeBridge'
import { onWindowEvent } from '../app/util/events'
import '../areas'
import { buildRoutes } from '../app/router'
import { registerLifecycle, resetRegistryForTests, runSignIn, runSignOut } from '../app/hub/registry'
import { syncArea } from './area'
import { fakeSync } from './fakeSync'

beforeEach(() => {
  setActivePinia(createPinia())
  resetConfigForTests()
})
afterEach(() => {
  uninstallFakeBridge()
  vi.restoreAllMocks()
})

const hub = (name: string, ...args: unknown[]) => syncArea.hubMethods![name]!(...args)

describe('the sync area', () => {
  it('serves the sync and clipboard pages from one cached view', () => {
    const byPath = Object.fromEntries(buildRoutes().map((r) => [r.path, r]))
    expect(byPath['/storage/sync']!.meta!.cacheKey).toBe('sync-view')
    expect(byPath['/storage/clipboard']!.meta!.cacheKey).toBe('sync-view')
  })

  it('starts the engine at sign-in and stops it at sign-out', async () => {
    const s = fakeSync()
    useAuthStore().token = 'tok'
    await syncArea.lifecycle!.onSignIn!('tok')
    await syncArea.lifecycle!.onSignOut!()
    expect(s.bridge.calls.filter((c) => c.cmd.startsWith('sync_')).map((c) => c.cmd)).toEqual(['sync_start', 'sync_stop'])
  })

  it('starts and then stops the engine for a session that resumes and ends in one go, as the page starts', async () => {
    // The engine's module loads with the first step: both steps are taken while it loads, and neither
    // is lost or swapped.
    const s = fakeSync()
    useAuthStore().token = 'tok'
    resetRegistryForTests()
    registerLifecycle(syncArea.lifecycle!)
    runSignIn('tok')
    runSignOut()
    const engine = () => s.bridge.calls.filter((c) => c.cmd === 'sync_start' || c.cmd === 'sync_stop').map((c) => c.cmd)
    await vi.waitFor(() => expect(engine()).toEqual(['sync_start', 'sync_stop']))
    resetRegistryForTests()
  })

  it('pulls on the change events and restarts the engine for new ignore rules', async () => {
    const s = fakeSync()
    useAuthStore().token = 'tok'
    for (const name of ['SyncChanged', 'SyncConflict', 'SyncDeviceRevoked', 'SyncRootsChanged']) await hub(name, {})
    await hub('SyncIgnoreChanged')
    expect(s.bridge.calls.map((c) => c.cmd).filter((c) => c.startsWith('sync_'))).toEqual([
      'sync_pull_now',
      'sync_pull_now',
      'sync_pull_now',
      'sync_pull_now',
      'sync_start',
    ])
  })

  it('applies mirrors pushed for this device with a notice, and only refreshes for another one', async () => {
    const s = fakeSync()
    s.bridge.answer('sync_apply_mirrors', true)
    let refreshes = 0
    const off = onWindowEvent('sync:refresh', () => refreshes++)
    const mirrors = [{ sourceDeviceId: 2, sourcePath: '', enabled: true }]
    await hub('SyncMirrorsChanged', { deviceId: 7, mirrors })
    expect(s.bridge.callsOf('sync_apply_mirrors')).toEqual([])
    await hub('SyncMirrorsChanged', { deviceId: 1, mirrors })
    expect(s.bridge.callsOf('sync_apply_mirrors')[0]!.args).toEqual({ mirrors })
    expect(useNotificationsStore().items.map((n) => n.message)).toEqual(['Bu cihazın aynaları başka cihazdan güncellendi; indirme başladı.'])
    expect(refreshes).toBe(2)
    off()
  })
})
