import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { resetConfigForTests } from '../app/api/config'
import { useAuthStore } from '../app/auth/authStore'
import { uninstallFakeBridge } from '../app/testing/fakeBridge'
import { resetPlatformForTests } from '../app/platform'
import { resetTokenStoreForTests, tokenStore } from '../app/api/tokenStore'
import { fakeSync, NOW_ISO, requests, status } from './fakeSync'
import { CONFLICT_GONE_TEXT, NO_VERSION_TEXT, resetSyncApiForTests, syncApi, syncEngineStart, syncEngineStop } from './syncApi'

beforeEach(() => {
  setActivePinia(createPinia())
  resetConfigForTests()
  resetTokenStoreForTests()
})
afterEach(() => {
  uninstallFakeBridge()
  resetPlatformForTests()
  resetConfigForTests()
  vi.restoreAllMocks()
})

describe('outside the shell', () => {
  it('is not set up, offline, without conflicts, and never applies pushed mirrors', async () => {
    resetSyncApiForTests()
    expect(await syncApi.isSetUp()).toBe(false)
    expect(await syncApi.status()).toEqual({ state: 'offline', queued: 0 })
    expect(await syncApi.conflicts()).toEqual([])
    expect(await syncApi.applyServerMirrors([])).toBe(false)
    expect((await syncApi.mirrorRoot()).defaultRoot).toBe('~/ZemlorSync')
    await syncEngineStart()
    await syncEngineStop()
  })
})

describe('engine start and stop', () => {
  it('starts with the signed-in token and the API origin, and warns instead of throwing', async () => {
    const s = fakeSync()
    await syncEngineStart()
    expect(s.bridge.callsOf('sync_start')).toEqual([])
    useAuthStore().token = 'tok'
    await syncEngineStart()
    expect(s.bridge.callsOf('sync_start')[0]!.args).toEqual({ token: 'tok', api: 'http://127.0.0.1:9' })
    s.bridge.fail('sync_start', 'istemci kurulamadı')
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    await syncEngineStart()
    expect(warn).toHaveBeenCalledWith('sync_start', 'istemci kurulamadı')
    s.bridge.fail('sync_stop', 'x')
    await syncEngineStop()
  })
})

