import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { defineComponent, h } from 'vue'
import { registerArea } from './area'
import { areaHooks } from './frame/areaHooks'
import { mountFrame, quietService } from './frame/frameHarness'
import { useVisibleNavigation } from './frame/visibleNavigation'
import { dispatchHubMethod, runSignIn, runSignOut } from './hub/registry'
import { platform, resetPlatformForTests } from './platform'
import { buildRoutes, router } from './router'

const Feed = defineComponent({ render: () => h('div', { class: 'feed' }) })
const Post = defineComponent({ render: () => h('div', { class: 'post' }, 'gönderi') })

beforeEach(() => {
  setActivePinia(createPinia())
  quietService()
  platform.value = 'desktop'
})
afterEach(() => {
  resetPlatformForTests()
  document.body.innerHTML = ''
})

describe('registerArea', () => {
  it('plugs an area in from one definition: pages, routes, hub, lifecycle and search', async () => {
    const calls: string[] = []
    const search = { heading: 'Akış', run: vi.fn(async () => []) }
    registerArea({
      id: 'feed-test',
      pages: { '/community/voice': Feed },
      routes: [{ path: '/community/voice/:id', component: Post, meta: { cacheKey: 'feed-post' } }],
      hubMethods: { FeedChanged: (...args) => calls.push(`hub:${args.join(',')}`) },
      lifecycle: { onSignIn: (token) => calls.push(`in:${token}`), onSignOut: () => calls.push('out') },
      searchSources: [search],
    })

    // The route table titles the page like every other page of the tree, and carries the extra route.
    const byPath = Object.fromEntries(buildRoutes().map((r) => [r.path, r]))
    expect(byPath['/community/voice']!.meta).toEqual({ title: 'Community — Sesli Sohbet' })
    expect(byPath['/community/voice/:id']!.meta).toEqual({ cacheKey: 'feed-post' })
    // The router that was built before the area registered has its routes too.
    expect(router.hasRoute('/community/voice')).toBe(true)
    expect(router.resolve('/community/voice/7').matched.at(-1)!.components!.default).toBe(Post)

    const { wrapper, router: frame } = await mountFrame(
      defineComponent({ setup: () => ({ nav: useVisibleNavigation() }), render: () => h('div') }),
      '/community/voice/7',
    )
    expect(frame.currentRoute.value.path).toBe('/community/voice/7')
    const nav = (wrapper.vm as unknown as { nav: { id: string; pages: { path: string }[] }[] }).nav
    expect(nav.find((s) => s.id === 'community')!.pages.map((p) => p.path)).toContain('/community/voice')

    dispatchHubMethod('FeedChanged', [1, 2])
    runSignIn('tok')
    runSignOut()
    expect(calls).toEqual(['hub:1,2', 'in:tok', 'out'])
    expect(areaHooks.searchSources).toContain(search)
    await flushPromises()
  })

  it('ignores a second definition of the same area and refuses a page that has a view already', () => {
    registerArea({ id: 'twice-test', routes: [{ path: '/twice', component: Feed }] })
    registerArea({ id: 'twice-test', routes: [{ path: '/twice-again', component: Feed }] })
    expect(router.hasRoute('/twice')).toBe(false) // unnamed: looked up by resolving instead
    expect(router.resolve('/twice').matched.at(-1)!.path).toBe('/twice')
    expect(router.resolve('/twice-again').matched.at(-1)!.path).not.toBe('/twice-again')
    expect(() => registerArea({ id: 'clash-test', pages: { '/tools/network': Feed } })).toThrow(
      'page /tools/network of area clash-test has a view already',
    )
  })
})
