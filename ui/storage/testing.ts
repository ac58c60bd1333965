// A fake shell for the storage tests: an in-memory disk behind the fs|* and path|* operations, the
// key-value files, and a file server behind http|* that answers byte ranges with validators.
import type { FakeBridge, RecordedCall } from '../app/testing/fakeBridge'
import { base64ToBytes } from '../app/util/base64'

export const ORIGIN = 'https://api.zemlor.test'
export const DOWNLOADS = '/home/u/Downloads'

export interface ServedFile {
  bytes: Uint8Array
  etag: string
  /** Answer 200 with the whole file even to a Range request. */
  ignoreRange?: boolean
  /** Start of the range answered to a Range request, when it is not the asked one (a broken server). */
  wrongStart?: number
  /** Bytes announced but never sent (the body ends early). */
  shortBy?: number
  /** Answers this status instead. */
  status?: number
  /** Answers a Range request with 206 from the asked offset even when If-Range does not match (a cache that drops If-Range). */
  ignoreIfRange?: boolean
  /** The next answers break off after this many body bytes (a stalled answer hitting the idle limit), counted down per answer. */
  breakAfter?: { bytes: number; times: number; error: string }
}

export interface FakeShell {
  disk: Map<string, Uint8Array>
  dirs: Set<string>
  kv: Map<string, unknown>
  files: Map<string, ServedFile>
  requests: { path: string; headers: Record<string, string> }[]
  /** Called after each body chunk is handed out, with the request's path and the bytes sent so far. */
  afterChunk: ((path: string, sent: number) => void) | null
  /** Bytes the disk still takes (null: no limit); a write beyond writes what fits and fails as a full disk does. */
  room: number | null
  /** Folders that fs|admit_download_dir refuses, with the reason. */
  refusedDirs: Map<string, string>
}

const CHUNK = 1000

function join(a: string, b: string): string {
  return `${a.replace(/\/+$/, '')}/${b}`
}

