// Test helper: this device's native sync commands on the fake bridge and the service's "/sync" REST
// through spies on `apiClient`, both from one small in-memory model, so the tests run the real API
// module's requests and decoding.
import { vi } from 'vitest'
import { apiClient, type ApiResult, type BlobResult } from '../app/api/client'
import { installFakeBridge, type FakeBridge } from '../app/testing/fakeBridge'
import { serveThroughShell, type SeenRequest } from '../app/testing/fakeService'
import type { ConflictInfo, SyncConfigView, SyncStatus } from './syncCommands'
import { resetSyncApiForTests } from './syncApi'
import { WEB_CONFIG, type ServiceDevice, type ServiceVersion } from './syncRecords'

export interface FakeSync {
  bridge: FakeBridge
  config: SyncConfigView
  status: SyncStatus
  conflicts: ConflictInfo[]
  devices: ServiceDevice[]
  roots: Record<string, unknown[]>
  /** Answers by "METHOD path" (path with its query); a function gets the body. */
  rest: Record<string, unknown>
  versions: Record<string, ServiceVersion[]>
  blobs: Record<string, Blob>
  /** "METHOD path" keys that answer a failure with this text. */
  failing: Record<string, string>
  seen: { method: string; path: string; body?: unknown }[]
  patches: SeenRequest[]
  /** The sign-in token the shell's key-value store holds. */
  token: string | null
}

export const NOW_ISO = () => new Date().toISOString()

export function status(fields: Partial<SyncStatus> = {}): SyncStatus {
  return { state: 'idle', queued: 0, transferring: null, lastSyncAt: null, error: null, lastSeq: 0, ...fields }
}

/** A fake sync on the fake bridge, registered as device 1 ("Masaüstü") unless `config` says otherwise. */
export function fakeSync(initial: Partial<Omit<FakeSync, 'bridge' | 'seen' | 'patches'>> = {}): FakeSync {
  resetSyncApiForTests()
  const bridge = installFakeBridge()
  const s: FakeSync = {
    bridge,
    config: { ...WEB_CONFIG, deviceId: 1, deviceKey: '***', slug: 'masaustu', name: 'Masaüstü', ...(initial.config ?? {}) },
    status: initial.status ?? status(),
    conflicts: initial.conflicts ?? [],
    devices: initial.devices ?? [{ id: 1, name: 'Masaüstü', slug: 'masaustu', platform: 'linux', lastSeenAt: NOW_ISO(), status: 'active' }],
    roots: initial.roots ?? {},
    rest: initial.rest ?? {},
    versions: initial.versions ?? {},
    blobs: initial.blobs ?? {},
    failing: initial.failing ?? {},
    seen: [],
    patches: [],
    token: 'tok',
  }
  bridge
    .answer('sync_config', () => structuredClone(s.config))
    .answer('sync_status', () => ({ ...s.status }))
    .answer('sync_conflicts', () => s.conflicts.map((c) => ({ ...c })))
    .answer('sync_default_mirror_root', '/home/ada/ZemlorSync')
    .answer('sync_local_path', null)
    .answer('sync_pull_now', null)
    .answer('sync_rescan', null)
    .answer('sync_pause', null)
    .answer('sync_start', () => ({ ...s.status }))
    .answer('sync_stop', null)
    .answer('sync_conflict_done', (call) => {
      s.conflicts = s.conflicts.filter((c) => c.nodeId !== (call.args as { nodeId: number }).nodeId)
      return null
    })
    .answer('sync_unlink', null)
    .answer('sync_set_roots', (call) => {
      s.config.roots = (call.args as { roots: SyncConfigView['roots'] }).roots
      return null
    })
    .answer('sync_set_mirrors', (call) => {
      s.config.mirrors = (call.args as { mirrors: SyncConfigView['mirrors'] }).mirrors
      return null
    })
    .answer('sync_set_share_mirrors', (call) => {
      s.config.shareMirrors = (call.args as { mirrors: SyncConfigView['shareMirrors'] }).mirrors
      return null
    })
    .answer('app_platform', 'linux')
  s.patches = serveThroughShell(bridge, (req) => {
    const path = req.url.replace(/^.*?\/api/, '')
    const failure = s.failing[`PATCH ${path}`]
    return failure ? { status: 400, chunks: [JSON.stringify({ message: failure })] } : { status: 200, chunks: ['{}'] }
  })
  bridge.answer('store|get', () => (s.token === null ? { exists: false, value: null } : { exists: true, value: s.token }))
  // The page changes the token through its own store (a sign-out clears it).
  bridge.answer('store|delete', () => ((s.token = null), true))
  bridge.answer('store|save', null)
  bridge.answer('app|settings', { apiOrigin: 'http://127.0.0.1:9', makerDomain: '', supportEmail: '', downloadPage: '' })

  const ok = <T>(data?: T): ApiResult<T> => (data === undefined ? { ok: true, status: 204 } : { ok: true, status: 200, data })
  function answer(method: string, path: string, body?: unknown): ApiResult<unknown> {
    s.seen.push(body === undefined ? { method, path } : { method, path, body })
    const key = `${method} ${path}`
    if (s.failing[key] !== undefined) return { ok: false, status: 400, error: s.failing[key]! }
    let m: RegExpMatchArray | null
    if (Object.hasOwn(s.rest, key)) {
      const value = s.rest[key]
      return ok(typeof value === 'function' ? (value as (b: unknown) => unknown)(body) : structuredClone(value))
    }
    if (method === 'GET' && path === '/sync/devices') return ok(structuredClone(s.devices))
    if (method === 'GET' && (m = path.match(/^\/sync\/devices\/(\d+)\/roots$/))) return ok(structuredClone(s.roots[m[1]!] ?? []))
    if (method === 'GET' && (m = path.match(/^\/sync\/nodes\/(\d+)\/versions$/))) {
      const list = s.versions[m[1]!]
      return list ? ok(structuredClone(list)) : { ok: false, status: 404, error: 'Düğüm yok' }
    }
    if (method === 'GET' && path.startsWith('/sync/activity')) return ok([])
    if (method === 'GET' && path === '/sync/trash') return ok([])
    if (method !== 'GET') return ok()
    return { ok: false, status: 404, error: `${path} yok` }
  }
  vi.spyOn(apiClient, 'get').mockImplementation(async (path) => answer('GET', path) as never)
  vi.spyOn(apiClient, 'post').mockImplementation(async (path, body) => answer('POST', path, body) as never)
  vi.spyOn(apiClient, 'put').mockImplementation(async (path, body) => answer('PUT', path, body) as never)
  vi.spyOn(apiClient, 'del').mockImplementation(async (path) => answer('DELETE', path) as never)
  vi.spyOn(apiClient, 'getBlob').mockImplementation(async (path): Promise<BlobResult> => {
    s.seen.push({ method: 'GET', path })
    const blob = s.blobs[path]
    return blob ? { ok: true, status: 200, blob, contentType: blob.type } : { ok: false, status: 404, error: 'HTTP 404' }
  })
  return s
}

/** The requests of one method and path (path compared with its query). */
export function requests(s: FakeSync, method: string, path: string) {
  return s.seen.filter((r) => r.method === method && r.path === path)
}
