import { afterEach, describe, expect, it, vi } from 'vitest'
import { installFakeBridge, uninstallFakeBridge } from './testing/fakeBridge'
import { initPlatform, isAndroid, isDesktopApp, isNativeShell, platform, platformReady, resetPlatformForTests } from './platform'
import { keepsNativeContextMenu, suppressContextMenu } from './contextMenu'

afterEach(() => {
  uninstallFakeBridge()
  resetPlatformForTests()
})

describe('platform', () => {
  it('on the plain web is "web", ready at once, with no native call', async () => {
    resetPlatformForTests()
    expect(isNativeShell()).toBe(false)
    expect(platform.value).toBe('web')
    expect(platformReady.value).toBe(true)
    expect(await initPlatform()).toBe('web')
    expect(isDesktopApp()).toBe(false)
  })

  it('inside the shell guesses "desktop" before the answer and settles it after', async () => {
    const fake = installFakeBridge().answer('app_platform', 'linux-aarch64')
    resetPlatformForTests()
    expect([platform.value, platformReady.value]).toEqual(['desktop', false])
    expect(await initPlatform()).toBe('desktop')
    expect(platformReady.value).toBe(true)
    expect(isDesktopApp()).toBe(true)
    expect(fake.callsOf('app_platform')).toHaveLength(1)
  })

  it.each([
    { agent: 'Mozilla/5.0 (X11; Linux x86_64)', answer: 'android-aarch64', guess: 'desktop', settled: 'android' },
    { agent: 'Mozilla/5.0 (Linux; Android 14)', answer: 'linux-x86_64', guess: 'android', settled: 'desktop' },
    { agent: 'Mozilla/5.0 (iPad; CPU OS 17)', answer: 'ios-arm64', guess: 'ios', settled: 'ios' },
    { agent: 'Mozilla/5.0 (Linux; android 14)', answer: null, guess: 'android', settled: 'android' },
  ])('agent $agent with answer $answer', async ({ agent, answer, guess, settled }) => {
    vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(agent)
    const fake = installFakeBridge()
    if (answer === null) fake.fail('app_platform', 'x')
    else fake.answer('app_platform', answer)
    resetPlatformForTests()
    expect(platform.value).toBe(guess)
    expect(await initPlatform()).toBe(settled)
    expect(isAndroid()).toBe(settled === 'android')
  })
})

describe('context menu suppression', () => {
  it.each([
    { html: '<input id="t">', keeps: true },
    { html: '<textarea id="t"></textarea>', keeps: true },
    { html: '<div contenteditable="true"><b id="t">x</b></div>', keeps: true },
    { html: '<div contenteditable="false"><b id="t">x</b></div>', keeps: false },
    { html: '<div><span id="t">x</span></div>', keeps: false },
  ])('$html keeps the menu: $keeps', ({ html, keeps }) => {
    document.body.innerHTML = html
    const off = suppressContextMenu(document)
    const target = document.getElementById('t')!
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true })
    target.dispatchEvent(event)
    off()
    expect(keepsNativeContextMenu(target)).toBe(keeps)
    expect(event.defaultPrevented).toBe(!keeps)
  })
})
