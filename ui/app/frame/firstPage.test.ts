import { afterEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { booted, resetUpdateStateForTests } from '../update/state'
import { afterFirstPage, UNPAINTED_MS } from './firstPage'

afterEach(() => {
  resetUpdateStateForTests()
  vi.useRealTimers()
})

describe('afterFirstPage', () => {
  it('waits for the end of the boot screen and a painted frame, then runs once', async () => {
    vi.useFakeTimers()
    const run = vi.fn()
    afterFirstPage(run)
    await vi.advanceTimersByTimeAsync(5000)
    expect(run).not.toHaveBeenCalled()
    booted.value = true
    await nextTick()
    expect(run).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(UNPAINTED_MS)
    expect(run).toHaveBeenCalledTimes(1)
    // A later boot screen (none comes, but the flag may flip in tests) does not run it again.
    booted.value = false
    await nextTick()
    booted.value = true
    await vi.advanceTimersByTimeAsync(UNPAINTED_MS)
    expect(run).toHaveBeenCalledTimes(1)
  })

  it.each([
    ['a frame is painted', true],
    ['no frame comes (a hidden window)', false],
  ])('after the boot screen ended, runs once %s', async (_, painted) => {
    vi.useFakeTimers()
    const frames: FrameRequestCallback[] = []
    vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => frames.push(callback))
    booted.value = true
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
