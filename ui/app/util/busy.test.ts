import { describe, expect, it } from 'vitest'
import { failureLine, useBusy } from './busy'

describe('useBusy', () => {
  it('runs one action at a time: a second press while the first is on its way is ignored', async () => {
    const busy = useBusy()
    let release!: (value: string) => void
    const calls: string[] = []
    const first = busy.run(() => {
      calls.push('first')
      return new Promise<string>((resolve) => (release = resolve))
    })
    expect(busy.active).toBe(true)
    expect(await busy.run(() => calls.push('second'))).toBeUndefined()
    release('sent')
    expect(await first).toBe('sent')
    expect(busy.active).toBe(false)
    expect(await busy.run(() => 'again')).toBe('again')
    expect(calls).toEqual(['first'])
  })

  it('is free again after an action that fails', async () => {
    const busy = useBusy()
    await expect(busy.run(() => Promise.reject(new Error('koptu')))).rejects.toThrow('koptu')
    expect(busy.active).toBe(false)
  })
})

describe('failureLine', () => {
  it.each([
    ['Oluşturulamadı', 'Sunucuya ulaşılamadı', 'Oluşturulamadı: Sunucuya ulaşılamadı'],
    ['Oluşturulamadı', '', 'Oluşturulamadı'],
    ['Oluşturulamadı', 'Oluşturulamadı', 'Oluşturulamadı'],
  ])('%s with %j', (action, reason, line) => {
    expect(failureLine(action, reason)).toBe(line)
  })
})