describe('status and devices', () => {
  it('maps the native status and drops lastSeq and an empty error', async () => {
    const s = fakeSync({ status: status({ state: 'syncing', queued: 2, lastSeq: 9, transferring: { name: 'a', progress: 0.5, dir: 'up' } }) })
    expect(await syncApi.status()).toEqual({ state: 'syncing', queued: 2, transferring: { name: 'a', progress: 0.5, dir: 'up' }, lastSyncAt: null })
    s.status = status({ state: 'error', error: 'disk dolu' })
    expect((await syncApi.status()).error).toBe('disk dolu')
  })

  it('lists devices with their enabled roots and corrects this device’s platform once per page', async () => {
    const s = fakeSync({
      devices: [
        { id: 1, name: 'Masaüstü', platform: 'windows', lastSeenAt: NOW_ISO() },
        { id: 2, name: 'Laptop', slug: 'laptop', platform: 'macos', lastSeenAt: '2020-01-01T00:00:00Z' },
      ],
      roots: { '2': [{ localPath: '/x', relPath: 'Belgeler', kind: 'dir', mode: 'rw', enabled: true }] },
    })
    const list = await syncApi.devices()
    expect(list.map((d) => [d.id, d.platform, d.rootCount, d.online, d.mirrorPath])).toEqual([
      ['1', 'linux', 0, true, null],
      ['2', 'macos', 1, false, '/home/ada/ZemlorSync/laptop'],
    ])
    expect(s.patches).toHaveLength(1)
    expect(s.patches[0]!.method).toBe('PATCH')
    expect(s.patches[0]!.url).toBe('http://127.0.0.1:9/api/sync/devices/1')
    expect(new TextDecoder().decode(s.patches[0]!.body)).toBe('{"platform":"linux"}')
    await syncApi.devices()
    expect(s.patches).toHaveLength(1)
  })

  it('sends PATCH with the bearer token and throws the path and status on a refusal', async () => {
    const s = fakeSync({ failing: { 'PATCH /sync/devices/2': 'yok' } })
    s.token = 'tok-1'
    await expect(syncApi.renameDevice('2', 'Yeni')).rejects.toThrow('PATCH /sync/devices/2: 400')
    expect(s.patches[0]!.headers).toEqual({ 'Content-Type': 'application/json', Authorization: 'Bearer tok-1' })
    await tokenStore.clear()
    await syncApi.renameDevice('3', 'Yeni')
    expect(s.patches[1]!.headers).toEqual({ 'Content-Type': 'application/json' })
    expect(new TextDecoder().decode(s.patches[1]!.body)).toBe('{"name":"Yeni"}')
  })

  it('throws the service’s error, else the path and status, for a failed request', async () => {
    const s = fakeSync({ failing: { 'POST /sync/devices/2/revoke': 'Kod hatalı' } })
    await expect(syncApi.demoteDevice('2', '123456')).rejects.toThrow('Kod hatalı')
    s.failing['POST /sync/devices/2/revoke'] = ''
    await expect(syncApi.demoteDevice('2', '123456')).rejects.toThrow('/sync/devices/2/revoke (HTTP 400)')
    expect(s.bridge.callsOf('sync_unlink')).toEqual([])
  })

  it('forgets the registration locally when this device demotes itself', async () => {
    const s = fakeSync()
    await syncApi.demoteDevice('1', '123456')
    expect(requests(s, 'POST', '/sync/devices/1/revoke')[0]!.body).toEqual({ code: '123456' })
    expect(s.bridge.callsOf('sync_unlink')).toHaveLength(1)
  })

  it('decodes the demote answer with its defaults', async () => {
    const s = fakeSync({ rest: { 'POST /sync/devices/2/revoke/request': { required: true, method: 'totp' } } })
    expect(await syncApi.requestDemoteCode('2')).toEqual({ maskedEmail: '', required: true, method: 'totp' })
    s.rest['POST /sync/devices/2/revoke/request'] = { maskedEmail: 'a***@x', required: false, method: 'sms' }
    expect(await syncApi.requestDemoteCode('2')).toEqual({ maskedEmail: 'a***@x', required: false, method: 'email' })
  })
})

