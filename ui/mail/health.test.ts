import { beforeEach, describe, expect, it } from 'vitest'
import { HEALTH_KEY, backoffMinutes, mailAccountHealth, reloadHealthForTests } from './health'

describe('mail account health', () => {
  beforeEach(() => {
    localStorage.clear()
    reloadHealthForTests()
  })

  it('waits 1, 5, 15 and then 60 minutes after consecutive failures', () => {
    const now = 1_700_000_000_000
    const waits = [1, 2, 3, 4, 5, 6].map((n) => {
      const entry = mailAccountHealth.recordFailure(7, n === 1 ? 'Sunucuya bağlanılamadı' : undefined, now)
      return [entry.fails, (entry.nextAt - now) / 60_000]
    })
    expect(waits).toEqual([[1, 1], [2, 5], [3, 15], [4, 60], [5, 60], [6, 60]])
    expect([backoffMinutes(1), backoffMinutes(2), backoffMinutes(5)]).toEqual([1, 5, 60])
    expect(mailAccountHealth.get(7)?.error).toBe('Bağlanamadı')
    expect(mailAccountHealth.isDue(7, now + 59 * 60_000)).toBe(false)
    expect(mailAccountHealth.isDue(7, now + 60 * 60_000)).toBe(true)
    expect(mailAccountHealth.isDue(8, now)).toBe(true)
  })

  it('is kept in local storage and read again at start; unreadable records count as none', () => {
    mailAccountHealth.recordFailure(3, 'x', 1000)
    expect(JSON.parse(localStorage.getItem(HEALTH_KEY)!)).toEqual({ 3: { fails: 1, nextAt: 61_000, error: 'x' } })
    reloadHealthForTests()
    expect(mailAccountHealth.hasFailure(3)).toBe(true)
    mailAccountHealth.clear(3)
    reloadHealthForTests()
    expect(mailAccountHealth.hasFailure(3)).toBe(false)
    for (const bad of ['{', '[1]', 'null']) {
      localStorage.setItem(HEALTH_KEY, bad)
      reloadHealthForTests()
      expect(mailAccountHealth.isDue(3)).toBe(true)
    }
  })
})
