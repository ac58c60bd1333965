import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installFakeBridge, uninstallFakeBridge } from './testing/fakeBridge'
import { handleBack, onBackPress, setFullscreenMode } from './androidBack'

// happy-dom lays nothing out, so every element reports one client rectangle unless hidden.
beforeEach(() => {
  vi.spyOn(HTMLElement.prototype, 'getClientRects').mockImplementation(function (this: HTMLElement) {
    return (this.style.display === 'none' ? [] : [{}]) as unknown as DOMRectList
  })
})
afterEach(() => {
  document.body.innerHTML = ''
  setFullscreenMode(null)
  uninstallFakeBridge()
})

function clicks(): string[] {
  const seen: string[] = []
  document.body.addEventListener('click', (e) => seen.push((e.target as HTMLElement).id))
  return seen
}

describe('handleBack', () => {
  it('clicks the last visible data-back element of the top-most overlay', () => {
    document.body.innerHTML = `
      <div style="z-index: 20"><div class="sheet-backdrop" id="high">
        <button data-back id="first"></button><button data-back id="last"></button>
        <button data-back id="hidden" style="display: none"></button>
      </div></div>
      <div class="ov" id="low" style="z-index: 5"><button data-back id="low-back"></button></div>`
    const seen = clicks()
    expect(handleBack()).toBe(true)
    expect(seen).toEqual(['last'])
  })

  it('of two overlays with equal order the later one closes, by a click on itself without data-back', () => {
    document.body.innerHTML = '<div class="ov" id="a"></div><div class="pv" id="b"></div>'
    const seen = clicks()
    expect(handleBack()).toBe(true)
    expect(seen).toEqual(['b'])
  })

  it('without overlays clicks the last visible data-back of the page, else gives false', () => {
    document.body.innerHTML = '<a data-back id="one"></a><a data-back id="two"></a>'
    const seen = clicks()
    expect(handleBack()).toBe(true)
    expect(seen).toEqual(['two'])
    document.body.innerHTML = '<div class="ov" style="display: none"></div>'
    expect(handleBack()).toBe(false)
  })

  it('leaves the full-screen mode first', () => {
    const leave = vi.fn()
    setFullscreenMode({ isActive: () => true, leave })
    document.body.innerHTML = '<div class="ov"></div>'
    expect(handleBack()).toBe(true)
    expect(leave).toHaveBeenCalled()
  })
})

describe('onBackPress', () => {
  it('with nothing open and no history sends the app to the background, ignoring errors', async () => {
    const fake = installFakeBridge().fail('android_move_to_back', 'x')
    await onBackPress(false)
    expect(fake.callsOf('android_move_to_back')).toHaveLength(1)
  })

  it('goes back in the history when the view can', async () => {
    const fake = installFakeBridge().answer('android_move_to_back', null)
    vi.spyOn(window.history, 'length', 'get').mockReturnValue(3)
    const back = vi.spyOn(window.history, 'back').mockImplementation(() => {})
    await onBackPress(true)
    expect(back).toHaveBeenCalled()
    expect(fake.calls).toEqual([])
  })
})
