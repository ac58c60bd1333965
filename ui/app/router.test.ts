import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { defineComponent, h } from 'vue'
import { createMemoryHistory, createRouter, RouterView, type Router } from 'vue-router'
import '../areas'
import { RETURN_TO_KEY } from './auth/returnTarget'
import PageCache from './frame/PageCache.vue'
import ModuleDisabledPage from './nav/ModuleDisabledPage.vue'
import { useModulesStore } from './nav/modulesStore'
import { platform, resetPlatformForTests } from './platform'
import { navigationTree } from './nav/navigationTree'
import { buildRoutes, installGuards, pageViews } from './router'

const Plain = defineComponent({ render: () => h('div', { class: 'plain' }) })

function gatedRouter(): Router {
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/home', component: Plain },
      { path: '/login', component: Plain, meta: { layout: 'auth' } },
      { path: '/register', component: Plain, meta: { layout: 'auth' } },
      { path: '/disabled', component: ModuleDisabledPage },
      { path: '/server/redis', component: Plain },
      { path: '/server/ssh', component: Plain },
      { path: '/media/watch-party/:code', component: Plain },
      { path: '/profile', component: Plain },
      { path: '/storage/files', component: Plain },
    ],
  })
  installGuards(router)
  return router
}

beforeEach(() => {
  localStorage.clear()
  sessionStorage.clear()
  setActivePinia(createPinia())
  platform.value = 'desktop'
})
afterEach(() => {
  resetPlatformForTests()
  document.body.innerHTML = ''
})

describe('route table', () => {
  it('titles each routed page by section and page, and routes no page without a view', () => {
    const routes = buildRoutes()
    const byPath = Object.fromEntries(routes.map((r) => [r.path, r]))
    expect(byPath['/home']!.meta).toEqual({ title: 'Ana Sayfa — Genel' })
    expect(byPath['/tools/network']!.meta).toEqual({ title: 'Araçlar — Network' })
    expect(byPath['/tools/archive']!.meta).toEqual({ title: 'Araçlar — Archive' })
    expect(byPath['/disabled']!.meta).toEqual({ title: 'Modül kapalı' })
    expect(byPath['/login']!.meta).toEqual({ layout: 'auth' })
    expect(byPath['/server/ssh']!.meta).toEqual({ title: 'Sunucu — SSH' })
    expect(byPath['/community/voice']!.meta).toEqual({ title: 'Community — Sesli Sohbet' })
    // Each page of the tree is routed exactly when some area gave it a view.
    const views = pageViews()
    const treePaths = navigationTree.flatMap((s) => s.pages.map((p) => p.path))
    expect(treePaths.filter((p) => Boolean(byPath[p]) !== Boolean(views[p]))).toEqual([])
    expect(routes[0]).toEqual({ path: '/', redirect: '/home' })
    expect(routes.at(-1)).toMatchObject({ redirect: '/home' })
  })

  it('sends unknown paths and the root home', async () => {
    const router = createRouter({ history: createMemoryHistory(), routes: buildRoutes() })
    installGuards(router)
    await router.push('/nowhere/at/all')
    expect(router.currentRoute.value.path).toBe('/home')
    await router.push('/')
    expect(router.currentRoute.value.path).toBe('/home')
  })
})

describe('guards', () => {
  it('remembers the page left for an auth page, but not an auth page left for another', async () => {
    const router = gatedRouter()
    await router.push('/storage/files?folder=3')
    await router.push('/login')
    expect(sessionStorage.getItem(RETURN_TO_KEY)).toBe('/storage/files?folder=3')
    await router.push('/register')
    expect(sessionStorage.getItem(RETURN_TO_KEY)).toBe('/storage/files?folder=3')
  })

  it('does not remember the empty start route', async () => {
    const router = gatedRouter()
    await router.push('/login')
    expect(sessionStorage.getItem(RETURN_TO_KEY)).toBeNull()
  })

  it.each([
    ['a disabled section with a message', { disabled: ['server'], message: 'Bakım' }, '/server/redis', '/disabled?from=/server/redis'],
    ['the same list without a message', { disabled: ['server'] }, '/server/redis', '/home'],
    ['a room below a disabled page', { disabled: ['/media/watch-party'], message: 'Kapalı' }, '/media/watch-party/AB', '/disabled?from=/media/watch-party/AB'],
    ['a room below a disabled section', { disabled: ['media'] }, '/media/watch-party/AB', '/home'],
    ['a path outside the tree, not named', { disabled: ['server'], message: 'x' }, '/profile', '/profile'],
    ['a path outside the tree, named', { disabled: ['/profile'], message: 'x' }, '/profile', '/disabled?from=/profile'],
    ['the home page', { disabled: ['home', '/home'], message: 'x' }, '/home', '/home'],
  ])('gates %s', async (_name, list, target, landing) => {
    const router = gatedRouter()
    useModulesStore().applyPushed(list)
    await router.push(target)
    expect(decodeURIComponent(router.currentRoute.value.fullPath)).toBe(landing)
  })

  it('sends a page hidden for the platform home even when the list carries a message', async () => {
    platform.value = 'web'
    const router = gatedRouter()
    useModulesStore().applyPushed({ disabled: ['/server/redis'], message: 'Bakım' })
    await router.push('/server/ssh')
    expect(router.currentRoute.value.fullPath).toBe('/home')
  })

  it('applies the cached list before the first navigation', async () => {
    localStorage.setItem('modules.cache', JSON.stringify({ disabled: ['/server/ssh'], message: 'Kapalı', updatedAt: null, fetchedAt: 1 }))
    const router = gatedRouter()
    await router.push('/server/ssh')
    expect(router.currentRoute.value.fullPath).toBe('/disabled?from=/server/ssh')
  })
})

