// @vitest-environment node
import { describe, expect, it } from 'vitest'
import {
  activityItem,
  conflictView,
  contentTypeOf,
  deletedItem,
  deviceView,
  relPathFor,
  rootRefusal,
  rootView,
  treeNode,
  WEB_CONFIG,
} from './syncRecords'
import type { SyncConfigView } from './syncCommands'

const now = Date.parse('2026-12-15T10:00:00Z')
const ago = (ms: number) => new Date(now - ms).toISOString()
const cfg = (fields: Partial<SyncConfigView> = {}): SyncConfigView => ({ ...WEB_CONFIG, deviceId: 1, name: 'Masaüstü', ...fields })

describe('device views', () => {
  it('tells online, role and mirror state from the service record and this device’s mirrors', () => {
    const c = cfg({
      mirrorRoot: null,
      mirrors: [
        { sourceDeviceId: 2, sourcePath: '', enabled: true },
        { sourceDeviceId: 3, sourcePath: 'Belgeler', enabled: true },
        { sourceDeviceId: 4, sourcePath: '', enabled: false },
      ],
    })
    const view = (d: Parameters<typeof deviceView>[0]) => deviceView(d, c, [{ enabled: true }, { enabled: false }], '/home/ada/ZemlorSync', now, '/')
    const me = view({ id: 1, name: 'Masaüstü', lastSeenAt: ago(3_600_000), platform: 'linux' })
    expect(me).toMatchObject({ id: '1', isThis: true, online: true, mirror: 'off', mirrorPath: null, rootCount: 1, platform: 'linux' })
    expect(view({ id: 2, slug: 'laptop', lastSeenAt: ago(120_000), platform: 'windows' })).toMatchObject({
      online: true,
      mirror: 'all',
      mirrorPath: '/home/ada/ZemlorSync/laptop',
      role: 'new',
    })
    expect(view({ id: 3, lastSeenAt: ago(180_000), platform: 'beos' })).toMatchObject({ online: false, mirror: 'partial', platform: 'unknown', mirrorPath: '/home/ada/ZemlorSync' })
    expect(view({ id: 4, status: 'revoked', replacedDeviceId: 9 })).toMatchObject({ role: 'view', mirror: 'off', online: false })
    expect(view({ id: 5, replacedDeviceId: 9 }).role).toBe('replace')
    expect(deviceView({ id: 6, slug: 'pc' }, cfg({ mirrorRoot: 'D:\\Aynalar' }), [], '', now, '\\').mirrorPath).toBe('D:\\Aynalar\\pc')
  })
})

describe('the relative path of a new root', () => {
  it.each([
    ['C:\\Users\\ada\\Belgeler\\', 'C/Users/ada/Belgeler'],
    ['c:/Projeler', 'C/Projeler'],
    ['/home/ada/Projeler', 'Projeler'],
    ['/home/ada/Projeler/', 'Projeler'],
    ['/Users/ada/Work/Site', 'Work/Site'],
    ['/storage/emulated/0/Documents', 'Documents'],
    ['/srv/data', 'srv/data'],
    ['/home/ada', 'home/ada'],
    ['/', ''],
  ])('%s → %s', (local, rel) => expect(relPathFor(local)).toBe(rel))

  it('refuses an empty path, the same folder twice, and a path equal to, inside or around another root', () => {
    const roots = [{ localPath: '/home/ada/Projeler', relPath: 'Projeler', kind: 'dir' as const, mode: 'rw' as const, enabled: true }]
    expect(rootRefusal(roots, '/', '')).toBe('Bu klasör senkron kökü olamaz')
    expect(rootRefusal(roots, '/home/ada/Projeler/', 'Projeler')).toBe('Bu klasör zaten senkronda')
    expect(rootRefusal(roots, '/mnt/Projeler', 'Projeler')).toBe('"Projeler" ile çakışıyor')
    expect(rootRefusal(roots, '/home/ada/Projeler/Site', 'Projeler/Site')).toBe('"Projeler" ile çakışıyor')
    expect(rootRefusal([{ ...roots[0]!, relPath: 'Projeler/Site' }], '/home/bob/Projeler', 'Projeler')).toBe('"Projeler/Site" ile çakışıyor')
    expect(rootRefusal(roots, '/home/ada/Projeler2', 'Projeler2')).toBeNull()
  })
})

