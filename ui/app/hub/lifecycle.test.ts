import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { nextTick } from 'vue'
import { applySettings, ready, resetConfigForTests } from '../api/config'
import { useAuthStore } from '../auth/authStore'
import { useNotificationsStore } from '../notifications/notificationsStore'
import { installFakeBridge, uninstallFakeBridge, type FakeBridge } from '../testing/fakeBridge'
import { fakeHubFactory } from '../testing/fakeHub'
import { useConnectivityStore } from './connectivityStore'
import { resetHubForTests, setHubLinkFactory } from './connection'
import { installAuthLifecycle, resetAuthLifecycleForTests, WATCHDOG_MS } from './lifecycle'
import { resetCoreReactionsForTests } from './reactions'
import { registerLifecycle, resetRegistryForTests } from './registry'

vi.mock('../notifications/desktopNotice', () => ({ sendDesktopNotice: vi.fn(() => Promise.resolve()) }))
vi.mock('../update/state', () => ({ checkForUpdate: vi.fn(() => Promise.resolve()) }))
// The first page is up at once, unless a test holds it back.
const firstPage = vi.hoisted(() => ({ held: false, waiting: [] as (() => void)[] }))
vi.mock('../frame/firstPage', () => ({
  afterFirstPage: (run: () => void) => (firstPage.held ? firstPage.waiting.push(run) : run()),
}))

let hub: ReturnType<typeof fakeHubFactory>
let bridge: FakeBridge | null = null

// Lets the queued hub work (ready, stop, start) run to its end.
async function settle() {
  for (let i = 0; i < 10; i++) await Promise.resolve()
}

beforeEach(async () => {
  firstPage.held = false
  firstPage.waiting.length = 0
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] })
  setActivePinia(createPinia())
  resetConfigForTests()
  await ready()
  applySettings({ apiOrigin: 'https://api.zemlor.test' })
  resetRegistryForTests()
  resetCoreReactionsForTests()
  resetHubForTests()
  resetAuthLifecycleForTests()
  hub = fakeHubFactory()
  setHubLinkFactory(hub.factory)
  vi.spyOn(useNotificationsStore(), 'fetch').mockResolvedValue()
})

afterEach(() => {
  resetAuthLifecycleForTests()
  resetHubForTests()
  if (bridge) uninstallFakeBridge()
  bridge = null
  vi.useRealTimers()
})

describe('the sign-in watch', () => {
  it('waits for ready, then follows every token change with the areas and the hub', async () => {
    const calls: string[] = []
    registerLifecycle({ onSignIn: (t) => calls.push(`in:${t}`), onSignOut: () => calls.push('out') })
    const auth = useAuthStore()
    installAuthLifecycle()
    await settle()
    expect(calls).toEqual([])
    expect(hub.links).toHaveLength(0)

    auth.token = 'tok-a'
    auth.ready = true
    await nextTick()
    await settle()
    expect(calls).toEqual(['in:tok-a'])
    expect(hub.links.map((l) => l.url)).toEqual(['https://api.zemlor.test/hubs/notifications?access_token=tok-a'])

    auth.token = 'tok-b'
    await nextTick()
    await settle()
    expect(calls).toEqual(['in:tok-a', 'in:tok-b'])
    expect(hub.links).toHaveLength(2)
    expect(hub.links[0]!.stopped).toBe(true)

    const store = useNotificationsStore()
    store.add({ kind: 'info', title: 't', message: 'm', source: 'system' })
    auth.token = null
    await nextTick()
    await settle()
    expect(calls).toEqual(['in:tok-a', 'in:tok-b', 'out'])
    expect(store.items).toEqual([])
    expect(hub.links[2]!.url).toBe('https://api.zemlor.test/hubs/notifications')
  })

  it("makes the hub's first connection once the first page is up, for the token of that moment", async () => {
    firstPage.held = true
    const calls: string[] = []
    registerLifecycle({ onSignIn: (t) => calls.push(`in:${t}`) })
    const auth = useAuthStore()
    installAuthLifecycle()
    auth.token = 'tok-a'
    auth.ready = true
    await nextTick()
    await settle()
    // The areas' sign-in steps do not wait for the page.
    expect(calls).toEqual(['in:tok-a'])
    expect(hub.links).toHaveLength(0)
    auth.token = 'tok-b'
    await nextTick()
    await settle()
    expect(hub.links).toHaveLength(0)
    firstPage.held = false
    for (const run of firstPage.waiting.splice(0)) run()
    await settle()
    expect(hub.links.map((l) => l.url)).toEqual(['https://api.zemlor.test/hubs/notifications?access_token=tok-b'])
  })

  it('an area registered mid-session gets its sign-in step at once, and none after sign-out', async () => {
    const auth = useAuthStore()
    installAuthLifecycle()
    auth.token = 'tok-a'
    auth.ready = true
    await nextTick()
    await settle()
    const calls: string[] = []
    registerLifecycle({ onSignIn: (t) => calls.push(`in:${t}`), onSignOut: () => calls.push('out') })
    expect(calls).toEqual(['in:tok-a'])
    auth.token = null
    await nextTick()
    await settle()
    registerLifecycle({ onSignIn: (t) => calls.push(`late:${t}`) })
    expect(calls).toEqual(['in:tok-a', 'out'])
  })

  it('a signed-out start connects anonymously once; installing twice changes nothing', async () => {
    const auth = useAuthStore()
    auth.ready = true
    const undo = installAuthLifecycle()
    expect(installAuthLifecycle()).toBe(undo)
    await settle()
    expect(hub.links).toHaveLength(1)
    expect(hub.links[0]!.url).toBe('https://api.zemlor.test/hubs/notifications')
  })

  it('a failing area does not keep the others or the hub from starting', async () => {
    const calls: string[] = []
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    registerLifecycle({ onSignIn: () => Promise.reject(new Error('engine refused')) })
    registerLifecycle({
      onSignIn: () => {
        throw new Error('sync broke')
      },
    })
    registerLifecycle({ onSignIn: (t) => calls.push(t) })
    const auth = useAuthStore()
    auth.token = 'tok'
    auth.ready = true
    installAuthLifecycle()
    await settle()
    expect(calls).toEqual(['tok'])
    expect(hub.links).toHaveLength(1)
    expect(warn).toHaveBeenCalledTimes(2)
  })
})

