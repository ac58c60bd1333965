import { describe, expect, it, vi } from 'vitest'
import { setHubLinkFactory } from './hub/connection'
import { fakeHubFactory } from './testing/fakeHub'
import { fetchServing } from './testing/fakeService'

describe('start-up', () => {
  it('mounts the page dark, with the theme and the router, and suppresses the context menu', async () => {
    // No service runs in a unit test: the notifications hub gets a fake connection, and the page's
    // requests (module list, notifications, update check) get canned answers.
    setHubLinkFactory(fakeHubFactory().factory)
    const json = (body: unknown) => ({ status: 200, headers: { 'content-type': 'application/json' }, chunks: [JSON.stringify(body)] })
    const service = fetchServing((req) => {
      const path = new URL(req.url).pathname
      if (path === '/api/app-modules') return json({ disabled: [] })
      if (path === '/api/notifications') return json({ items: [], unreadCount: 0 })
      return { status: 404 }
    })
    vi.stubGlobal('fetch', service.impl)
    document.body.innerHTML = '<div id="app"></div>'
    await import('./main')
    expect(document.documentElement.classList.contains('app-dark')).toBe(true)
    await vi.waitFor(() => expect(document.querySelector('.home-greeting')?.textContent).toContain('Misafir'), { timeout: 50000 })
    expect(service.seen.map((r) => new URL(r.url).pathname)).toContain('/api/app-modules')
    // The theme follows the first page: its colour tokens arrive once it has loaded.
    const styles = () => [...document.head.querySelectorAll('style')].map((s) => s.textContent ?? '').join('\n')
    await vi.waitFor(() => expect(styles()).toContain('#2dd4bf'), { timeout: 20000 })
    const plain = new MouseEvent('contextmenu', { bubbles: true, cancelable: true })
    document.querySelector('.home-greeting')!.dispatchEvent(plain)
    expect(plain.defaultPrevented).toBe(true)
    // The first import compiles the whole application, which takes long on a loaded machine.
  }, 60000)
})
