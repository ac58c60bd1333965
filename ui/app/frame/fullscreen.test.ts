import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { handleBack } from '../androidBack'
import { installFakeBridge, uninstallFakeBridge, type FakeBridge } from '../testing/fakeBridge'
import { installFullscreenMode, isAppFullscreen } from './fullscreen'

let stop: () => void = () => {}
let fake: FakeBridge
let video: HTMLVideoElement
let exited = 0

function askForFullscreen(element: Element | null) {
  Object.defineProperty(document, 'fullscreenElement', { configurable: true, get: () => element })
  document.dispatchEvent(new Event('fullscreenchange'))
}

beforeEach(() => {
  fake = installFakeBridge().answer('window|set_fullscreen', null)
  exited = 0
  Object.defineProperty(document, 'exitFullscreen', { configurable: true, value: async () => void exited++ })
  video = document.createElement('video')
  document.body.append(video)
  stop = installFullscreenMode()
})
afterEach(() => {
  stop()
  uninstallFakeBridge()
  document.body.innerHTML = ''
})

const fullscreenCalls = () => fake.callsOf('window|set_fullscreen').map((c) => c.args!.fullscreen)

describe('full-screen mode', () => {
  it('pins the element over the window instead of the document full screen', () => {
    askForFullscreen(video)
    expect(exited).toBe(1)
    expect(video.classList.contains('app-fs-el')).toBe(true)
    expect(document.documentElement.classList.contains('app-fs')).toBe(true)
    expect(isAppFullscreen(video)).toBe(true)
    expect(fullscreenCalls()).toEqual([true])
    askForFullscreen(video)
    expect(isAppFullscreen()).toBe(false)
    expect(fullscreenCalls()).toEqual([true, false])
  })

  it('leaves on Escape, cancelling the key but letting other handlers hear it', () => {
    let heard = false
    const listener = () => (heard = true)
    window.addEventListener('keydown', listener)
    askForFullscreen(video)
    const key = new KeyboardEvent('keydown', { key: 'Escape', cancelable: true, bubbles: true })
    window.dispatchEvent(key)
    window.removeEventListener('keydown', listener)
    expect(key.defaultPrevented).toBe(true)
    expect(heard).toBe(true)
    expect(video.classList.contains('app-fs-el')).toBe(false)
    expect(document.documentElement.classList.contains('app-fs')).toBe(false)
    expect(fullscreenCalls()).toEqual([true, false])
  })

  it('leaves when the element is removed, and the back button leaves it too', async () => {
    askForFullscreen(video)
    video.remove()
    await new Promise((r) => setTimeout(r, 0))
    expect(isAppFullscreen()).toBe(false)
    const other = document.createElement('div')
    document.body.append(other)
    askForFullscreen(other)
    expect(handleBack()).toBe(true)
    expect(isAppFullscreen()).toBe(false)
  })

  it('moves the mode from one element to the next', () => {
    const other = document.createElement('div')
    document.body.append(other)
    askForFullscreen(video)
    askForFullscreen(other)
    expect(video.classList.contains('app-fs-el')).toBe(false)
    expect(isAppFullscreen(other)).toBe(true)
  })
})
