import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { defineComponent } from 'vue'
import { createMemoryHistory, createRouter, type Router } from 'vue-router'
import { uninstallFakeBridge } from '../app/testing/fakeBridge'
import { fakeSync, requests, type FakeSync } from './fakeSync'
import SyncRootPanel from './SyncRootPanel.vue'

let sync: FakeSync
let router: Router
const mounted: VueWrapper[] = []
const Page = defineComponent({ render: () => null })
const longAgo = new Date(Date.now() - 3 * 3600_000).toISOString()

beforeEach(() => {
  setActivePinia(createPinia())
  router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/storage/files', component: Page }, { path: '/storage/sync', component: Page }] })
})
afterEach(() => {
  for (const w of mounted.splice(0)) w.unmount()
  uninstallFakeBridge()
})

async function mountPanel() {
  await router.push('/storage/files')
  const w = mount(SyncRootPanel, { global: { plugins: [router] } })
  mounted.push(w)
  await flushPromises()
  await w.get('[data-test="sync-roots-head"]').trigger('click')
  return w
}

const devices = (w: VueWrapper) => w.findAll('[data-test="sync-device"]')

describe('SyncRootPanel', () => {
  it('lists the devices with their state; a device opens on its roots once, marking the mirrored ones, and a root leads to the sync page', async () => {
    sync = fakeSync({
      devices: [
        { id: 1, name: 'Masaüstü', slug: 'masaustu', platform: 'linux', lastSeenAt: new Date().toISOString(), status: 'active' },
        { id: 2, name: 'Dizüstü', slug: 'dizustu', platform: 'windows', lastSeenAt: longAgo, status: 'active' },
        { id: 3, name: 'Telefon', slug: 'telefon', platform: 'android', lastSeenAt: longAgo, status: 'active' },
      ],
      roots: { '2': [{ localPath: 'C:/Belgeler', relPath: 'Belgeler', kind: 'dir', mode: 'rw', enabled: true }, { localPath: 'C:/Foto', relPath: 'Foto', kind: 'dir', mode: 'rw', enabled: true }] },
    })
    sync.config.mirrors = [{ sourceDeviceId: 2, sourcePath: 'Belgeler', enabled: true }]
    const w = await mountPanel()
    expect(w.find('[data-test="sync-not-set-up"]').exists()).toBe(false)
    expect(devices(w).map((d) => d.text())).toEqual(['Masaüstü', 'Dizüstü', 'Telefon'])
    expect(devices(w).map((d) => d.get('[data-test="sync-dot"]').attributes('title'))).toEqual(['çevrimiçi', '3 sa önce', '3 sa önce'])
    expect(devices(w)[1]!.find('.pi-microsoft').exists()).toBe(true)

    await devices(w)[1]!.trigger('click')
    await flushPromises()
    const roots = w.findAll('[data-test="sync-root"]')
    expect(roots.map((r) => r.text())).toEqual(['Belgeler', 'Foto'])
    expect(roots.map((r) => r.get('[data-test="sync-root-mark"]').classes().includes('pi-check-circle'))).toEqual([true, false])
    const asked = requests(sync, 'GET', '/sync/devices/2/roots').length
    await devices(w)[1]!.trigger('click')
    await devices(w)[1]!.trigger('click')
    await flushPromises()
    expect(requests(sync, 'GET', '/sync/devices/2/roots').length).toBe(asked)

    await devices(w)[2]!.trigger('click')
    await flushPromises()
    expect(w.get('[data-test="sync-no-roots"]').text()).toBe('Klasör yok')

    await roots[0]!.trigger('click')
    await flushPromises()
    expect(router.currentRoute.value.fullPath).toBe('/storage/sync?device=2')
  })

  it('without a registered device it says so and offers to register, loading no devices', async () => {
    sync = fakeSync()
    sync.config.deviceId = null
    const w = await mountPanel()
    expect(w.get('[data-test="sync-not-set-up"]').text()).toBe('kurulmadı')
    expect(requests(sync, 'GET', '/sync/devices')).toEqual([])
    await w.get('[data-test="sync-register"]').trigger('click')
    await flushPromises()
    expect(router.currentRoute.value.path).toBe('/storage/sync')
  })

  it('a failed device list stays empty and says nothing', async () => {
    sync = fakeSync()
    sync.failing['GET /sync/devices'] = 'Sunucu hatası'
    const w = await mountPanel()
    expect(devices(w)).toEqual([])
    expect(w.text()).toBe('Senkron')
  })
})