export function installFakeShell(fake: FakeBridge): FakeShell {
  const shell: FakeShell = {
    disk: new Map(),
    dirs: new Set(['/home/u', DOWNLOADS]),
    kv: new Map(),
    files: new Map(),
    requests: [],
    afterChunk: null,
    room: null,
    refusedDirs: new Map(),
  }
  const parentOf = (path: string) => path.slice(0, path.lastIndexOf('/'))
  const handles = new Map<number, { path: string; append: boolean }>()
  let nextRid = 1
  const arg = <T>(call: RecordedCall, key: string): T => (call.args as Record<string, unknown>)[key] as T

  fake.answer('app|settings', { apiOrigin: ORIGIN, makerDomain: 'zemlor.test', supportEmail: 'd@zemlor.test', downloadPage: '' })
  fake.answer('store|get', (c) => {
    const key = `${arg<string>(c, 'path')}:${arg<string>(c, 'key')}`
    return shell.kv.has(key) ? { exists: true, value: shell.kv.get(key) } : { exists: false, value: null }
  })
  fake.answer('store|set', (c) => {
    shell.kv.set(`${arg<string>(c, 'path')}:${arg<string>(c, 'key')}`, arg(c, 'value'))
    return null
  })
  fake.answer('store|save', null)
  fake.answer('path|base_dir', (c) => (arg<string>(c, 'dir') === 'download' ? DOWNLOADS : '/home/u'))
  fake.answer('path|join', (c) => arg<string[]>(c, 'parts').reduce((a, b) => join(a, b)))
  fake.answer('path|basename', (c) => arg<string>(c, 'path').split('/').pop())
  fake.answer('fs|exists', (c) => shell.disk.has(arg(c, 'path')) || shell.dirs.has(arg(c, 'path')))
  fake.answer('fs|stat', (c) => {
    const bytes = shell.disk.get(arg(c, 'path'))
    if (!bytes) return Promise.reject(`${arg<string>(c, 'path')}: No such file or directory`)
    return { isFile: true, isDirectory: false, isSymlink: false, size: bytes.length, mtimeMs: 0 }
  })
  fake.answer('fs|mkdir', (c) => {
    shell.dirs.add(arg(c, 'path'))
    return null
  })
  fake.answer('fs|remove', (c) => {
    if (!shell.disk.delete(arg(c, 'path'))) return Promise.reject('No such file or directory')
    return null
  })
  fake.answer('fs|rename', (c) => {
    const from = arg<string>(c, 'from')
    const to = arg<string>(c, 'to')
    if (shell.disk.has(to)) return Promise.reject(`${to}: File exists`)
    const bytes = shell.disk.get(from)
    if (!bytes) return Promise.reject(`${from}: No such file or directory`)
    shell.disk.delete(from)
    shell.disk.set(to, bytes)
    return null
  })
  fake.answer('fs|open', (c) => {
    const path = arg<string>(c, 'path')
    const exists = shell.disk.has(path)
    if (!shell.dirs.has(parentOf(path))) return Promise.reject(`${path}: No such file or directory`)
    if (arg(c, 'createNew') && exists) return Promise.reject(`${path}: File exists`)
    if (!exists && arg(c, 'create') === false) return Promise.reject(`${path}: No such file or directory`)
    if (!exists || arg(c, 'truncate')) shell.disk.set(path, new Uint8Array(0))
    const rid = nextRid++
    handles.set(rid, { path, append: true })
    return { rid }
  })
  const writeTo = (rid: number, body: Uint8Array): Promise<number> | number => {
    const handle = handles.get(rid)
    if (!handle) return Promise.reject('unknown file id')
    const fits = shell.room === null ? body.length : Math.min(body.length, shell.room)
    if (shell.room !== null) shell.room -= fits
    const old = shell.disk.get(handle.path) ?? new Uint8Array(0)
    const next = new Uint8Array(old.length + body.length)
    next.set(old)
    next.set(body.subarray(0, fits), old.length)
    shell.disk.set(handle.path, next.subarray(0, old.length + fits))
    if (fits < body.length) return Promise.reject('No space left on device')
    return body.length
  }
  fake.answer('fs|write', async (c) => {
    const body = c.body instanceof Blob ? new Uint8Array(await c.body.arrayBuffer()) : new Uint8Array(c.body as ArrayBuffer)
    return writeTo(Number(c.headers?.['x-rid']), body)
  })
  fake.answer('fs|admit_download_dir', (c) => {
    const refused = shell.refusedDirs.get(arg(c, 'path'))
    return refused === undefined ? null : Promise.reject(refused)
  })
  fake.answer('fs|close', (c) => {
    handles.delete(arg(c, 'rid'))
    return null
  })

  // The file server: /api/storage/download/<id> and /api/storage/items.
  const bodies = new Map<number, { path: string; queue: Uint8Array[]; sent: number; breakWith?: string }>()
  fake.answer('http|fetch', (c) => {
    const url = new URL(arg<string>(c, 'url'))
    const headers = Object.fromEntries(arg<[string, string][]>(c, 'headers').map(([k, v]) => [k.toLowerCase(), v]))
    shell.requests.push({ path: url.pathname + url.search, headers })
    const rid = nextRid++
    const answer = (status: number, head: Record<string, string>, body: Uint8Array, breakAfter?: ServedFile['breakAfter']) => {
      const queue: Uint8Array[] = []
      const cut = breakAfter && breakAfter.times > 0 ? Math.min(body.length, breakAfter.bytes) : body.length
      for (let at = 0; at < cut; at += CHUNK) queue.push(body.subarray(at, Math.min(cut, at + CHUNK)))
      const entry: { path: string; queue: Uint8Array[]; sent: number; breakWith?: string } = { path: url.pathname, queue, sent: 0 }
      if (breakAfter && breakAfter.times > 0) {
        breakAfter.times -= 1
        entry.breakWith = breakAfter.error
      }
      bodies.set(rid, entry)
      return { rid, status, statusText: '', url: url.href, headers: Object.entries(head) }
    }
    if (url.pathname === '/api/storage/items') {
      const listing = shell.kv.get(`items:${url.searchParams.get('folderId')}`)
      if (listing === undefined) return answer(500, {}, new TextEncoder().encode('{"error":"x"}'))
      return answer(200, { 'content-type': 'application/json' }, new TextEncoder().encode(JSON.stringify(listing)))
    }
    const file = shell.files.get(url.pathname)
    if (!file) return answer(404, {}, new Uint8Array(0))
    if (file.status) return answer(file.status, {}, new Uint8Array(0))
    const size = file.bytes.length
    const range = /^bytes=(\d+)-$/.exec(headers['range'] ?? '')
    const ifRange = headers['if-range']
    let start = 0
    let status = 200
    const head: Record<string, string> = { etag: file.etag, 'content-type': 'application/octet-stream' }
    if (range && !file.ignoreRange && (ifRange === undefined || ifRange === file.etag || file.ignoreIfRange)) {
      start = file.wrongStart ?? Number(range[1])
      status = 206
      head['content-range'] = `bytes ${start}-${size - 1}/${size}`
    }
    const body = file.bytes.subarray(start)
    head['content-length'] = String(body.length)
    return answer(status, head, body.subarray(0, body.length - (file.shortBy ?? 0)), file.breakAfter)
  })
  const nextPiece = (rid: number): Uint8Array | Promise<never> => {
    const body = bodies.get(rid)
    if (!body) return new Uint8Array(0)
    const chunk = body.queue.shift()
    if (!chunk && body.breakWith) {
      bodies.delete(rid)
      return Promise.reject(body.breakWith)
    }
    if (chunk) {
      body.sent += chunk.length
      shell.afterChunk?.(body.path, body.sent)
    }
    if (!chunk) bodies.delete(rid)
    return chunk ?? new Uint8Array(0)
  }
  fake.answer('http|fetch_read', (c) => nextPiece(Number(c.headers?.['x-rid'])))
  // The shell writes the answer's next piece into the file itself.
  fake.answer('fs|write_fetched', async (c) => {
    const piece = await nextPiece(arg<number>(c, 'request'))
    if (piece.length === 0) return { written: 0, done: true }
    await writeTo(arg<number>(c, 'rid'), piece)
    return { written: piece.length, done: false }
  })
  fake.answer('http|fetch_cancel', (c) => {
    bodies.delete(arg(c, 'rid'))
    return null
  })
  // The shell's own downloads (download|*): the same file server, the judgement of the head and the
  // writes done here, the bytes never handed to the page; a cancel lands between two pieces.
  const cancelled = new Set<number>()
  const pause = () => new Promise((resolve) => setTimeout(resolve, 0))
  fake.answer('download|cancel', (c) => {
    cancelled.add(arg<number>(c, 'id'))
    return null
  })
  fake.answer('download|make_folder', (c) => {
    let at = arg<string>(c, 'folder')
    for (const name of arg<string>(c, 'rel').split('/')) {
      at = join(at, name)
      shell.dirs.add(at)
    }
    return null
  })
  fake.answer('download|start', async (c) => {
    const id = arg<number>(c, 'id')
    cancelled.delete(id)
    const folder = arg<string>(c, 'folder')
    const rel = arg<string>(c, 'rel')
    const path = join(folder, rel)
    if (arg<boolean | undefined>(c, 'makeFolders')) {
      let at = folder
      for (const name of rel.split('/').slice(0, -1)) shell.dirs.add((at = join(at, name)))
    }
    if (!shell.dirs.has(parentOf(path))) return { error: `${path}: No such file or directory` }
    const validator = arg<string | undefined>(c, 'validator')
    const known = arg<number | undefined>(c, 'total')
    const url = new URL(arg<string>(c, 'url'))
    const sent = Object.fromEntries(arg<[string, string][]>(c, 'headers').map(([k, v]) => [k.toLowerCase(), v]))
    let resume = validator !== undefined && (shell.disk.get(path)?.length ?? 0) > 0
    for (;;) {
      const offset = resume ? shell.disk.get(path)!.length : 0
      const headers = { ...sent, ...(offset > 0 ? { range: `bytes=${offset}-`, 'if-range': validator! } : {}) }
      shell.requests.push({ path: url.pathname + url.search, headers })
      const file = shell.files.get(url.pathname)
      if (!file) return { error: 'HTTP 404', status: 404 }
      if (file.status) return { error: `HTTP ${file.status}`, status: file.status }
      const size = file.bytes.length
      let start = 0
      let status = 200
      if (offset > 0 && !file.ignoreRange && (validator === file.etag || file.ignoreIfRange)) {
        if (offset >= size) status = 416
        else {
          start = file.wrongStart ?? offset
          status = 206
        }
      }
      const same = validator !== undefined && file.etag !== '' && file.etag === validator
      if (status === 416) {
        if (offset === size && same && (known === undefined || known === size)) {
          return placed(path, c, { done: true, loaded: size, total: size })
        }
        resume = false
        continue
      }
      if (status === 206 && (start !== offset || !same || (known !== undefined && known !== size))) {
        resume = false
        continue
      }
      const append = status === 206
      let at = append ? offset : 0
      shell.disk.set(path, (shell.disk.get(path) ?? new Uint8Array(0)).subarray(0, at))
      fake.emit('download://head', { id, validator: file.etag || null, total: size, append })
      const body = file.bytes.subarray(start, size - (file.shortBy ?? 0))
      const breakAfter = file.breakAfter && file.breakAfter.times > 0 ? file.breakAfter : null
      if (breakAfter) breakAfter.times -= 1
      const cut = breakAfter ? Math.min(body.length, breakAfter.bytes) : body.length
      for (let from = 0; from < cut; from += CHUNK) {
        await pause()
        if (cancelled.has(id)) return { aborted: true, loaded: at }
        const piece = body.subarray(from, Math.min(cut, from + CHUNK))
        const fits = shell.room === null ? piece.length : Math.min(piece.length, shell.room)
        if (shell.room !== null) shell.room -= fits
        const next = new Uint8Array(at + fits)
        next.set(shell.disk.get(path)!.subarray(0, at))
        next.set(piece.subarray(0, fits), at)
        shell.disk.set(path, next)
        at += fits
        if (fits < piece.length) return { error: 'No space left on device (ENOSPC)', noSpace: true }
        shell.afterChunk?.(url.pathname, from + piece.length)
        fake.emit('download://progress', { id, loaded: at, total: size })
      }
      await pause()
      if (cancelled.has(id)) return { aborted: true, loaded: at }
      if (breakAfter) return { broke: true, loaded: at, error: breakAfter.error }
      if (at !== size) return { broke: true, loaded: at, error: 'İndirme eksik kaldı' }
      return placed(path, c, { done: true, loaded: at, total: size })
    }
  })
  // The finished file renamed to its name or the first free numbered form, never over another file.
  const placed = (path: string, c: RecordedCall, done: { done: true; loaded: number; total: number }) => {
    const as = arg<string | undefined>(c, 'placeAs')
    if (!as) return done
    const dot = as.lastIndexOf('.')
    const [base, ext] = dot <= 0 ? [as, ''] : [as.slice(0, dot), as.slice(dot)]
    for (let n = 0; n <= 999; n++) {
      const to = join(parentOf(path), n === 0 ? as : `${base} (${n})${ext}`)
      if (shell.disk.has(to)) continue
      shell.disk.set(to, shell.disk.get(path)!)
      shell.disk.delete(path)
      return { ...done, path: to }
    }
    return { error: 'Diske yazılamadı' }
  }
  fake.answer('opener|open_path', null)
  return shell
}

export function bytesOf(size: number, seed = 1): Uint8Array {
  const out = new Uint8Array(size)
  for (let i = 0; i < size; i++) out[i] = (i * 7 + seed * 13 + (i >> 8)) & 0xff
  return out
}

export { base64ToBytes }
