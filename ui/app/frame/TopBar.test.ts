import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { defineComponent, h } from 'vue'
import { useAuthStore } from '../auth/authStore'
import { useConnectivityStore } from '../hub/connectivityStore'
import { useNotificationsStore } from '../notifications/notificationsStore'
import { platform, resetPlatformForTests } from '../platform'
import { installFakeBridge, uninstallFakeBridge } from '../testing/fakeBridge'
import { registerPanel, resetAreaHooksForTests } from './areaHooks'
import '../../areas'
import { mountFrame, quietService } from './frameHarness'
import TopBar from './TopBar.vue'

vi.mock('../notifications/desktopNotice', () => ({ sendDesktopNotice: vi.fn(() => Promise.resolve()) }))

beforeEach(() => {
  localStorage.clear()
  setActivePinia(createPinia())
  quietService()
  platform.value = 'desktop'
})
afterEach(() => {
  resetAreaHooksForTests()
  uninstallFakeBridge()
  resetPlatformForTests()
  document.body.innerHTML = ''
})

function signIn(username = 'ayse') {
  const auth = useAuthStore()
  auth.token = 'tok'
  auth.user = { id: 1, username, isAdmin: false, badge: 'none', email: '' }
  return auth
}

describe('TopBar', () => {
  it('offers the sections that have routed pages and opens the first page of one', async () => {
    const { wrapper, router } = await mountFrame(TopBar)
    const sections = wrapper.findAll('.top-section').map((b) => b.attributes('data-section'))
    expect(sections).toEqual(['home', 'sharing', 'storage', 'server', 'media', 'tools', 'community', 'gamemanager'])
    await wrapper.get('[data-section="server"]').trigger('click')
    await flushPromises()
    expect(router.currentRoute.value.path).toBe('/server/ssh')
    expect(wrapper.get('[data-section="server"]').classes()).toContain('active')
  })

  it('opening the notifications marks everything read at once, so the badge clears', async () => {
    const notifications = useNotificationsStore()
    notifications.add({ kind: 'info', title: 'Yeni', message: 'm', source: 'system' })
    const { wrapper } = await mountFrame(TopBar)
    expect(wrapper.get('.notifications-button .top-badge').text()).toBe('1')
    await wrapper.get('.notifications-button').trigger('click')
    await flushPromises()
    expect(notifications.unread).toBe(0)
    expect(wrapper.find('.notifications-button .top-badge').exists()).toBe(false)
    expect(wrapper.find('.top-popover').exists()).toBe(true)
    await wrapper.get('.top-backdrop').trigger('click')
    expect(wrapper.find('.top-popover').exists()).toBe(false)
  })

  it('shows the connection chip unless the link is live', async () => {
    const { wrapper } = await mountFrame(TopBar)
    const connectivity = useConnectivityStore()
    expect(wrapper.get('.top-chip').text()).toBe('Canlı bağlantı yok')
    connectivity.reportApi(false)
    await flushPromises()
    expect(wrapper.get('.top-chip').text()).toBe('Çevrimdışı')
    expect(wrapper.get('.top-chip').attributes('title')).toBe('Sunucuya ulaşılamıyor')
    connectivity.setHub(true)
    await flushPromises()
    expect(wrapper.find('.top-chip').exists()).toBe(false)
  })

  it('shows the user and signs out to the home page; signed out it offers "Giriş"', async () => {
    const auth = signIn()
    const { wrapper, router } = await mountFrame(TopBar, '/storage/files')
    expect(wrapper.get('.top-username').text()).toBe('ayse')
    await wrapper.get('.sign-out').trigger('click')
    await flushPromises()
    expect(auth.token).toBeNull()
    expect(router.currentRoute.value.path).toBe('/home')
    await wrapper.get('.top-login').trigger('click')
    await flushPromises()
    expect(router.currentRoute.value.path).toBe('/login')
  })

  it('quits through app_quit, and closes the window when that fails', async () => {
    const fake = installFakeBridge().fail('app_quit', 'no')
    const close = vi.spyOn(window, 'close').mockImplementation(() => {})
    const { wrapper } = await mountFrame(TopBar)
    await wrapper.get('.quit').trigger('click')
    await flushPromises()
    expect(fake.callsOf('app_quit')).toHaveLength(1)
    expect(close).toHaveBeenCalled()
  })

  it('shows registered panels with their badges; the friends flag ends with any popover', async () => {
    const downloadsOpened = vi.fn()
    const friendsOpened = vi.fn()
    const friendsClosed = vi.fn()
    const Panel = defineComponent({ emits: ['navigate'], render: () => h('div', { class: 'panel' }) })
    registerPanel('downloads', { component: Panel, badge: () => 2, onOpen: downloadsOpened })
    registerPanel('friends', { component: Panel, badge: () => 0, onOpen: friendsOpened, onClose: friendsClosed })
    const first = await mountFrame(TopBar)
    expect(first.wrapper.find('.friends-button').exists()).toBe(false)
    first.wrapper.unmount()

    signIn()
    const { wrapper } = await mountFrame(TopBar)
    expect(wrapper.get('.downloads-button .top-badge').text()).toBe('2')
    await wrapper.get('.friends-button').trigger('click')
    expect(friendsOpened).toHaveBeenCalledTimes(1)
    expect(wrapper.get('.top-popover').classes()).toContain('wide')
    await wrapper.get('.downloads-button').trigger('click')
    expect(friendsClosed).toHaveBeenCalled()
    expect(downloadsOpened).toHaveBeenCalledTimes(1)
  })
})
