import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope } from 'vue'
import { FIRST_RETRY_MS, LAST_RETRY_MS, useLoadFailure } from './loadFailure'

describe('useLoadFailure', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it.each([
    [{ ok: false, status: 500, error: 'Sunucu hatası' }, 'Yüklenemedi: Sunucu hatası'],
    [{ ok: false, status: 0, error: 'Recv failure' }, 'Yüklenemedi: Sunucuya ulaşılamadı'],
    [{ ok: false, status: 429, error: 'x' }, 'Yüklenemedi: Çok sık istek; biraz sonra tekrar dene'],
  ])('says a failed load with its reason (%o)', (answer, text) => {
    const failure = useLoadFailure(() => {})
    expect(failure.note(answer)).toBe(false)
    expect(failure.text).toBe(text)
    expect(failure.note({ ok: true })).toBe(true)
    expect(failure.text).toBe('')
  })

  it('tries again by itself, less and less often, until a load works', () => {
    const failure = useLoadFailure(() => reload())
    const reload = vi.fn(() => failure.note({ ok: false, status: 0 }))
    failure.note({ ok: false, status: 0 })
    const waits: number[] = []
    for (let i = 0; i < 6; i++) {
      const before = reload.mock.calls.length
      let waited = 0
      while (reload.mock.calls.length === before) {
        vi.advanceTimersByTime(1000)
        waited += 1000
      }
      waits.push(waited)
    }
    expect(waits[0]).toBe(FIRST_RETRY_MS)
    expect(waits[1]).toBe(FIRST_RETRY_MS * 2)
    expect(Math.max(...waits)).toBe(LAST_RETRY_MS)
    reload.mockImplementation(() => failure.note({ ok: true }))
    vi.advanceTimersByTime(LAST_RETRY_MS)
    const calls = reload.mock.calls.length
    vi.advanceTimersByTime(LAST_RETRY_MS * 4)
    expect(reload.mock.calls.length).toBe(calls)
    expect(failure.text).toBe('')
  })

  it('runs the load at once on "Tekrar dene", and stops retrying once cleared or its scope ends', () => {
    const reload = vi.fn()
    const scope = effectScope()
    const failure = scope.run(() => useLoadFailure(reload))!
    failure.note({ ok: false, status: 500, error: 'x' })
    failure.retry()
    expect(reload).toHaveBeenCalledTimes(1)
    failure.note({ ok: false, status: 500, error: 'x' })
    failure.clear()
    expect(failure.text).toBe('')
    vi.advanceTimersByTime(LAST_RETRY_MS * 2)
    expect(reload).toHaveBeenCalledTimes(1)
    failure.note({ ok: false, status: 500, error: 'x' })
    scope.stop()
    vi.advanceTimersByTime(LAST_RETRY_MS * 2)
    expect(reload).toHaveBeenCalledTimes(1)
  })
})