describe('mirrors and roots', () => {
  it('switches a whole device off with every sub-path entry, and on as one entry', async () => {
    const s = fakeSync({
      config: {
        mirrors: [
          { sourceDeviceId: 2, sourcePath: 'Belgeler', enabled: true },
          { sourceDeviceId: 2, sourcePath: '', enabled: false },
          { sourceDeviceId: 3, sourcePath: '', enabled: true },
        ],
      } as never,
    })
    await syncApi.setMirror('2', 'off')
    expect(s.bridge.callsOf('sync_set_mirrors')[0]!.args).toEqual({ mirrors: [{ sourceDeviceId: 3, sourcePath: '', enabled: true }], mirrorRoot: null })
    await syncApi.setMirror('2', 'all')
    expect(s.config.mirrors).toEqual([
      { sourceDeviceId: 3, sourcePath: '', enabled: true },
      { sourceDeviceId: 2, sourcePath: '', enabled: true },
    ])
    await syncApi.updateRoot('3:Projeler', { mirrored: true })
    await syncApi.setNodeMirror('3:Projeler', true, { deviceId: '3', path: 'Projeler/Site' })
    await syncApi.updateRoot('3:Projeler', { mirrored: false })
    expect(s.config.mirrors.filter((m) => m.sourceDeviceId === 3).map((m) => m.sourcePath)).toEqual(['', 'Projeler/Site'])
  })

  it('sends another device’s mirror list to the service and this device’s to the native side', async () => {
    const s = fakeSync()
    const list = [{ sourceDeviceId: 2, sourcePath: 'Belgeler', enabled: true }]
    await syncApi.setDeviceMirrors('2', list)
    expect(requests(s, 'PUT', '/sync/devices/2/mirrors')[0]!.body).toEqual(list)
    await syncApi.setDeviceMirrors('1', list)
    expect(s.bridge.callsOf('sync_set_mirrors')[0]!.args).toEqual({ mirrors: list, mirrorRoot: null })
  })

  it('adds a root under its derived path and merges its exclusions into this device’s ignore list', async () => {
    const s = fakeSync({ rest: { 'GET /sync/ignore?deviceId=1': { defaults: ['.git/'], global: [], device: ['*.tmp', 'build/'] } } })
    const view = await syncApi.addRoot('1', { localPath: '/home/ada/Projeler/', name: 'P', access: 'ro', excludes: ['build/', 'node_modules/'] })
    expect(s.bridge.callsOf('sync_set_roots')[0]!.args).toEqual({
      roots: [{ localPath: '/home/ada/Projeler/', relPath: 'Projeler', kind: 'dir', mode: 'ro', enabled: true }],
    })
    expect(requests(s, 'PUT', '/sync/ignore?deviceId=1')[0]!.body).toEqual(['*.tmp', 'build/', 'node_modules/'])
    expect(view).toMatchObject({ id: '1:Projeler', enabled: true, mirrored: false, access: 'ro' })
    expect(view.updatedAt).not.toBe('')
  })

  it('refuses a root that would share or nest the relative path of another, and saves nothing', async () => {
    const s = fakeSync({ config: { roots: [{ localPath: '/home/ada/Projeler', relPath: 'Projeler', kind: 'dir', mode: 'rw', enabled: true }] } as never })
    await expect(syncApi.addRoot('1', { localPath: '/home/bob/Projeler', name: '', access: 'rw', excludes: [] })).rejects.toThrow('"Projeler" ile çakışıyor')
    await expect(syncApi.addRoot('1', { localPath: '/', name: '', access: 'rw', excludes: [] })).rejects.toThrow('Bu klasör senkron kökü olamaz')
    expect(s.bridge.callsOf('sync_set_roots')).toEqual([])
  })

  it('changes and removes this device’s roots by their relative path', async () => {
    const roots = [
      { localPath: '/a', relPath: 'A', kind: 'dir' as const, mode: 'rw' as const, enabled: true },
      { localPath: '/b', relPath: 'B', kind: 'dir' as const, mode: 'rw' as const, enabled: true },
    ]
    const s = fakeSync({ config: { roots } as never })
    await syncApi.updateRoot('1:B', { access: 'ro' })
    expect(s.config.roots.map((r) => r.mode)).toEqual(['rw', 'ro'])
    await syncApi.removeRoot('1:A')
    expect(s.config.roots.map((r) => r.relPath)).toEqual(['B'])
    expect((await syncApi.roots('1')).map((r) => r.id)).toEqual(['1:B'])
  })
})

