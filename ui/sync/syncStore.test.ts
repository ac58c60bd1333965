import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { resetConfigForTests } from '../app/api/config'
import { uninstallFakeBridge } from '../app/testing/fakeBridge'
import { fakeSync, NOW_ISO, status, type FakeSync } from './fakeSync'
import { useSyncStore } from './syncStore'

beforeEach(() => {
  setActivePinia(createPinia())
  resetConfigForTests()
})
afterEach(() => {
  uninstallFakeBridge()
  vi.restoreAllMocks()
})

describe('the sync store', () => {
  it('asks whether the device is set up and, when it is, loads everything and selects this device', async () => {
    fakeSync({
      devices: [
        { id: 2, name: 'Laptop', lastSeenAt: NOW_ISO() },
        { id: 1, name: 'Masaüstü', lastSeenAt: NOW_ISO() },
      ],
      roots: { '1': [{ localPath: '/p', relPath: 'P', kind: 'dir', mode: 'rw', enabled: true }] },
      status: status({ state: 'syncing', queued: 3 }),
    })
    const store = useSyncStore()
    await store.init()
    expect([store.ready, store.isSetUp, store.selectedDeviceId, store.thisDevice?.name]).toEqual([true, true, '1', 'Masaüstü'])
    expect(store.status).toMatchObject({ state: 'syncing', queued: 3 })
    expect(store.selectedRoots.map((r) => r.relPath)).toEqual(['P'])
    await store.select('2')
    expect(store.selectedDevice?.name).toBe('Laptop')
    expect(store.selectedRoots).toEqual([])
  })

  it('is ready but not set up without a registration, and loads nothing more', async () => {
    const s = fakeSync({ config: { deviceId: null } as never })
    const store = useSyncStore()
    await store.init()
    expect([store.ready, store.isSetUp]).toEqual([true, false])
    expect(s.seen).toEqual([])
    await store.pollStatus()
    expect(s.bridge.callsOf('sync_status')).toEqual([])
  })

  it('keeps the old status and devices when their loads fail, and empties failed conflicts and activity', async () => {
    const s = fakeSync({ status: status({ state: 'paused' }) })
    const store = useSyncStore()
    await store.init()
    store.activity = [{ id: '1', at: null, device: '', user: '', op: 'add', path: 'x' }]
    s.bridge.fail('sync_status', 'yok').fail('sync_conflicts', 'yok')
    s.failing['GET /sync/devices'] = 'sunucu yok'
    s.failing['GET /sync/activity?limit=30'] = 'sunucu yok'
    await store.refresh()
    expect(store.status.state).toBe('paused')
    expect(store.devices.map((d) => d.id)).toEqual(['1'])
    expect([store.conflicts, store.activity]).toEqual([[], []])
    await store.pollStatus()
    expect(store.status.state).toBe('paused')
  })

  it('follows the native events between polls, subscribing once', async () => {
    const s = fakeSync({ conflicts: [] })
    const store = useSyncStore()
    store.listen()
    store.listen()
    await store.init()
    expect(s.bridge.listenerCount('sync:status')).toBe(1)
    s.bridge.emit('sync:status', status({ state: 'offline', error: 'bağlantı yok', lastSeq: 4 }))
    expect(store.status).toEqual({ state: 'offline', queued: 0, transferring: null, lastSyncAt: null, error: 'bağlantı yok' })
    s.conflicts.push({ nodeId: 5, path: 'a.txt', deviceId: 1, versionId: 9, headVersionId: 8, at: 't' })
    s.bridge.emit('sync:conflict', s.conflicts[0])
    await vi.waitFor(() => expect(store.conflicts.map((c) => c.id)).toEqual(['9']))
    s.rest['GET /sync/activity?limit=30'] = [{ seq: 1, deviceId: 1, path: 'a.txt', versionNo: 2 }]
    // A conflict settled elsewhere leaves the list at the next pull's end.
    s.conflicts.splice(0)
    s.bridge.emit('sync:changed', {})
    await vi.waitFor(() => expect(store.activity.map((a) => a.op)).toEqual(['modify']))
    await vi.waitFor(() => expect(store.conflicts).toEqual([]))
  })

  describe('an action the service or the program refuses answers its text and changes nothing', () => {
    const cases: { name: string; refuse: (s: FakeSync) => void; act: (store: ReturnType<typeof useSyncStore>) => Promise<unknown>; said: unknown }[] = [
      {
        name: 'a folder already synced',
        refuse: (s) => (s.config.roots = [{ localPath: '/home/ada/Belgeler', relPath: 'Belgeler', kind: 'dir', mode: 'rw', enabled: true }]),
        act: (store) => store.addRoot({ localPath: '/home/ada/Belgeler', access: 'rw', excludes: [] } as never),
        said: 'Bu klasör zaten senkronda',
      },
      {
        name: 'a device mirrored whole',
        refuse: (s) => s.bridge.fail('sync_set_mirrors', 'Ayna kökü yazılamıyor'),
        act: (store) => store.toggleDeviceMirror(store.devices.find((d) => d.id === '2')!),
        said: 'Ayna kökü yazılamıyor',
      },
      {
        name: 'the mirrors moved to the default root, without a reason given',
        refuse: (s) => s.bridge.fail('sync_set_mirror_root', ''),
        act: (store) => store.moveMirrorsToDefault('/home/ada/Zemlor'),
        said: 'Taşınamadı',
      },
      {
        name: 'a new mirror root',
        refuse: (s) => s.bridge.fail('sync_set_mirror_root', 'Klasör boş değil'),
        act: (store) => store.changeMirrorRoot('/mnt/disk'),
        said: 'Klasör boş değil',
      },
      {
        name: 'the kept versions',
        refuse: (s) => (s.failing['PUT /sync/settings'] = 'En az 1 sürüm'),
        act: (store) => store.saveRetention({ keepVersions: 0, keepDays: null, trashDays: 30, clipboardKeepItems: 200, clipboardKeepDays: 30 }),
        said: 'En az 1 sürüm',
      },
      {
        name: 'the account’s ignore rules',
        refuse: (s) => (s.failing['PUT /sync/ignore'] = 'Geçersiz kural'),
        act: (store) => store.saveIgnore('global', ['[']),
        said: { ok: false, text: 'Geçersiz kural' },
      },
      {
        name: 'a deleted file brought back',
        refuse: (s) => (s.failing['POST /sync/nodes/7/restore'] = 'Sürüm silinmiş'),
        act: (store) => store.restoreDeleted({ id: '7', name: 'a.txt' } as never, null),
        said: { ok: false, text: 'Sürüm silinmiş' },
      },
    ]
    it.each(cases)('$name', async ({ refuse, act, said }) => {
      const s = fakeSync({
        devices: [
          { id: 1, name: 'Masaüstü', lastSeenAt: NOW_ISO() },
          { id: 2, name: 'Laptop', lastSeenAt: NOW_ISO() },
        ],
      })
      const store = useSyncStore()
      await store.init()
      refuse(s)
      const seen = s.seen.length
      const asked = s.bridge.calls.map((c) => c.cmd)
      expect(await act(store)).toEqual(said)
      // No reload follows a refusal: the page keeps showing what was there.
      expect(s.seen.slice(seen).filter((r) => r.method === 'GET')).toEqual([])
      expect(s.bridge.calls.map((c) => c.cmd).filter((c) => c === 'sync_status')).toEqual(asked.filter((c) => c === 'sync_status'))
      expect(s.config.mirrors ?? []).toEqual([])
    })

    it('does not save this device’s rules while this device is not in the list', async () => {
      const s = fakeSync({ devices: [{ id: 2, name: 'Laptop', lastSeenAt: NOW_ISO() }] })
      const store = useSyncStore()
      await store.init()
      expect(await store.saveIgnore('device', ['*.iso'])).toBeNull()
      expect(s.seen.filter((r) => r.method === 'PUT')).toEqual([])
    })
  })
})