describe('ModuleDisabledPage', () => {
  async function showDisabled(list: unknown) {
    const router = gatedRouter()
    const modules = useModulesStore()
    modules.applyPushed(list)
    await router.push('/server/redis')
    const wrapper = mount(defineComponent({ render: () => h(RouterView) }), { global: { plugins: [router] } })
    await flushPromises()
    return { router, modules, wrapper }
  }

  it('names the page, shows the message and the list time', async () => {
    const { wrapper } = await showDisabled({ disabled: ['server'], message: 'Sunucular bakımda', updatedAt: '2025-03-10T10:00:00Z' })
    expect(wrapper.get('.disabled-heading').text()).toBe('Sunucu — Redis')
    expect(wrapper.get('.disabled-message').text()).toBe('Sunucular bakımda')
    expect(wrapper.get('.disabled-time').text()).toBe(`Liste güncellemesi: ${new Date('2025-03-10T10:00:00Z').toLocaleString('tr-TR')}`)
  })

  it('returns to the page it came from when the list is lifted', async () => {
    const { router, modules } = await showDisabled({ disabled: ['server'], message: 'Bakım' })
    modules.applyPushed({ disabled: [], message: 'Bakım' })
    await flushPromises()
    expect(router.currentRoute.value.fullPath).toBe('/server/redis')
  })

  it('goes home when the page stays off but the message is gone', async () => {
    const { router, modules } = await showDisabled({ disabled: ['server'], message: 'Bakım' })
    modules.applyPushed({ disabled: ['server', '/server/mail'] })
    await flushPromises()
    expect(router.currentRoute.value.fullPath).toBe('/home')
  })

  it('kept in the page cache, never moves the user once they left it, and listens again when shown', async () => {
    const router = gatedRouter()
    const modules = useModulesStore()
    modules.applyPushed({ disabled: ['server'], message: 'Bakım' })
    await router.push('/server/redis')
    const wrapper = mount(PageCache, { global: { plugins: [router] } })
    await flushPromises()
    expect(router.currentRoute.value.fullPath).toBe('/disabled?from=/server/redis')
    await router.push('/storage/files')
    await flushPromises()
    expect(wrapper.find('.disabled-page').exists()).toBe(false)
    // Two list changes that would each send a shown disabled page elsewhere.
    modules.applyPushed({ disabled: ['server'] })
    await flushPromises()
    modules.applyPushed({ disabled: [], message: 'Bakım' })
    await flushPromises()
    expect(router.currentRoute.value.fullPath).toBe('/storage/files')

    modules.applyPushed({ disabled: ['server'], message: 'Bakım' })
    await router.push('/server/redis')
    await flushPromises()
    expect(wrapper.find('.disabled-page').exists()).toBe(true)
    modules.applyPushed({ disabled: [], message: 'Bakım' })
    await flushPromises()
    expect(router.currentRoute.value.fullPath).toBe('/server/redis')
  })

  it.each(['/disabled', '/disabled?from=//evil.example/x', '/disabled?from=https://evil.example'])('shows "Modül" for %s', async (path) => {
    const router = gatedRouter()
    await router.push(path)
    const wrapper = mount(defineComponent({ render: () => h(RouterView) }), { global: { plugins: [router] } })
    await flushPromises()
    expect(wrapper.get('.disabled-heading').text()).toBe('Modül')
    expect(wrapper.find('.disabled-time').exists()).toBe(false)
  })
})
