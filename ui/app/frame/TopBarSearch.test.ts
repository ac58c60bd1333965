import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { useAuthStore } from '../auth/authStore'
import { platform, resetPlatformForTests } from '../platform'
import { registerSearchSource, resetAreaHooksForTests, type SearchHit } from './areaHooks'
import { mountFrame, quietService } from './frameHarness'
import TopBarSearch from './TopBarSearch.vue'

beforeEach(() => {
  setActivePinia(createPinia())
  quietService()
  platform.value = 'desktop'
})
afterEach(() => {
  vi.useRealTimers()
  resetAreaHooksForTests()
  resetPlatformForTests()
  document.body.innerHTML = ''
})

async function type(wrapper: VueWrapper, text: string) {
  const input = wrapper.get('input')
  await input.trigger('focus')
  await input.setValue(text)
}

const labels = (wrapper: VueWrapper) => wrapper.findAll('.top-search-hit .top-search-label').map((e) => e.text())
const fileHit = (label: string): SearchHit => ({ key: label, icon: 'pi pi-file', label, parent: 'Dosyalarım', to: `/storage/files?file=${label}` })

describe('TopBarSearch', () => {
  it('lists matching pages and opens the highlighted one with the keys', async () => {
    const { wrapper, router } = await mountFrame(TopBarSearch)
    expect(wrapper.get('input').attributes('placeholder')).toBe('Sayfa ara…  (Ctrl+K)')
    await type(wrapper, 'sunucu')
    expect(labels(wrapper)).toEqual(['SSH', 'Database', 'Redis', 'Mail'])
    const input = wrapper.get('input')
    for (const key of ['ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowUp']) await input.trigger('keydown', { key })
    expect(wrapper.get('.top-search-hit.active').text()).toContain('Redis')
    await input.trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(router.currentRoute.value.path).toBe('/server/redis')
    expect((input.element as HTMLInputElement).value).toBe('')
  })

  it('says "Sonuç yok" when nothing matches, and Escape empties the field', async () => {
    const { wrapper } = await mountFrame(TopBarSearch)
    await type(wrapper, 'zzzq')
    expect(wrapper.get('.top-search-empty').text()).toBe('Sonuç yok')
    await wrapper.get('input').trigger('keydown', { key: 'Escape' })
    expect((wrapper.get('input').element as HTMLInputElement).value).toBe('')
    expect(wrapper.find('.top-search-results').exists()).toBe(false)
  })

  it('asks the sources 300 ms after the last key and drops the answer of an older search', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    const answers: Record<string, (hits: SearchHit[]) => void> = {}
    const run = vi.fn((query: string) => new Promise<SearchHit[]>((resolve) => (answers[query] = resolve)))
    registerSearchSource({ heading: 'Dosyalarım', run })
    const auth = useAuthStore()
    auth.token = 't'
    const { wrapper } = await mountFrame(TopBarSearch)
    await type(wrapper, 'ra')
    vi.advanceTimersByTime(299)
    expect(run).not.toHaveBeenCalled()
    vi.advanceTimersByTime(1)
    expect(run).toHaveBeenLastCalledWith('ra')
    await type(wrapper, 'rap')
    vi.advanceTimersByTime(300)
    answers.rap!([fileHit('rapor.pdf')])
    await flushPromises()
    answers.ra!([fileHit('eski.txt')])
    await flushPromises()
    expect(labels(wrapper)).toEqual(['rapor.pdf'])
    expect(wrapper.findAll('.top-search-heading').map((e) => e.text())).toEqual(['Dosyalarım'])
  })

  it('shows the groups in their fixed order, whichever area registered first', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    registerSearchSource({ heading: 'Benimle Paylaşılanlar', run: async () => [fileHit('ortak.txt')] })
    registerSearchSource({ heading: 'Dosyalarım', run: async () => [fileHit('rapor.txt')] })
    useAuthStore().token = 't'
    const { wrapper } = await mountFrame(TopBarSearch)
    await type(wrapper, 'zzt')
    vi.advanceTimersByTime(300)
    await flushPromises()
    expect(wrapper.findAll('.top-search-heading').map((e) => e.text())).toEqual(['Dosyalarım', 'Benimle Paylaşılanlar'])
    expect(labels(wrapper)).toEqual(['rapor.txt', 'ortak.txt'])
  })

  it('asks no source when signed out or for a single character', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    const run = vi.fn(async () => [] as SearchHit[])
    registerSearchSource({ heading: 'Dosyalarım', run })
    const { wrapper } = await mountFrame(TopBarSearch)
    await type(wrapper, 'rapor')
    vi.advanceTimersByTime(1000)
    useAuthStore().token = 't'
    await type(wrapper, 'r')
    vi.advanceTimersByTime(1000)
    expect(run).not.toHaveBeenCalled()
  })
})