describe('tree, versions and downloads', () => {
  it('lists a folder level with local paths, folders first in Turkish order', async () => {
    const s = fakeSync({
      rest: {
        'GET /sync/nodes?deviceId=2&path=Belgeler%2F%C4%B0%C5%9F&includeDeleted=false': [
          { id: 1, deviceId: 2, path: 'Belgeler/İş/zeytin.txt', kind: 'file', versionId: 4, hash: 'h' },
          { id: 2, deviceId: 2, path: 'Belgeler/İş/çay.txt', kind: 'file' },
          { id: 3, deviceId: 2, path: 'Belgeler/İş/Yıllık', kind: 'dir' },
        ],
      },
    })
    s.bridge.answer('sync_local_path', (call) => ((call.args as { path: string }).path.endsWith('zeytin.txt') ? '/home/x/zeytin.txt' : null))
    const nodes = await syncApi.children('2:Belgeler', null, { deviceId: '2', path: 'Belgeler/İş' })
    expect(nodes.map((n) => [n.name, n.state])).toEqual([
      ['Yıllık', 'synced'],
      ['çay.txt', 'cloud'],
      ['zeytin.txt', 'synced'],
    ])
    expect(s.bridge.callsOf('sync_local_path').map((c) => c.args)).toContainEqual({ deviceId: 2, path: 'Belgeler/İş/zeytin.txt' })
  })

  it('downloads a node only with its version and hash', async () => {
    const s = fakeSync()
    s.bridge.answer('sync_download', '/home/ada/ZemlorSync/laptop/a.txt')
    await expect(syncApi.downloadNode('r', { deviceId: '2', path: 'a.txt', versionId: null, hash: 'h' })).rejects.toThrow(NO_VERSION_TEXT)
    expect(await syncApi.downloadNode('r', { deviceId: '2', path: 'a.txt', versionId: 7, hash: 'h' })).toBe('/home/ada/ZemlorSync/laptop/a.txt')
    expect(s.bridge.callsOf('sync_download')[0]!.args).toEqual({ deviceId: 2, path: 'a.txt', versionId: 7, hash: 'h' })
  })

  it('previews text cut to 200,000 characters, and a PDF only as a PDF blob', async () => {
    const s = fakeSync({
      blobs: {
        '/sync/versions/1/download?inline=true': new Blob(['x'.repeat(250_000)], { type: 'text/plain' }),
        '/sync/versions/2/download?inline=true': new Blob(['<script>parent.hacked=1</script>'], { type: 'text/html' }),
      },
    })
    const created: Blob[] = []
    vi.spyOn(URL, 'createObjectURL').mockImplementation((blob) => {
      created.push(blob as Blob)
      return 'blob:x'
    })
    const text = await syncApi.versionPreview('1', 'text/plain')
    expect(text.kind === 'text' && text.text.length).toBe(200_000)
    expect(await syncApi.versionPreview('2', 'application/pdf')).toEqual({ kind: 'pdf', url: 'blob:x' })
    expect(created[0]!.type).toBe('application/pdf')
    expect(await syncApi.versionPreview('9', 'image/png')).toEqual({ kind: 'none' })
    expect(await syncApi.versionPreview('1', 'application/zip')).toEqual({ kind: 'none' })
    expect(s.seen.filter((r) => r.path.startsWith('/sync/versions/9'))).toHaveLength(1)
  })

  it('restores a version and a deleted item with numeric ids, and asks for a pull', async () => {
    const s = fakeSync()
    await expect(syncApi.restoreVersion('5', '')).rejects.toThrow('nodeId gerekli')
    await syncApi.restoreVersion('5', '12')
    expect(requests(s, 'POST', '/sync/nodes/12/revert')[0]!.body).toEqual({ versionId: 5 })
    s.bridge.fail('sync_pull_now', 'motor yok')
    await syncApi.restoreDeleted('12', '6')
    await syncApi.restoreDeleted('12', null)
    expect(requests(s, 'POST', '/sync/nodes/12/restore').map((r) => r.body)).toEqual([{ versionId: 6 }, {}])
    expect(s.bridge.callsOf('sync_pull_now')).toHaveLength(3)
  })
})

