import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { applySettings, ready, resetConfigForTests } from '../api/config'
import { platform, resetPlatformForTests } from '../platform'
import { installFakeBridge, uninstallFakeBridge } from '../testing/fakeBridge'
import { fetchServing, serveThroughShell, type CannedAnswer, type SeenRequest } from '../testing/fakeService'
import { MODULES_REFRESH_MS, WEB_CACHE_KEY } from './modulesConfig'
import { useModulesStore } from './modulesStore'

const ORIGIN = 'https://api.zemlor.test'
const json = (status: number, body: unknown): CannedAnswer => ({ status, chunks: [JSON.stringify(body)] })

async function onTheWeb(answer: (req: SeenRequest) => CannedAnswer | Error): Promise<SeenRequest[]> {
  uninstallFakeBridge()
  resetConfigForTests()
  await ready()
  applySettings({ apiOrigin: ORIGIN })
  const { seen, impl } = fetchServing(answer)
  vi.stubGlobal('fetch', impl)
  return seen
}

beforeEach(() => {
  localStorage.clear()
  setActivePinia(createPinia())
})
afterEach(() => {
  useModulesStore().stop()
  uninstallFakeBridge()
  resetPlatformForTests()
  vi.useRealTimers()
})

describe('modules store on the plain web', () => {
  it('fetches without token or cache, applies the list and caches it', async () => {
    localStorage.setItem('authToken', 'secret')
    const seen = await onTheWeb(() => json(200, { disabled: ['server'], message: 'Bakım', updatedAt: '2025-03-10T10:00:00Z' }))
    const modules = useModulesStore()
    expect(await modules.refresh()).toBe(true)
    expect(seen[0]!.url).toMatch(new RegExp(`^${ORIGIN}/api/app-modules\\?t=\\d+$`))
    expect(seen[0]!.headers.authorization).toBeUndefined()
    expect([modules.disabled, modules.message, modules.source, modules.updatedAt, modules.lastError]).toEqual([
      ['server'],
      'Bakım',
      'remote',
      '2025-03-10T10:00:00Z',
      '',
    ])
    const cached = JSON.parse(localStorage.getItem(WEB_CACHE_KEY)!)
    expect(cached).toMatchObject({ disabled: ['server'], message: 'Bakım', fetchedAt: modules.fetchedAt })
  })

  it.each([
    ['a server error', () => json(500, { error: 'x' }), 'Liste okunamadı'],
    ['an answer that is no list', () => json(200, { nope: true }), 'Liste okunamadı'],
    ['no answer', () => new Error('Network down'), 'Network down'],
  ])('keeps the cached list after %s', async (_name, answer, error) => {
    localStorage.setItem(WEB_CACHE_KEY, JSON.stringify({ disabled: ['/server/ssh'], message: '', updatedAt: null, fetchedAt: 1000 }))
    await onTheWeb(answer)
    const modules = useModulesStore()
    await modules.ensureCache()
    expect([modules.source, modules.fetchedAt]).toEqual(['cache', 1000])
    expect(await modules.refresh()).toBe(false)
    expect([modules.disabled, modules.source, modules.lastError]).toEqual([['/server/ssh'], 'cache', error])
  })

  it('shares a running fetch and refreshes every 15 minutes after init', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] })
    const seen = await onTheWeb(() => json(200, []))
    const modules = useModulesStore()
    await Promise.all([modules.refresh(), modules.refresh()])
    expect(seen).toHaveLength(1)
    await modules.init()
    await modules.init()
    await vi.waitFor(() => expect(seen).toHaveLength(2))
    await modules.refresh() // joins the fetch that init started
    vi.advanceTimersByTime(MODULES_REFRESH_MS)
    await vi.waitFor(() => expect(seen).toHaveLength(3))
  })

  it('applies a pushed list and ignores a push that is no list', async () => {
    await onTheWeb(() => json(200, []))
    const modules = useModulesStore()
    modules.applyPushed(['/server/redis'])
    expect([modules.disabled, modules.source]).toEqual([['/server/redis'], 'remote'])
    modules.applyPushed({ disabled: 'nope' })
    expect(modules.disabled).toEqual(['/server/redis'])
    expect(JSON.parse(localStorage.getItem(WEB_CACHE_KEY)!).disabled).toEqual(['/server/redis'])
  })

  it('isDisabled adds the platform rule to the list', async () => {
    await onTheWeb(() => json(200, []))
    platform.value = 'web'
    const modules = useModulesStore()
    modules.applyPushed(['/server/mail'])
    expect(modules.isDisabled('/server/mail')).toBe(true)
    expect(modules.isDisabled('/server/ssh')).toBe(true)
    expect(modules.isDisabled('/storage/files')).toBe(false)
    expect(modules.visibleNavigation.find((s) => s.id === 'server')).toBeUndefined()
  })
})

describe('modules store inside the shell', () => {
  it('reads and writes "modules.json" and fetches through the shell', async () => {
    const fake = installFakeBridge()
    fake.answer('app|settings', { apiOrigin: ORIGIN, makerDomain: '', supportEmail: '', downloadPage: '' })
    fake.answer('store|get', (call) =>
      (call.args as { path: string; key: string }).path === 'modules.json'
        ? { exists: true, value: { disabled: ['media'], message: '', updatedAt: null, fetchedAt: 5 } }
        : { exists: false, value: null },
    )
    fake.answer('store|set', null).answer('store|save', null)
    resetConfigForTests()
    const seen = serveThroughShell(fake, () => json(200, ['/community/voice']))
    const modules = useModulesStore()
    await modules.ensureCache()
    expect([modules.disabled, modules.source, modules.fetchedAt]).toEqual([['media'], 'cache', 5])
    expect(await modules.refresh()).toBe(true)
    expect(seen[0]!.url).toMatch(/^https:\/\/api\.zemlor\.test\/api\/app-modules\?t=\d+$/)
    expect(fake.callsOf('store|set')[0]!.args).toMatchObject({ path: 'modules.json', key: 'modules', value: { disabled: ['/community/voice'] } })
    expect(fake.callsOf('store|save')).toHaveLength(1)
  })
})
