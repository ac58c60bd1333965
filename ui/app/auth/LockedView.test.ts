import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { mountAuthPage } from './authPageHarness'
import { useAuthStore } from './authStore'
import { reply, serveAuth } from './fakeAuthService'
import { LOCK_CHECK_MS } from './timings'

const ME = { id: 7, username: 'ayse', email: 'a@z.test' }
const FROZEN = reply(401, { error: 'Unauthorized' }, { 'X-Auth-Reason': 'session_frozen' })

beforeEach(() => setActivePinia(createPinia()))
afterEach(() => {
  vi.useRealTimers()
  document.body.innerHTML = ''
})

async function lockedSession(me: () => ReturnType<typeof reply>) {
  const calls = await serveAuth({ 'GET /auth/me': me })
  localStorage.setItem('authToken', 'kept')
  const auth = useAuthStore()
  await auth.init()
  return { calls, auth }
}

describe('LockedView', () => {
  it('opens the app on its own within 20 s once the lock is lifted elsewhere', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] })
    let frozen = true
    const { calls } = await lockedSession(() => (frozen ? FROZEN : reply(200, ME)))
    const { wrapper, router } = await mountAuthPage('/locked', '/storage/files?folder=1')
    expect(wrapper.get('h1').text()).toBe('Bu cihaz donduruldu')
    expect(wrapper.get('.lock-text').text()).toContain('Profil → Cihazlarım')
    const before = calls.length
    vi.advanceTimersByTime(LOCK_CHECK_MS)
    await flushPromises()
    expect(calls.length).toBe(before + 1)
    expect(router.currentRoute.value.path).toBe('/locked')
    frozen = false
    vi.advanceTimersByTime(LOCK_CHECK_MS)
    await flushPromises()
    expect(router.currentRoute.value.fullPath).toBe('/storage/files?folder=1')
  })

  it('stops checking once left', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] })
    const { calls } = await lockedSession(() => FROZEN)
    const { router } = await mountAuthPage('/locked')
    await router.push('/home')
    await flushPromises()
    const before = calls.length
    vi.advanceTimersByTime(LOCK_CHECK_MS * 3)
    await flushPromises()
    expect(calls.length).toBe(before)
  })

  it('checks on "Tekrar dene" with its busy label, and shows a frozen account with its reason', async () => {
    let release: () => void = () => {}
    const { auth } = await lockedSession(() => reply(401, { error: 'Kural ihlali' }, { 'X-Auth-Reason': 'account_frozen' }))
    const { wrapper } = await mountAuthPage('/locked')
    expect(wrapper.get('h1').text()).toBe('Hesabın donduruldu')
    expect(wrapper.get('.lock-reason').text()).toBe('Kural ihlali')
    const checkLock = auth.checkLock
    auth.checkLock = async () => {
      await new Promise<void>((r) => (release = r))
      return checkLock()
    }
    await wrapper.get('.retry').trigger('click')
    expect(wrapper.get('.retry').text()).toBe('Kontrol ediliyor…')
    release()
    await flushPromises()
    expect(wrapper.get('.retry').text()).toBe('Tekrar dene')
  })

  it('leaves at once when nothing is locked, and signs out from the footer', async () => {
    await serveAuth({})
    const first = await mountAuthPage('/locked', '/storage/files')
    expect(first.router.currentRoute.value.path).toBe('/storage/files')
    first.wrapper.unmount()

    const { auth } = await lockedSession(() => FROZEN)
    const { wrapper, router } = await mountAuthPage('/locked')
    await wrapper.get('.sign-out').trigger('click')
    await flushPromises()
    expect(auth.token).toBeNull()
    expect(router.currentRoute.value.path).toBe('/login')
  })
})
