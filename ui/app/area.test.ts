import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { defineComponent, h } from 'vue'
import { registerArea } from './area'
import { areaHooks } from './frame/areaHooks'
import { resetViewSlotsForTests, viewSlot } from './frame/viewSlots'
import '../areas'
import { mountFrame, quietService } from './frame/frameHarness'
import { useVisibleNavigation } from './frame/visibleNavigation'
import { navigationTree, pageTitle } from './nav/navigationTree'
import { dispatchHubMethod, runSignIn, runSignOut } from './hub/registry'
import { platform, resetPlatformForTests } from './platform'
import { buildRoutes, pageViews, router } from './router'

// Every page of the real tree has its area's view, so the tree gets one page that no area gives a
// view; the test area below plugs into it like any area plugs into its page.
vi.mock('./nav/navigationTree', async (importOriginal) => {
  const real = await importOriginal<typeof import('./nav/navigationTree')>()
  const tree = real.navigationTree.map((section) =>
    section.id === 'tools' ? { ...section, pages: [...section.pages, { label: 'Akış', path: '/tools/feed-test', icon: 'pi pi-list' }] } : section,
  )
  return { ...real, navigationTree: tree, matchPage: (path: string, t = tree) => real.matchPage(path, t), sectionOfPath: (path: string, t = tree) => real.sectionOfPath(path, t) }
})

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
    // The area takes the page of the tree that no area has given a view.
    const views = pageViews()
    const free = navigationTree
      .flatMap((section) => section.pages.map((page) => ({ section, page })))
      .find(({ page }) => !views[page.path])
    if (!free) throw new Error('every page of the navigation tree has a view: this test needs one without')
    const path = free.page.path
    const calls: string[] = []
    const search = { heading: 'Akış', run: vi.fn(async () => []) }
    registerArea({
      id: 'feed-test',
      pages: { [path]: Feed },
      routes: [{ path: `${path}/:id`, component: Post, meta: { cacheKey: 'feed-post' } }],
      hubMethods: { FeedChanged: (...args) => calls.push(`hub:${args.join(',')}`) },
      lifecycle: { onSignIn: (token) => calls.push(`in:${token}`), onSignOut: () => calls.push('out') },
      searchSources: [search],
    })

    // The route table titles the page like every other page of the tree, and carries the extra route.
    const byPath = Object.fromEntries(buildRoutes().map((r) => [r.path, r]))
    expect(byPath[path]!.meta).toEqual({ title: pageTitle(free.section, free.page) })
    expect(byPath[`${path}/:id`]!.meta).toEqual({ cacheKey: 'feed-post' })
    // The router that was built before the area registered has its routes too.
    expect(router.hasRoute(path)).toBe(true)
    expect(router.resolve(`${path}/7`).matched.at(-1)!.components!.default).toBe(Post)

    const { wrapper, router: frame } = await mountFrame(
      defineComponent({ setup: () => ({ nav: useVisibleNavigation() }), render: () => h('div') }),
      `${path}/7`,
    )
    expect(frame.currentRoute.value.path).toBe(`${path}/7`)
    const nav = (wrapper.vm as unknown as { nav: { id: string; pages: { path: string }[] }[] }).nav
    expect(nav.find((s) => s.id === free.section.id)!.pages.map((p) => p.path)).toContain(path)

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

  it('puts what an area shows inside another area’s view into its slot, which the host view renders', async () => {
    const Host = defineComponent({
      setup: () => () => {
        const side = viewSlot('storage-aside')
        return h('aside', side ? h(side) : 'boş')
      },
    })
    // The application's own areas fill both slots (this file imports the area list).
    expect(viewSlot('storage-aside')).not.toBeNull()
    expect(viewSlot('sync-clipboard-tab')).not.toBeNull()
    resetViewSlotsForTests()
    const host = mount(Host)
    expect(host.text()).toBe('boş')
    registerArea({ id: 'slot-test', viewSlots: { 'storage-aside': Post } })
    await flushPromises()
    expect(host.find('.post').text()).toBe('gönderi')
    host.unmount()
    resetViewSlotsForTests()
  })
})