describe('tree nodes and their types', () => {
  it.each([
    ['Notes.MD', 'text/markdown'],
    ['archive.tar.gz', 'application/octet-stream'],
    ['a.7z', 'application/x-7z-compressed'],
    ['Makefile', 'application/octet-stream'],
    ['photo.JPEG', 'image/jpeg'],
    ['rapor.docx', 'application/vnd.openxmlformats-officedocument.wordprocessingml.document'],
  ])('%s is %s', (name, type) => expect(contentTypeOf(name)).toBe(type))

  it('marks conflict, synced and cloud, and folders mirrored through a parent folder’s mirror', () => {
    const c = cfg({ mirrors: [{ sourceDeviceId: 2, sourcePath: 'Belgeler', enabled: true }] })
    expect(treeNode({ id: 5, deviceId: 2, path: 'Belgeler/a.txt', kind: 'file', hasConflict: true }, 'r', null, '/x', c).state).toBe('conflict')
    expect(treeNode({ id: 5, deviceId: 2, path: 'Belgeler/a.txt', kind: 'file' }, 'r', null, '/x', c).state).toBe('synced')
    const cloud = treeNode({ id: 5, deviceId: 2, path: 'Belgeler/a.txt', kind: 'file', versionNo: 3, updatedAt: 'u' }, 'r', 'p', null, c)
    expect(cloud).toMatchObject({ state: 'cloud', name: 'a.txt', version: 3, mtime: 'u', parentId: 'p', contentType: 'text/plain' })
    expect(cloud.mirrored).toBeUndefined()
    expect(treeNode({ id: 6, deviceId: 2, path: 'Belgeler/Eski', kind: 'dir' }, 'r', null, null, c)).toMatchObject({ type: 'folder', state: 'synced', mirrored: true })
    expect(treeNode({ id: 7, deviceId: 2, path: 'BelgelerX', kind: 'dir' }, 'r', null, null, c).mirrored).toBe(false)
  })
})

describe('conflicts, trash and activity', () => {
  it('takes a conflict without a version (id 0) as having none and names it by its node', () => {
    const view = conflictView({ nodeId: 12, path: 'a/rapor.docx', deviceId: 1, versionId: 0, headVersionId: 0, at: 't' }, cfg({ name: null }))
    expect(view.id).toBe('12')
    expect(view.node.versionId).toBeNull()
    expect(view.mine.device).toBe('Bu cihaz')
    expect(conflictView({ nodeId: 12, path: 'x', deviceId: 1, versionId: 40, headVersionId: 41, at: 't' }, cfg()).id).toBe('40')
  })

  it('names who deleted and who changed, falling back to the id or a fixed word', () => {
    const devices = [{ id: 2, name: 'Laptop' }]
    expect(deletedItem({ id: 1, path: 'a/b.txt', deletedByDeviceId: 2 }, devices).deletedBy).toEqual({ device: 'Laptop', user: '' })
    expect(deletedItem({ id: 1, path: 'a/b.txt', deletedByDeviceId: 7 }, devices).deletedBy.device).toBe('#7')
    expect(deletedItem({ id: 1, path: 'a/b.txt', deletedByDeviceName: 'Eski', deletedByUsername: 'ada' }, devices).deletedBy).toEqual({ device: 'Eski', user: 'ada' })
    expect(deletedItem({ id: 1, path: 'a/b.txt' }, devices).deletedBy.device).toBe('bilinmiyor')
    const change = (fields: object) => activityItem({ id: 1, seq: 9, deviceId: 2, path: 'x.txt', ...fields }, devices)
    expect(change({ versionNo: 1, authorDeviceId: 2 })).toMatchObject({ id: '9', op: 'add', device: 'Laptop', path: 'Laptop/x.txt', user: '' })
    expect(change({ versionNo: 2 })).toMatchObject({ op: 'modify', device: 'sistem' })
    expect(change({ versionNo: 2, isDeleted: true }).op).toBe('delete')
    expect(change({ versionNo: 2, isDeleted: true, hasConflict: true }).op).toBe('conflict')
  })

  it('marks another device’s root mirrored by a whole-device or same-path entry only', () => {
    const root = { localPath: '', relPath: 'Belgeler', kind: 'dir' as const, mode: 'ro' as const, enabled: true }
    const with_ = (sourcePath: string) => rootView('2', root, cfg({ mirrors: [{ sourceDeviceId: 2, sourcePath, enabled: true }] })).mirrored
    expect([with_(''), with_('Belgeler'), with_('Belgeler/Alt')]).toEqual([true, true, false])
    expect(rootView('1', root, cfg({ mirrors: [{ sourceDeviceId: 1, sourcePath: '', enabled: true }] }))).toMatchObject({ id: '1:Belgeler', name: 'Belgeler', mirrored: false, access: 'ro' })
  })
})
