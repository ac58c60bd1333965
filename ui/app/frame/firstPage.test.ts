import { afterEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { checkForUpdate, resetUpdateStateForTests } from '../update/state'
import { afterFirstPage, markFirstPageShown, resetFirstPageForTests, UNPAINTED_MS } from './firstPage'

afterEach(() => {
  resetFirstPageForTests()
  resetUpdateStateForTests()
  vi.useRealTimers()
})

describe('afterFirstPage', () => {
  it('waits for the first page and a painted frame, then runs once', async () => {
    vi.useFakeTimers()
    const run = vi.fn()
    afterFirstPage(run)
    await vi.advanceTimersByTimeAsync(5000)
    expect(run).not.toHaveBeenCalled()
    markFirstPageShown()
    await nextTick()
    expect(run).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(UNPAINTED_MS)
    expect(run).toHaveBeenCalledTimes(1)
    // A second word of the root (none comes) does not run it again.
    markFirstPageShown()
    await vi.advanceTimersByTimeAsync(UNPAINTED_MS)
    expect(run).toHaveBeenCalledTimes(1)
  })

  // The update check runs beside the first page: its end is no sign of the page.
  it('does not take the end of an update check for the first page', async () => {
    vi.useFakeTimers()
    const run = vi.fn()
    afterFirstPage(run)
    await checkForUpdate()
    await vi.advanceTimersByTimeAsync(UNPAINTED_MS * 4)
    expect(run).not.toHaveBeenCalled()
    markFirstPageShown()
    await vi.advanceTimersByTimeAsync(UNPAINTED_MS)
    expect(run).toHaveBeenCalledTimes(1)
  })

  it.each([
    ['a frame is painted', true],
    ['no frame comes (a hidden window)', false],
  ])('after the first page is there, runs once %s', async (_, painted) => {
    vi.useFakeTimers()
    const frames: FrameRequestCallback[] = []
    vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => frames.push(callback))
    markFirstPageShown()
    const run = vi.fn()
    afterFirstPage(run)
    await vi.advanceTimersByTimeAsync(10)
    expect(run).not.toHaveBeenCalled()
    if (painted) {
      for (const frame of frames.splice(0)) frame(0)
      await vi.advanceTimersByTimeAsync(0)
      expect(run).toHaveBeenCalledTimes(1)
    }
    await vi.advanceTimersByTimeAsync(UNPAINTED_MS)
    expect(run).toHaveBeenCalledTimes(1)
    vi.unstubAllGlobals()
  })
})
