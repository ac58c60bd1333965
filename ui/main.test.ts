import { describe, expect, it, vi } from 'vitest'
import type { App } from 'vue'
import { afterFirstPage } from './app/frame/firstPage'
import { setHubLinkFactory } from './app/hub/connection'
import { fakeHubFactory } from './app/testing/fakeHub'
import { fetchServing } from './app/testing/fakeService'

describe('start-up', () => {
  it('mounts the page dark, with the router, the component library on first use with no theme built in the page, and suppresses the context menu', async () => {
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
    // The component library serves the tooltips only and comes with the first one. The theme's rules
    // are a style sheet built with the UI: the library is told it has no theme, so it builds and writes
    // none into the page, not once the first page is up, nor once a tooltip showed.
    const app = (document.querySelector('#app') as HTMLElement & { __vue_app__: App }).__vue_app__
    const pageUp = new Promise<void>((resolve) => afterFirstPage(resolve))
    await pageUp
    expect(app.config.globalProperties.$primevue).toBeUndefined()
    const section = document.querySelector<HTMLElement>('.top-section')!
    section.dispatchEvent(new MouseEvent('mouseenter'))
    await vi.waitFor(() => expect(document.querySelector('.p-tooltip')?.textContent).toBe(section.getAttribute('aria-label')), { timeout: 20000 })
    expect(app.config.globalProperties.$primevue.config.theme).toBe('none')
    expect(document.head.querySelector('style[data-primevue-style-id$="-variables"]')).toBeNull()
    const plain = new MouseEvent('contextmenu', { bubbles: true, cancelable: true })
    document.querySelector('.home-greeting')!.dispatchEvent(plain)
    expect(plain.defaultPrevented).toBe(true)
    // The first import compiles the whole application, which takes long on a loaded machine.
  }, 60000)
})
