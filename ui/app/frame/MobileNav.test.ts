import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { defineComponent, h } from 'vue'
import { useAuthStore } from '../auth/authStore'
import { useNotificationsStore } from '../notifications/notificationsStore'
import { platform, resetPlatformForTests } from '../platform'
import { useShellStore } from '../stores/shellStore'
import { areaHooks, registerPanel } from './areaHooks'
import '../../areas'
import { mountFrame, quietService } from './frameHarness'
import { FOCUS_SETTLE_MS, KEYBOARD_CLASS } from './keyboardTracker'
import MobileNav from './MobileNav.vue'

vi.mock('../notifications/desktopNotice', () => ({ sendDesktopNotice: vi.fn(() => Promise.resolve()) }))

function setHeight(height: number) {
  Object.defineProperty(window, 'innerHeight', { configurable: true, value: height })
  window.dispatchEvent(new Event('resize'))
}

// The areas register their panels once, on import; a test's own panel goes again after it.
const registeredPanels = areaHooks.panels
beforeEach(() => {
  setActivePinia(createPinia())
  quietService()
  platform.value = 'android'
  setHeight(800)
})
afterEach(() => {
  vi.useRealTimers()
  areaHooks.panels = registeredPanels
  resetPlatformForTests()
  document.body.innerHTML = ''
})

describe('MobileNav', () => {
  it('opens the section sheet with the active section expanded and opens a page from it', async () => {
    useShellStore().selectParent('server')
    const { wrapper, router } = await mountFrame(MobileNav, '/server/ssh')
    // The storage area fills the downloads slot, which the bar offers to everyone.
    expect(wrapper.findAll('.mobile-tab').map((t) => t.text())).toEqual(['Bildirim', 'Daha', 'İndirilenler'])
    await wrapper.get('.tab-more').trigger('click')
    expect(wrapper.get('.sheet-title').text()).toBe('Kategoriler')
    expect(wrapper.findAll('.sheet-page').map((p) => p.attributes('data-path'))).toEqual([
      '/server/ssh',
      '/server/database',
      '/server/redis',
      '/server/mail',
    ])
    expect(wrapper.get('[data-path="/server/ssh"]').classes()).toContain('active')
    await wrapper.get('[data-section="storage"] .sheet-section-head').trigger('click')
    expect(wrapper.findAll('.sheet-page').map((p) => p.attributes('data-path'))).toEqual(['/storage/files', '/storage/shared', '/storage/notes', '/storage/sync'])
    await wrapper.get('[data-path="/storage/shared"]').trigger('click')
    await flushPromises()
    expect(router.currentRoute.value.path).toBe('/storage/shared')
    expect(useShellStore().activeParentId).toBe('storage')
    expect(wrapper.find('.sheet').exists()).toBe(false)
  })

  it('marks the notifications read on opening their sheet and closes it on the backdrop', async () => {
    const notifications = useNotificationsStore()
    notifications.add({ kind: 'info', title: 'Yeni', message: 'm', source: 'system' })
    const { wrapper } = await mountFrame(MobileNav)
    expect(wrapper.get('.tab-notifications .mobile-badge').text()).toBe('1')
    await wrapper.get('.tab-notifications').trigger('click')
    expect(notifications.unread).toBe(0)
    await wrapper.get('.sheet-backdrop').trigger('click')
    expect(wrapper.find('.sheet').exists()).toBe(false)
  })

  it('clears the friends panel flag when the friends sheet closes', async () => {
    const onOpen = vi.fn()
    const onClose = vi.fn()
    registerPanel('friends', { component: defineComponent({ render: () => h('div') }), badge: () => 3, onOpen, onClose })
    const auth = useAuthStore()
    auth.token = 't'
    auth.user = { id: 1, username: 'ayse', isAdmin: false, badge: 'none', email: '' }
    const { wrapper } = await mountFrame(MobileNav)
    expect(wrapper.get('.tab-friends .mobile-badge').text()).toBe('3')
    await wrapper.get('.tab-friends').trigger('click')
    expect(onOpen).toHaveBeenCalledTimes(1)
    await wrapper.get('.sheet-backdrop').trigger('click')
    expect(onClose).toHaveBeenCalledTimes(1)
  })

  it('hides itself while an on-screen keyboard takes the window, and undoes that when it goes', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    const { wrapper } = await mountFrame(MobileNav)
    const field = document.createElement('input')
    const box = document.createElement('input')
    box.type = 'checkbox'
    document.body.append(field, box)
    field.focus()
    vi.advanceTimersByTime(FOCUS_SETTLE_MS)
    expect(document.documentElement.classList.contains(KEYBOARD_CLASS)).toBe(false)
    setHeight(500)
    expect(document.documentElement.classList.contains(KEYBOARD_CLASS)).toBe(true)
    box.focus()
    vi.advanceTimersByTime(FOCUS_SETTLE_MS)
    expect(document.documentElement.classList.contains(KEYBOARD_CLASS)).toBe(false)
    field.focus()
    vi.advanceTimersByTime(FOCUS_SETTLE_MS)
    expect(document.documentElement.classList.contains(KEYBOARD_CLASS)).toBe(true)
    wrapper.unmount()
    expect(document.documentElement.classList.contains(KEYBOARD_CLASS)).toBe(false)
  })
})
