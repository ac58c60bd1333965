import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { installFakeBridge, uninstallFakeBridge } from '../testing/fakeBridge'
import { useDownloadsStore } from './downloadsStore'
import { installFakeShell, type FakeShell } from '../../storage/testing'

beforeEach(() => {
  localStorage.clear()
  setActivePinia(createPinia())
})
afterEach(() => uninstallFakeBridge())

describe('downloads store', () => {
  it('hydrates once inside the shell from downloads.json, running tasks coming back paused', async () => {
    const shell: FakeShell = installFakeShell(installFakeBridge())
    shell.kv.set('downloads.json:tasks', [
      { id: 4, name: 'a.bin', status: 'downloading', loaded: 10, total: 100, srcPath: '/storage/download/a' },
      { id: 9, name: 'b.bin', status: 'done', loaded: 5, total: 5, path: '/d/b.bin' },
      { name: 'no id' },
    ])
    const store = useDownloadsStore()
    await store.hydrate()
    expect(store.tasks.map((t) => [t.id, t.status])).toEqual([
      [4, 'paused'],
      [9, 'done'],
    ])
    shell.kv.set('downloads.json:tasks', [])
    await store.hydrate()
    expect(store.tasks).toHaveLength(2)
    // The id counter continues after the largest loaded id.
    expect(store.add('c.bin', '/storage/download/c').id).toBe(10)
    await store.settled()
    const saved = shell.kv.get('downloads.json:tasks') as Record<string, unknown>[]
    expect(saved[0]).toEqual({ id: 10, name: 'c.bin', status: 'paused', loaded: 0, total: 0, srcPath: '/storage/download/c' })
  })

  it('counts finished tasks unseen, saves on status changes only, and clears finished ones', async () => {
    const store = useDownloadsStore()
    await store.hydrate()
    const a = store.add('a')
    const b = store.add('b')
    const c = store.add('c')
    expect(store.activeCount).toBe(3)
    store.update(a.id, { status: 'done' })
    store.update(a.id, { status: 'done' })
    store.update(b.id, { status: 'error', error: 'x' })
    store.update(c.id, { loaded: 50 })
    await store.settled()
    expect(store.unseen).toBe(1)
    expect(store.activeCount).toBe(1)
    const saved = JSON.parse(localStorage.getItem('downloads')!) as Record<string, unknown>[]
    expect(saved.find((t) => t.id === c.id)).toMatchObject({ loaded: 0, status: 'paused' })
    expect(saved.find((t) => t.id === b.id)).not.toHaveProperty('error')
    store.markSeen()
    expect(store.unseen).toBe(0)
    store.clearFinished()
    expect(store.tasks.map((t) => t.name)).toEqual(['c'])
  })
})
