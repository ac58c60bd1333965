import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { installFakeBridge, uninstallFakeBridge, type FakeBridge } from '../testing/fakeBridge'
import { kvStore, resetTokenStoreForTests, tokenStore } from './tokenStore'

// A fake of the shell's key-value service holding one file's keys in memory.
function fakeKvService(fake: FakeBridge, failSave = false) {
  const data = new Map<string, unknown>()
  fake
    .answer('store|get', ({ args }) => {
      const key = (args as { key: string }).key
      return { exists: data.has(key), value: data.get(key) ?? null }
    })
    .answer('store|set', ({ args }) => {
      const { key, value } = args as { key: string; value: unknown }
      data.set(key, value)
      return null
    })
    .answer('store|delete', ({ args }) => data.delete((args as { key: string }).key))
    .answer('store|save', () => (failSave ? Promise.reject('kaydedilemedi: disk dolu') : null))
  return data
}

beforeEach(() => {
  localStorage.clear()
  resetTokenStoreForTests()
})
afterEach(() => uninstallFakeBridge())

describe('tokenStore inside the shell', () => {
  it('keeps the token in auth.json and saves after every change', async () => {
    const fake = installFakeBridge()
    fakeKvService(fake)
    expect(await tokenStore.get()).toBeNull()
    await tokenStore.set('abc')
    expect(await tokenStore.get()).toBe('abc')
    await tokenStore.clear()
    expect(await tokenStore.get()).toBeNull()
    const writes = fake.calls.filter((c) => c.cmd !== 'store|get').map((c) => [c.cmd, c.args])
    expect(writes).toEqual([
      ['store|set', { path: 'auth.json', key: 'authToken', value: 'abc' }],
      ['store|save', { path: 'auth.json' }],
      ['store|delete', { path: 'auth.json', key: 'authToken' }],
      ['store|save', { path: 'auth.json' }],
    ])
    expect(localStorage.length).toBe(0)
  })

  // Every request asks for the token: the shell is asked once, and again only after a change, also
  // after one whose save failed (the shell holds the new value all the same).
  it('asks the shell once for a value, and again after each change', async () => {
    const fake = installFakeBridge()
    const data = fakeKvService(fake)
    data.set('authToken', 'tok-1')
    const reads = () => fake.callsOf('store|get').length
    expect(await Promise.all([tokenStore.get(), tokenStore.get()])).toEqual(['tok-1', 'tok-1'])
    expect(await tokenStore.get()).toBe('tok-1')
    expect(reads()).toBe(1)
    await tokenStore.set('tok-2')
    expect(await tokenStore.get()).toBe('tok-2')
    expect(reads()).toBe(2)
    await tokenStore.clear()
    expect([await tokenStore.get(), await tokenStore.get(), reads()]).toEqual([null, null, 3])
    fake.fail('store|get', 'okunamadı')
    await tokenStore.set('tok-3')
    await expect(tokenStore.get()).rejects.toBe('okunamadı')
    // A failed read is not kept.
    fake.answer('store|get', { exists: true, value: 'tok-3' })
    expect(await tokenStore.get()).toBe('tok-3')
  })

  it('a failed save rejects to the caller, and the next read asks the shell', async () => {
    const fake = installFakeBridge()
    fakeKvService(fake, true)
    expect(await tokenStore.get()).toBeNull()
    await expect(tokenStore.set('abc')).rejects.toBe('kaydedilemedi: disk dolu')
    expect(await tokenStore.get()).toBe('abc')
    expect(fake.callsOf('store|get')).toHaveLength(2)
  })

  it('kvStore shares the file for other keys', async () => {
    const data = fakeKvService(installFakeBridge())
    await kvStore.set('trustToken', 't-1')
    expect(data.get('trustToken')).toBe('t-1')
    expect(await kvStore.get('trustToken')).toBe('t-1')
  })
})

describe('tokenStore on the plain web', () => {
  it('uses local storage under the same key', async () => {
    await tokenStore.set('web-token')
    expect(localStorage.getItem('authToken')).toBe('web-token')
    expect(await tokenStore.get()).toBe('web-token')
    await tokenStore.clear()
    expect(await tokenStore.get()).toBeNull()
  })
})
