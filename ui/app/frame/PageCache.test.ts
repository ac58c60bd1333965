import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { defineComponent, h, ref, Teleport } from 'vue'
import { flushPromises } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { created, frameRouter, mountFrame, Probe, quietService } from './frameHarness'
import { platform, resetPlatformForTests } from '../platform'
import PageCache from './PageCache.vue'
import { PAGE_CACHE_MAX } from './pageCacheSize'
import { usePageShown } from './pageShown'

const many = Array.from({ length: PAGE_CACHE_MAX + 1 }, (_, i) => `/p/${i}`)

beforeEach(() => {
  setActivePinia(createPinia())
  quietService()
  created.length = 0
})
afterEach(() => {
  resetPlatformForTests()
  document.body.innerHTML = ''
})

async function go(router: ReturnType<typeof frameRouter>, path: string) {
  await router.push(path)
  await flushPromises()
}

describe('PageCache', () => {
  it('keeps a page left and reopened, and reuses it for a change of query alone', async () => {
    const router = frameRouter(['/storage/files', '/storage/shared'])
    const { wrapper } = await mountFrame(PageCache, '/storage/files?folder=1', router)
    await wrapper.get('.probe-input').setValue('yarım kalan')
    await go(router, '/storage/shared')
    await go(router, '/storage/files?folder=2')
    expect((wrapper.get('.probe-input').element as HTMLInputElement).value).toBe('yarım kalan')
    expect(created).toEqual(['/storage/files', '/storage/shared'])
  })

  it('serves two paths of one cache key from a single instance', async () => {
    platform.value = 'desktop'
    const router = frameRouter(['/storage/files'])
    for (const path of ['/tabs/one', '/tabs/two']) router.addRoute({ path, component: Probe, meta: { cacheKey: 'tabs' } })
    const { wrapper } = await mountFrame(PageCache, '/tabs/one', router)
    await wrapper.get('.probe-input').setValue('sekme')
    await go(router, '/tabs/two')
    expect((wrapper.get('.probe-input').element as HTMLInputElement).value).toBe('sekme')
    await go(router, '/storage/files')
    await go(router, '/tabs/one')
    expect((wrapper.get('.probe-input').element as HTMLInputElement).value).toBe('sekme')
    expect(created).toEqual(['/tabs/one', '/storage/files'])
  })

  it('gives each path its own instance and evicts the least recently used past thirty', async () => {
    const router = frameRouter(many)
    await mountFrame(PageCache, many[0]!, router)
    for (const path of many.slice(1, PAGE_CACHE_MAX)) await go(router, path)
    await go(router, many[0]!) // now the most recently used
    await go(router, many[PAGE_CACHE_MAX]!) // the 31st evicts /p/1
    expect(created).toHaveLength(PAGE_CACHE_MAX + 1)
    await go(router, many[0]!)
    expect(created).toHaveLength(PAGE_CACHE_MAX + 1)
    await go(router, many[1]!)
    expect(created).toHaveLength(PAGE_CACHE_MAX + 2)
    expect(created.at(-1)).toBe('/p/1')
  })

  it('shows a kept page’s dialog only while the page is shown, and again when it comes back', async () => {
    // A page with a dialog teleported to the body, open, as a page's set-up dialog is.
    const open = ref(true)
    const WithDialog = defineComponent({
      setup() {
        const shown = usePageShown()
        return () => h('div', [h(Teleport, { to: 'body' }, open.value && shown.value ? [h('div', { class: 'page-dialog' }, 'Bu cihaza bir ad ver')] : [])])
      },
    })
    const router = frameRouter(['/storage/files'])
    router.addRoute({ path: '/sync', component: WithDialog })
    await mountFrame(PageCache, '/sync', router)
    expect(document.querySelectorAll('.page-dialog')).toHaveLength(1)
    await go(router, '/storage/files')
    expect(document.querySelectorAll('.page-dialog')).toHaveLength(0)
    await go(router, '/sync')
    expect(document.querySelectorAll('.page-dialog')).toHaveLength(1)
  })
})