describe('conflicts', () => {
  const conflict = { nodeId: 12, path: 'a/rapor.docx', deviceId: 1, versionId: 40, headVersionId: 41, at: '2026-12-15T09:00:00Z' }

  it('fills both sides from the node’s versions, keeping the defaults when they cannot be read', async () => {
    fakeSync({
      conflicts: [conflict, { ...conflict, nodeId: 13, versionId: 0, headVersionId: 0 }],
      versions: {
        '12': [
          { id: 41, versionNo: 5, size: 10, authorDeviceName: 'Laptop', authorUsername: 'bob', createdAt: 't41', isCurrent: true },
          { id: 40, versionNo: 4, size: 8, authorDeviceName: 'Masaüstü', createdAt: 't40' },
        ],
      },
    })
    const [a, b] = await syncApi.conflicts()
    expect(a).toMatchObject({ id: '40', mine: { device: 'Masaüstü', version: 4, size: 8, mtime: 't40' }, theirs: { device: 'Laptop', user: 'bob', version: 5 } })
    expect(a!.node.version).toBe(5)
    expect(b).toMatchObject({ id: '13', mine: { device: 'Masaüstü', version: 0 }, theirs: { device: '?', user: '?', version: 0 } })
  })

  it('resolves with the service’s action, clears the native entry and pulls', async () => {
    const s = fakeSync({ conflicts: [conflict] })
    for (const choice of ['keep-both', 'mine', 'theirs'] as const) {
      await syncApi.resolveConflict('40', choice)
      expect(s.conflicts).toEqual([])
      s.conflicts = [conflict]
    }
    expect(requests(s, 'POST', '/sync/versions/40/resolve').map((r) => r.body)).toEqual([
      { action: 'keep_both' },
      { action: 'make_current' },
      { action: 'take_theirs' },
    ])
    expect(s.bridge.callsOf('sync_conflict_done')[0]!.args).toEqual({ nodeId: 12 })
  })

  it('refuses a conflict that has no version without asking the service', async () => {
    const s = fakeSync({ conflicts: [{ ...conflict, versionId: 0 }] })
    await expect(syncApi.resolveConflict('12', 'mine')).rejects.toThrow(CONFLICT_GONE_TEXT)
    await expect(syncApi.resolveConflict('99', 'mine')).rejects.toThrow(CONFLICT_GONE_TEXT)
    expect(s.seen.filter((r) => r.method === 'POST')).toEqual([])
  })
})

describe('activity, trash, settings and shares', () => {
  it('reads activity as a list or as {changes} and the trash with device names', async () => {
    const s = fakeSync({
      devices: [{ id: 1, name: 'Masaüstü' }],
      rest: {
        'GET /sync/activity?limit=30': { changes: [{ seq: 3, deviceId: 1, path: 'a.txt', versionNo: 1, authorDeviceId: 1 }] },
        'GET /sync/trash': [{ id: 8, path: 'b/c.txt', kind: 'file', deletedByDeviceId: 1, versionNo: 2, size: 5 }],
      },
    })
    expect(await syncApi.activity(30)).toEqual([{ id: '3', at: null, device: 'Masaüstü', user: '', op: 'add', path: 'Masaüstü/a.txt' }])
    s.rest['GET /sync/activity?limit=50'] = []
    expect(await syncApi.activity()).toEqual([])
    expect(await syncApi.deleted()).toEqual([
      { id: '8', name: 'c.txt', type: 'file', path: 'b/c.txt', deletedAt: null, deletedBy: { device: 'Masaüstü', user: '' }, versions: 2, size: 5 },
    ])
  })

  it('reaches the ignore lists with and without a device, and shares with their bodies', async () => {
    const s = fakeSync({ rest: { 'GET /sync/ignore': { global: ['*.iso'] }, 'GET /sync/shares': { byMe: [{ id: 1 }] } } })
    expect(await syncApi.ignore()).toEqual({ global: ['*.iso'] })
    await syncApi.saveIgnore(['a'], '1')
    await syncApi.saveIgnore(['b'])
    expect(s.seen.filter((r) => r.method === 'PUT').map((r) => [r.path, r.body])).toEqual([
      ['/sync/ignore?deviceId=1', ['a']],
      ['/sync/ignore', ['b']],
    ])
    expect(await syncApi.shares()).toEqual({ byMe: [{ id: 1 }], withMe: [] })
    await syncApi.createShare(5, 9, 'rw')
    expect(requests(s, 'POST', '/sync/shares')[0]!.body).toEqual({ nodeId: 5, friendUserId: 9, mode: 'rw' })
    await syncApi.removeShare(3)
    expect(requests(s, 'DELETE', '/sync/shares/3')).toHaveLength(1)
    await syncApi.updateShare(3, 'ro')
    expect(s.patches.at(-1)!.url).toBe('http://127.0.0.1:9/api/sync/shares/3')
  })
})
