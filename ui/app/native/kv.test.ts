import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { installFakeBridge, uninstallFakeBridge } from '../testing/fakeBridge'
import { load } from './kv'

beforeEach(() => localStorage.clear())
afterEach(() => uninstallFakeBridge())

describe('kv inside the shell', () => {
  it('forwards each operation with the file name', async () => {
    const fake = installFakeBridge()
      .answer('store|get', { exists: false, value: null })
      .answer('store|set', null)
      .answer('store|keys', ['a'])
      .answer('store|save', null)
      .answer('store|length', 1)
    const store = await load('modules.json')
    expect(await store.get('x')).toBeUndefined()
    await store.set('a', { on: true })
    expect(await store.keys()).toEqual(['a'])
    expect(await store.length()).toBe(1)
    await store.save()
    expect(fake.calls).toEqual([
      { cmd: 'store|get', args: { path: 'modules.json', key: 'x' } },
      { cmd: 'store|set', args: { path: 'modules.json', key: 'a', value: { on: true } } },
      { cmd: 'store|keys', args: { path: 'modules.json' } },
      { cmd: 'store|length', args: { path: 'modules.json' } },
      { cmd: 'store|save', args: { path: 'modules.json' } },
    ])
  })

  it('a stored null is a value, not a missing key', async () => {
    installFakeBridge().answer('store|get', { exists: true, value: null })
    expect(await (await load('a.json')).get('k')).toBeNull()
  })
})

describe('kv on the plain web', () => {
  it('keeps changes in memory until save, and reload drops unsaved ones', async () => {
    const store = await load('settings.json')
    await store.set('dir', '/home/a')
    await store.set('n', 2)
    expect(await store.entries()).toEqual([
      ['dir', '/home/a'],
      ['n', 2],
    ])
    expect(localStorage.getItem('kv:settings.json')).toBeNull()
    await store.save()
    await store.set('n', 3)
    await store.reload()
    expect(await store.get('n')).toBe(2)
    expect(await store.delete('n')).toBe(true)
    expect(await store.has('n')).toBe(false)
    const again = await load('settings.json')
    expect(await again.values()).toEqual(['/home/a', 2])
  })

  it('an unreadable entry counts as empty', async () => {
    localStorage.setItem('kv:bad.json', '{not json')
    expect(await (await load('bad.json')).length()).toBe(0)
  })
})
