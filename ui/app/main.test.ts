import { describe, expect, it, vi } from 'vitest'
import { setHubLinkFactory } from './hub/connection'
import { fakeHubFactory } from './testing/fakeHub'

describe('start-up', () => {
  it('mounts the page dark, with the theme and the router, and suppresses the context menu', async () => {
    // No service runs in a unit test: the notifications hub gets a fake connection.
    setHubLinkFactory(fakeHubFactory().factory)
    document.body.innerHTML = '<div id="app"></div>'
    await import('./main')
    expect(document.documentElement.classList.contains('app-dark')).toBe(true)
    await vi.waitFor(() => expect(document.querySelector('#platform')?.textContent).toBe('web'), { timeout: 15000 })
    const styles = [...document.head.querySelectorAll('style')].map((s) => s.textContent ?? '').join('\n')
    expect(styles).toContain('#2dd4bf')
    const plain = new MouseEvent('contextmenu', { bubbles: true, cancelable: true })
    document.querySelector('#platform')!.dispatchEvent(plain)
    expect(plain.defaultPrevented).toBe(true)
    // The first import compiles the whole application, which takes long on a loaded machine.
  }, 20000)
})