describe('the watchdog', () => {
  it('reconnects within 60 s after the hub gave up, with the current token', async () => {
    const auth = useAuthStore()
    auth.token = 'tok'
    auth.ready = true
    installAuthLifecycle()
    await settle()
    const first = hub.latest()
    first.drop()
    first.close(new Error('five attempts failed'))
    expect(useConnectivityStore().state).toBe('degraded')
    vi.advanceTimersByTime(WATCHDOG_MS - 1)
    await settle()
    expect(hub.links).toHaveLength(1)
    vi.advanceTimersByTime(1)
    await settle()
    expect(hub.links).toHaveLength(2)
    expect(hub.latest().url).toContain('access_token=tok')
    expect(useConnectivityStore().state).toBe('online')
  })

  it('leaves a connected or reconnecting hub alone, and retries a failed start', async () => {
    const auth = useAuthStore()
    auth.ready = true
    let failing = true
    setHubLinkFactory((url) => {
      const link = hub.factory(url)
      if (failing) link.starter = () => Promise.reject(new Error('refused'))
      return link
    })
    installAuthLifecycle()
    await settle()
    expect(useConnectivityStore().hubError).toBe('refused')
    failing = false
    vi.advanceTimersByTime(WATCHDOG_MS)
    await settle()
    expect(hub.links).toHaveLength(2)
    hub.latest().drop()
    vi.advanceTimersByTime(WATCHDOG_MS)
    await settle()
    expect(hub.links).toHaveLength(2)
  })

  it('does nothing before the auth store is ready', async () => {
    installAuthLifecycle()
    vi.advanceTimersByTime(3 * WATCHDOG_MS)
    await settle()
    expect(hub.links).toHaveLength(0)
  })
})

describe('clip:skipped', () => {
  const skipped = (kind: string, size: number, name: string | null, limitMb: number) => ({ kind, size, name, limitMb })

  it.each([
    [skipped('text', 300_000, null, 20), 'Metin havuza gönderilmedi (256 KB sınırını aşıyor). Senkron → Pano → ayarlar'],
    [skipped('image', 5_000_000, null, 0), 'Görsel havuza gönderilmedi (bu tür için oto gönder kapalı). Senkron → Pano → ayarlar'],
    [skipped('file', 31_457_280, 'video.mp4', 20), 'video.mp4 havuza gönderilmedi (30.0 MB, sınır 20 MB). Senkron → Pano → ayarlar'],
    [skipped('file', 1_572_864, null, 1), 'Dosya havuza gönderilmedi (1.5 MB, sınır 1 MB). Senkron → Pano → ayarlar'],
  ])('%j gives %s', async (payload, message) => {
    bridge = installFakeBridge()
    installAuthLifecycle()
    await settle()
    bridge.emit('clip:skipped', payload)
    expect(useNotificationsStore().items.map(({ kind, title, message, source, path }) => ({ kind, title, message, source, path }))).toEqual([
      { kind: 'info', title: 'Pano: gönderilmedi', message, source: 'sync', path: '/storage/sync?tab=clipboard' },
    ])
  })

  it('the same item twice in a row gives one notice; again after another item a second one', async () => {
    bridge = installFakeBridge()
    installAuthLifecycle()
    await settle()
    const a = skipped('file', 10, 'a.bin', 1)
    const b = skipped('file', 10, 'b.bin', 1)
    for (const p of [a, a, b, a]) bridge.emit('clip:skipped', p)
    expect(useNotificationsStore().items.map((n) => n.message.split(' ')[0])).toEqual(['a.bin', 'b.bin', 'a.bin'])
  })

  it('the plain web does not listen', async () => {
    installAuthLifecycle()
    bridge = installFakeBridge()
    bridge.emit('clip:skipped', skipped('text', 1, null, 0))
    expect(bridge.listenerCount('clip:skipped')).toBe(0)
    expect(useNotificationsStore().items).toEqual([])
  })
})
