import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { apiClient, type ApiResult } from './api/client'
import { resetConfigForTests } from './api/config'
import { resetTokenStoreForTests } from './api/tokenStore'
import App from './App.vue'
import { useAuthStore } from './auth/authStore'
import { registerVisitTracker, resetAreaHooksForTests } from './frame/areaHooks'
import { resetFirstPageForTests, SESSION_WAIT_MS } from './frame/firstPage'
import { frameRouter, quietService } from './frame/frameHarness'
import { resetPlatformAnswerForTests } from './frame/platformAnswer'
import { resetAuthLifecycleForTests } from './hub/lifecycle'
import { resetPlatformForTests } from './platform'
import { installFakeBridge, uninstallFakeBridge } from './testing/fakeBridge'
import { resetUpdateStateForTests, updState } from './update/state'
import { emitWindowEvent } from './util/events'

vi.mock('./hub/connection', async (importOriginal) => ({
  ...(await importOriginal<typeof import('./hub/connection')>()),
  connectNotificationsHub: vi.fn(async () => {}),
}))
vi.mock('./notifications/desktopNotice', () => ({ sendDesktopNotice: vi.fn(() => Promise.resolve()) }))

beforeEach(() => {
  localStorage.clear()
  setActivePinia(createPinia())
  quietService()
  resetPlatformAnswerForTests()
  resetTokenStoreForTests()
  resetConfigForTests()
})
afterEach(() => {
  for (const wrapper of mounted.splice(0)) wrapper.unmount()
  vi.useRealTimers()
  resetAuthLifecycleForTests()
  resetUpdateStateForTests()
  resetAreaHooksForTests()
  resetFirstPageForTests()
  heldCheck = null
  uninstallFakeBridge()
  resetPlatformForTests()
  document.body.innerHTML = ''
})

const mounted: { unmount(): void }[] = []
let heldCheck: ((answer: ApiResult<unknown>) => void) | null = null

// Inside the shell, with the service's update check held until the test answers it.
function shellWithHeldCheck() {
  const fake = installFakeBridge()
    .answer('app_platform', 'linux-x86_64')
    .answer('app|version', '0.1.2')
    .answer('dbg_log', null)
    .answer('store|get', { exists: false, value: null })
    .answer('app|settings', { apiOrigin: 'https://api.zemlor.test', makerDomain: '', supportEmail: '', downloadPage: '' })
  const answered = vi.mocked(apiClient.get).getMockImplementation()!
  vi.mocked(apiClient.get).mockImplementation((path, headers) =>
    path.startsWith('/app/updates/check') ? new Promise((resolve) => (heldCheck = resolve)) : answered(path, headers),
  )
  resetPlatformForTests()
  return fake
}

async function mountApp(path: string) {
  const router = frameRouter()
  await router.push(path)
  const wrapper = mount(App, { global: { plugins: [router], directives: { tooltip: {} } }, attachTo: document.body })
  mounted.push(wrapper)
  await flushPromises()
  return { wrapper, router }
}

