import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { useAuthStore } from '../auth/authStore'
import { platform, resetPlatformForTests } from '../platform'
import { defineComponent, h } from 'vue'
import '../../areas'
import { frameRouter, mountFrame, quietService } from './frameHarness'
import PageCache from './PageCache.vue'
import HomeView from './HomeView.vue'

beforeEach(() => {
  setActivePinia(createPinia())
  quietService()
  platform.value = 'desktop'
})
afterEach(() => {
  vi.useRealTimers()
  resetPlatformForTests()
  document.body.innerHTML = ''
})

describe('HomeView', () => {
  it.each([
    [11, 'Günaydın, Misafir 👋'],
    [12, 'İyi günler, Misafir 👋'],
    [17, 'İyi günler, Misafir 👋'],
    [18, 'İyi akşamlar, Misafir 👋'],
  ])('greets at %i o’clock with "%s"', async (hour, greeting) => {
    vi.useFakeTimers({ toFake: ['Date'] })
    vi.setSystemTime(new Date(2025, 2, 10, hour, 30))
    const { wrapper } = await mountFrame(HomeView)
    expect(wrapper.get('.home-greeting').text()).toBe(greeting)
    expect(wrapper.get('.home-sub').text()).toBe('Bugün ne yapmak istersin?')
  })

  it('greets by the clock again when the cached page is shown anew', async () => {
    vi.useFakeTimers({ toFake: ['Date'] })
    vi.setSystemTime(new Date(2025, 2, 10, 9, 0))
    const Other = defineComponent({ render: () => h('div') })
    const router = frameRouter()
    router.addRoute({ path: '/elsewhere', component: Other })
    const { wrapper } = await mountFrame(PageCache, '/home', router)
    expect(wrapper.get('.home-greeting').text()).toBe('Günaydın, Misafir 👋')
    await router.push('/elsewhere')
    await flushPromises()
    vi.setSystemTime(new Date(2025, 2, 10, 19, 0))
    await router.push('/home')
    await flushPromises()
    expect(wrapper.get('.home-greeting').text()).toBe('İyi akşamlar, Misafir 👋')
  })

  it('offers sign-in when signed out, and the badge with the name when signed in', async () => {
    const { wrapper, router } = await mountFrame(HomeView)
    expect(wrapper.find('.home-badge').exists()).toBe(false)
    await wrapper.get('.home-login').trigger('click')
    await flushPromises()
    expect(router.currentRoute.value.path).toBe('/login')
    const auth = useAuthStore()
    auth.token = 't'
    auth.user = { id: 1, username: 'ayse', isAdmin: true, badge: 'none', email: '' }
    const second = await mountFrame(HomeView)
    expect(second.wrapper.get('.home-greeting').text()).toContain('ayse')
    expect(second.wrapper.get('.home-badge').text()).toBe('Admin')
  })

  it('shows a tile per routed page of every visible section except home, and opens it', async () => {
    const { wrapper, router } = await mountFrame(HomeView)
    expect(wrapper.findAll('.home-section').map((s) => s.attributes('data-section'))).toEqual(['sharing', 'storage', 'server', 'media', 'tools', 'community', 'gamemanager'])
    expect(wrapper.findAll('[data-section="tools"] .home-tile').map((t) => t.text())).toEqual(['Network', 'Archive'])
    await wrapper.get('[data-path="/server/redis"]').trigger('click')
    await flushPromises()
    expect(router.currentRoute.value.path).toBe('/server/redis')
    // Only the greeting, the badge and the tiles: no line about the platform.
    expect(wrapper.get('.home-view').element.children).toHaveLength(1 + 7)
  })
})
