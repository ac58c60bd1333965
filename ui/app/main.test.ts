import { describe, expect, it, vi } from 'vitest'

describe('start-up', () => {
  it('mounts the page dark, with the theme and the router, and suppresses the context menu', async () => {
    document.body.innerHTML = '<div id="app"></div>'
    await import('./main')
    expect(document.documentElement.classList.contains('app-dark')).toBe(true)
    await vi.waitFor(() => expect(document.querySelector('#platform')?.textContent).toBe('web'), { timeout: 5000 })
    const styles = [...document.head.querySelectorAll('style')].map((s) => s.textContent ?? '').join('\n')
    expect(styles).toContain('#2dd4bf')
    const plain = new MouseEvent('contextmenu', { bubbles: true, cancelable: true })
    document.querySelector('#platform')!.dispatchEvent(plain)
    expect(plain.defaultPrevented).toBe(true)
  })
})
