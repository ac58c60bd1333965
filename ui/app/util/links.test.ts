import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory, createRouter, type Router } from 'vue-router'
import { defineComponent } from 'vue'
import { installFakeBridge, uninstallFakeBridge, type FakeBridge } from '../testing/fakeBridge'
import { applySettings, resetConfigForTests } from '../api/config'
import { handleDeepLinks, installDeepLinks, openLink, routeForLink } from './links'

describe('routeForLink', () => {
  it.each([
    ['zemlor://share/abc', '/share/abc'],
    ['https://api.zemlor.test/share/abc', '/share/abc'],
    ['https://api.zemlor.test/share/a/b', '/share/a/b'],
    ['zemlor://share', null],
    ['https://x.test/share/', null],
    ['zemlor://d/42', '/d/42'],
    ['https://x.test/d/42', '/d/42'],
    ['zemlor://d', null],
    ['zemlor://watch/XY12', '/media/watch-party/XY12'],
    ['https://x.test/watch/XY12', '/media/watch-party/XY12'],
    ['zemlor://watch', null],
    ['zemlor://profile', '/profile'],
    ['zemlor://profile/ayse', '/profile/ayse'],
    ['zemlor://app/storage/files', '/storage/files'],
    ['zemlor://app', '/'],
    ['zemlor://s/code1', null],
    ['https://x.test/s/code1', null],
    ['https://x.test/', null],
    ['https://x.test/unknown/1', null],
    ['not a url', null],
  ])('%s gives %s', (url, route) => {
    expect(routeForLink(url)).toBe(route)
  })
})

function memoryRouter(): Router {
  const Page = defineComponent({ render: () => null })
  return createRouter({
    history: createMemoryHistory(),
    routes: [{ path: '/:rest(.*)*', component: Page }],
  })
}

describe('openLink and deep links inside the shell', () => {
  let fake: FakeBridge
  let router: Router
  beforeEach(async () => {
    fake = installFakeBridge().answer('opener|open_url', null).answer('deep_link|get_current', null)
    resetConfigForTests()
    applySettings({ apiOrigin: 'https://api.zemlor.test' })
    router = memoryRouter()
    await router.push('/')
  })
  afterEach(() => uninstallFakeBridge())

  it.each([
    { url: 'https://api.zemlor.test/share/abc', route: '/share/abc', opened: [] },
    { url: 'https://api.zemlor.test/about', route: '/', opened: ['https://api.zemlor.test/about'] },
    { url: 'https://other.test/share/abc', route: '/', opened: ['https://other.test/share/abc'] },
  ])('$url', async ({ url, route, opened }) => {
    await openLink(url, router)
    expect(router.currentRoute.value.fullPath).toBe(route)
    expect(fake.callsOf('opener|open_url').map((c) => (c.args as { url: string }).url)).toEqual(opened)
  })

  it('handles the first mapped link, skipping unparsable ones', async () => {
    await handleDeepLinks(['::nope', 'zemlor://nothing', 'zemlor://d/7', 'zemlor://share/x'], router)
    expect(router.currentRoute.value.fullPath).toBe('/d/7')
  })

  it.each([
    ['zemlor://s/abc', 'https://api.zemlor.test/s/abc'],
    ['https://api.zemlor.test/s/xyz', 'https://api.zemlor.test/s/xyz'],
  ])('short link %s opens %s', async (url, opened) => {
    await handleDeepLinks([url, 'zemlor://d/1'], router)
    expect(router.currentRoute.value.fullPath).toBe('/')
    expect(fake.callsOf('opener|open_url').map((c) => (c.args as { url: string }).url)).toEqual([opened])
  })

  it('follows the start-up links and every later hand-over', async () => {
    fake.answer('deep_link|get_current', ['zemlor://profile/ali'])
    const off = await installDeepLinks(router)
    expect(router.currentRoute.value.fullPath).toBe('/profile/ali')
    fake.emit('deep-link://new-url', ['zemlor://watch/R1'])
    await vi.waitFor(() => expect(router.currentRoute.value.fullPath).toBe('/media/watch-party/R1'))
    off()
    expect(fake.listenerCount('deep-link://new-url')).toBe(0)
  })

  it('a failing start-up query leaves the page and still listens', async () => {
    fake.fail('deep_link|get_current', 'no')
    await installDeepLinks(router)
    expect(router.currentRoute.value.fullPath).toBe('/')
    expect(fake.listenerCount('deep-link://new-url')).toBe(1)
  })
})

describe('openLink on the plain web', () => {
  it('opens a new tab without opener, even for an own link', async () => {
    resetConfigForTests()
    applySettings({ apiOrigin: 'https://api.zemlor.test' })
    const open = vi.spyOn(window, 'open').mockReturnValue(null)
    const router = memoryRouter()
    await router.push('/')
    await openLink('https://api.zemlor.test/share/abc', router)
    expect(open).toHaveBeenCalledWith('https://api.zemlor.test/share/abc', '_blank', 'noopener,noreferrer')
    expect(router.currentRoute.value.fullPath).toBe('/')
  })
})