describe('App', () => {
  it('shows the frame with the home page on the plain web, and an auth page bare', async () => {
    const { wrapper, router } = await mountApp('/home')
    expect(wrapper.find('.app-shell').exists()).toBe(true)
    expect(wrapper.find('.home-view').exists()).toBe(true)
    await router.push('/login')
    await flushPromises()
    expect(wrapper.find('.app-shell').exists()).toBe(false)
    expect(wrapper.get('h1').text()).toBe('Giriş Yap')
  })

  // The update check runs beside the first page, which does not wait for its answer.
  it.each([
    ['a sign-in page', '/login', 'form input[name="username"]'],
    ['the frame', '/home', '.app-shell'],
  ])('inside the shell shows %s while the update check is out, and logs ready once', async (_, path, shown) => {
    const fake = shellWithHeldCheck()
    const { wrapper } = await mountApp(path)
    expect(wrapper.find(shown).exists()).toBe(true)
    expect(updState.value).toBe('checking')
    expect(vi.mocked(apiClient.get).mock.calls.filter(([p]) => p.startsWith('/app/updates/check'))).toHaveLength(1)
    await vi.waitFor(() => expect(fake.callsOf('dbg_log').map((c) => c.args)).toEqual([{ msg: '[page] ready linux-x86_64' }]))
    // Everyone who needs the platform shares one answer per page load.
    expect(fake.callsOf('app_platform')).toHaveLength(1)
  })

  it('a mandatory update found after the first page shows puts the dialog in its place', async () => {
    const fake = shellWithHeldCheck()
    fake.answer('updater|check', { rid: 3, version: '9.0.0', currentVersion: '0.1.2', date: '', body: '' })
    const { wrapper } = await mountApp('/home')
    expect(wrapper.find('.app-shell').exists()).toBe(true)
    heldCheck!({ ok: true, status: 200, data: { updateAvailable: true, version: '9.0.0', hard: true, notes: '' } })
    await flushPromises()
    expect(updState.value).toBe('available')
    expect(wrapper.find('.app-shell').exists()).toBe(false)
    // The dialog's code comes on demand.
    await vi.waitFor(() => expect(document.querySelector('.upd-box h3')?.textContent?.trim()).toBe('Zorunlu güncelleme: 9.0.0'))
  })

  describe('a start with a stored session', () => {
    const ME = { id: 7, username: 'ayse', isAdmin: false, badge: 'none', email: 'ayse@zemlor.test' }
    let answerMe: ((answer: ApiResult<unknown>) => void) | null = null

    beforeEach(() => {
      localStorage.setItem('authToken', 'kept')
      const answered = vi.mocked(apiClient.get).getMockImplementation()!
      vi.mocked(apiClient.get).mockImplementation((path, headers) =>
        path === '/auth/me' ? new Promise((resolve) => (answerMe = resolve)) : answered(path, headers),
      )
    })
    afterEach(() => {
      answerMe = null
    })

    it('shows the frame first with the user the service named, never as a guest', async () => {
      const guestShown = vi.fn()
      const watcher = new MutationObserver(() => {
        if (document.body.textContent?.includes('Misafir')) guestShown()
      })
      watcher.observe(document.body, { childList: true, subtree: true, characterData: true })
      try {
        const { wrapper } = await mountApp('/home')
        expect(answerMe).not.toBeNull()
        expect(wrapper.find('.app-shell').exists()).toBe(false)
        answerMe!({ ok: true, status: 200, data: ME })
        await flushPromises()
        expect(wrapper.get('.home-greeting').text()).toContain('ayse')
        expect(guestShown).not.toHaveBeenCalled()
      } finally {
        watcher.disconnect()
      }
    })

    it('a first page that is a sign-in page does not wait for the check', async () => {
      const { wrapper } = await mountApp('/login')
      expect(answerMe).not.toBeNull()
      expect(wrapper.find('form input[name="username"]').exists()).toBe(true)
    })

    it('shows the frame without the answer once the service has kept it waiting too long', async () => {
      vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
      const { wrapper } = await mountApp('/home')
      expect(wrapper.find('.app-shell').exists()).toBe(false)
      await vi.advanceTimersByTimeAsync(SESSION_WAIT_MS - 50)
      expect(wrapper.find('.app-shell').exists()).toBe(false)
      await vi.advanceTimersByTimeAsync(100)
      expect(wrapper.find('.app-shell').exists()).toBe(true)
      // The answer, when it comes, still names the user.
      answerMe!({ ok: true, status: 200, data: ME })
      await flushPromises()
      expect(wrapper.get('.home-greeting').text()).toContain('ayse')
    })
  })

  it('locks on a lost sign-in with a freeze reason', async () => {
    const { router } = await mountApp('/storage/files')
    const auth = useAuthStore()
    auth.token = 'tok'
    emitWindowEvent('auth:401', { reason: 'session_frozen' })
    await flushPromises()
    expect(router.currentRoute.value.path).toBe('/locked')
    expect(auth.locked).toBe('session_frozen')
  })

  it('records a visit once per page load, and a leave on unload while signed in', async () => {
    const tracker = { visit: vi.fn(), leave: vi.fn() }
    registerVisitTracker(tracker)
    await mountApp('/home')
    const auth = useAuthStore()
    window.dispatchEvent(new Event('pagehide'))
    expect(tracker.leave).not.toHaveBeenCalled()
    auth.token = 'a'
    await flushPromises()
    auth.token = null
    await flushPromises()
    auth.token = 'b'
    await flushPromises()
    expect(tracker.visit).toHaveBeenCalledTimes(1)
    window.dispatchEvent(new Event('pagehide'))
    expect(tracker.leave).toHaveBeenCalledTimes(1)
  })
})
