import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { enableAutoUnmount, flushPromises } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { useConnectivityStore } from '../hub/connectivityStore'
import { useModulesStore } from '../nav/modulesStore'
import { platform, resetPlatformForTests } from '../platform'
import { useShellStore } from '../stores/shellStore'
import AppShell from './AppShell.vue'
import { created, mountFrame, quietService, setWidth } from './frameHarness'

// A shell left mounted by an earlier test would still follow resizes and re-create its page.
enableAutoUnmount(afterEach)
beforeEach(() => {
  localStorage.clear()
  setActivePinia(createPinia())
  quietService()
  platform.value = 'desktop'
  created.length = 0
  setWidth(1280)
})
afterEach(() => {
  resetPlatformForTests()
  document.body.innerHTML = ''
})

describe('AppShell layout', () => {
  it.each([
    [640, 'narrow'],
    [641, 'wide'],
  ])('at %i px uses the %s layout', async (width, mode) => {
    setWidth(width)
    const { wrapper } = await mountFrame(AppShell)
    expect(wrapper.get('.app-shell').classes()).toContain(mode)
    expect(wrapper.find('.top-bar').exists()).toBe(mode === 'wide')
    expect(wrapper.find('.side-rail').exists()).toBe(mode === 'wide')
    expect(wrapper.find('.mobile-nav').exists()).toBe(mode === 'narrow')
  })

  it('switches on resize and re-creates the open page in the other layout', async () => {
    const { wrapper } = await mountFrame(AppShell, '/storage/files')
    expect(created).toEqual(['/storage/files'])
    setWidth(600)
    await flushPromises()
    expect(wrapper.find('.mobile-nav').exists()).toBe(true)
    expect(created).toEqual(['/storage/files', '/storage/files'])
  })
})

describe('AppShell state', () => {
  it('follows the route with the active section', async () => {
    const { router } = await mountFrame(AppShell, '/server/redis')
    expect(useShellStore().activeParentId).toBe('server')
    await router.push('/storage/files')
    await flushPromises()
    expect(useShellStore().activeParentId).toBe('storage')
  })

  it.each([
    ['with a message', { disabled: ['server'], message: 'Bakım' }, '/disabled?from=/server/redis'],
    ['without one', ['server'], '/home'],
  ])('sends the user off a page switched off while open, %s', async (_name, list, landing) => {
    const { router } = await mountFrame(AppShell, '/server/redis')
    useModulesStore().applyPushed(list)
    await flushPromises()
    expect(router.currentRoute.value.fullPath).toBe(landing)
  })

  it('shows the offline bar with the connectivity label', async () => {
    const { wrapper } = await mountFrame(AppShell)
    expect(wrapper.find('.offline-bar').exists()).toBe(false)
    useConnectivityStore().reportApi(false)
    await flushPromises()
    expect(wrapper.get('.offline-bar').text()).toBe(
      'Sunucuya ulaşılamıyor. İşlemler tamamlanmayabilir; bağlantı gelince kendiliğinden devam eder.',
    )
  })

  it('shows the web hint on the plain web until it is closed once', async () => {
    platform.value = 'web'
    const first = await mountFrame(AppShell)
    expect(first.wrapper.get('.web-hint').text()).toContain('Web sürümünde dosyalar, notlar, paylaşım, sohbet ve asistan var.')
    await first.wrapper.get('.web-hint-close').trigger('click')
    expect(first.wrapper.find('.web-hint').exists()).toBe(false)
    expect(localStorage.getItem('webhint.off')).toBe('1')
    first.wrapper.unmount()
    const second = await mountFrame(AppShell)
    expect(second.wrapper.find('.web-hint').exists()).toBe(false)
  })
})
