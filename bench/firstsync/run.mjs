// First sync at scale: a second device's first pull of a large synced folder from the stand-in on
// loopback, beside curl fetching the same blocks over one kept-alive connection in the same run; then
// an idle rescan of the pulled files (bench_scan on that tree) beside `find -printf` walking and
// stat-ing it. Prints the rates, the ratios (aims: the pull at least 0.5 of curl's rate, the rescan at
// most 2 times find's time), the scanner's memory per file, the sizes and the machine's load.
//
// Run from the repository root after the build (build/tests/command-runner, build/bench/bench_scan):
//   node bench/firstsync/run.mjs
// FIRSTSYNC_FILES sets the number of files (default 20000), FIRSTSYNC_MIB the total size (default 1024).

import { execFileSync, spawn, spawnSync } from 'node:child_process'
import { createHash, randomBytes } from 'node:crypto'
import { mkdirSync, mkdtempSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs'
import { loadavg, tmpdir } from 'node:os'
import path from 'node:path'
import { pathToFileURL } from 'node:url'

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..')
const { waitFor } = await import(pathToFileURL(path.join(root, 'tests/e2e/lib/harness.mjs')))
const { startService } = await import(pathToFileURL(path.join(root, 'tests/e2e/lib/service.mjs')))
const { startRunner } = await import(pathToFileURL(path.join(root, 'tests/e2e/lib/runner.mjs')))

const files = Number(process.env.FIRSTSYNC_FILES ?? 20000)
const totalBytes = Number(process.env.FIRSTSYNC_MIB ?? 1024) * 1024 * 1024
const fileBytes = Math.floor(totalBytes / files)
const PER_FOLDER = 100
const COMMIT_BATCH = 1000
const USER = 'ilkesitleme'
const PASSWORD = 'parola123'
const sha = (bytes) => createHash('sha256').update(bytes).digest('hex')
const relOf = (i) => `Arsiv/d${Math.floor(i / PER_FOLDER / 100)}/e${Math.floor(i / PER_FOLDER) % 100}/f${i}.bin`

for (const tool of ['curl', 'find']) {
  if (spawnSync('sh', ['-c', `command -v ${tool}`]).status !== 0) throw new Error(`${tool} is missing (scripts/setup installs it)`)
}
const scanBench = path.join(root, 'build/bench/bench_scan')
try {
  statSync(scanBench)
} catch {
  throw new Error(`${scanBench} is missing: build the bench_scan target first`)
}

const work = mkdtempSync(path.join(tmpdir(), 'ostrel-firstsync-'))
const service = await startService()
let runner = null
try {
  await service.control('POST', '/__control/users', { username: USER, password: PASSWORD, email: `${USER}@zemlor.test`, verifiedEmail: true })
  const login = await fetch(`${service.origin}/api/auth/login`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ username: USER, password: PASSWORD }),
  })
  const { token } = await login.json()
  const api = async (method, route, body, headers = {}) => {
    const answer = await fetch(`${service.origin}/api${route}`, {
      method,
      headers: { Authorization: `Bearer ${token}`, ...headers, ...(body === undefined ? {} : { 'Content-Type': 'application/json' }) },
      body: body === undefined ? undefined : JSON.stringify(body),
    })
    if (!answer.ok) throw new Error(`${method} ${route}: ${answer.status} ${await answer.text()}`)
    return answer.json()
  }

  // Device A, as if it had committed the folder: its root, every block, the commits.
  const made = await api('POST', '/sync/devices', { name: 'Kaynak', platform: 'linux', fingerprint: 'a'.repeat(64) })
  const a = { id: made.device.id, headers: { 'X-Sync-Device': String(made.device.id), 'X-Sync-Key': made.deviceKey } }
  await api('PUT', `/sync/devices/${a.id}/roots`, [{ localPath: '/home/kaynak/Arsiv', relPath: 'Arsiv', kind: 'dir', mode: 'rw', enabled: true }], a.headers)
  const hashes = []
  const seedStart = performance.now()
  for (let from = 0; from < files; from += COMMIT_BATCH) {
    const batch = []
    for (let i = from; i < Math.min(files, from + COMMIT_BATCH); i++) {
      const bytes = randomBytes(fileBytes)
      batch.push({ i, bytes, hash: sha(bytes) })
    }
    // Uploaded 16 at a time: the seeding is not what is measured.
    for (let at = 0; at < batch.length; at += 16) {
      await Promise.all(batch.slice(at, at + 16).map(async ({ i, bytes, hash }) => {
        const put = await fetch(`${service.origin}/api/sync/blocks/${hash}`, {
          method: 'PUT',
          headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/octet-stream', ...a.headers },
          body: bytes,
        })
        if (!put.ok) throw new Error(`block ${i}: ${put.status}`)
      }))
    }
    for (const { hash } of batch) hashes.push(hash)
    const changes = batch.map(({ i, hash }) => ({ path: relOf(i), kind: 'file', size: fileBytes, hash, blocks: [hash], mtime: '2026-01-02T03:04:05Z' }))
    const committed = await api('POST', '/sync/commit', { targetDeviceId: null, changes }, a.headers)
    if (committed.results.some((r) => r.status !== 'ok')) throw new Error('a seeding commit was refused')
    // The stand-in records every request body; the block uploads are not needed afterwards.
    await service.control('DELETE', '/__control/requests')
  }
  const seq = (await service.control('GET', `/__control/sync/nodes/${USER}`)).seq
  console.log(`seeded ${files} files of ${fileBytes} bytes (${(files * fileBytes / 2 ** 20).toFixed(0)} MiB) in ${((performance.now() - seedStart) / 1000).toFixed(1)} s`)

  // curl: the same blocks, one request each, over one connection kept alive.
  const curlDir = path.join(work, 'curl')
  mkdirSync(curlDir)
  const config = [`header = "Authorization: Bearer ${token}"`, `header = "X-Sync-Device: ${a.id}"`, `header = "X-Sync-Key: ${a.headers['X-Sync-Key']}"`]
  hashes.forEach((hash, i) => config.push(`url = "${service.origin}/api/sync/blocks/${hash}"`, `output = "${path.join(curlDir, String(i))}"`))
  writeFileSync(path.join(work, 'curl.conf'), config.join('\n') + '\n')
  const curlStart = performance.now()
  // Waited for without blocking: a blocked event loop would miss the stand-in closing this process's idle
  // kept-alive connections during a long run, and the next request would go out on a closed one.
  await new Promise((resolve, reject) => {
    const child = spawn('curl', ['--silent', '--show-error', '--fail', '--config', path.join(work, 'curl.conf')], { stdio: ['ignore', 'ignore', 'inherit'] })
    child.once('error', reject)
    child.once('exit', (code) => (code === 0 ? resolve() : reject(new Error(`curl ended with ${code}`))))
  })
  const curlSeconds = (performance.now() - curlStart) / 1000
  const curlCount = readdirSync(curlDir).length
  if (curlCount !== files) throw new Error(`curl fetched ${curlCount} of ${files} blocks`)
  rmSync(curlDir, { recursive: true, force: true })

  // Device B: registered, mirroring A, started; timed until its pull has reached the feed's end.
  runner = startRunner({ name: 'ikinci' })
  const mirrorRoot = path.join(runner.home, 'Aynalar')
  const bToken = (await (await fetch(`${service.origin}/api/auth/login`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ username: USER, password: PASSWORD }),
  })).json()).token
  await runner.value('sync_register', { token: bToken, api: service.origin, name: 'İkinci', platform: 'linux', replaceDeviceId: null, roots: [], mirrorRoot })
  await runner.value('sync_set_mirrors', { mirrors: [{ sourceDeviceId: a.id, sourcePath: '', enabled: true }], mirrorRoot })
  const loadBefore = loadavg()
  const pullStart = performance.now()
  await runner.value('sync_start', { token: bToken, api: service.origin })
  await waitFor(async () => {
    const status = await runner.value('sync_status')
    return status.lastSeq >= seq
  }, { timeout: 3600_000, interval: 250, what: "B's first pull" })
  const pullSeconds = (performance.now() - pullStart) / 1000
  const loadAfter = loadavg()
  await runner.value('sync_stop')

  let pulled = 0
  let pulledBytes = 0
  const count = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const p = path.join(dir, entry.name)
      if (entry.isDirectory()) count(p)
      else if (entry.isFile()) {
        pulled++
        pulledBytes += statSync(p).size
      }
    }
  }
  count(mirrorRoot)
  if (pulled !== files || pulledBytes !== files * fileBytes) throw new Error(`B holds ${pulled} files of ${pulledBytes} bytes`)
  const tree = path.join(mirrorRoot, readdirSync(mirrorRoot)[0], 'Arsiv')

  // The idle rescan of the pulled tree beside find, the best of three each.
  execFileSync('find', [tree, '-printf', '%s %T@\n'], { stdio: 'ignore' })
  let findMs = Infinity
  for (let i = 0; i < 3; i++) {
    const t = performance.now()
    execFileSync('find', [tree, '-printf', '%s %T@\n'], { stdio: 'ignore', maxBuffer: 1 << 30 })
    findMs = Math.min(findMs, performance.now() - t)
  }
  const scan = JSON.parse(execFileSync(scanBench, ['--benchmark_repetitions=3', '--benchmark_format=json'], {
    env: { ...process.env, SCAN_BENCH_DIR: tree },
    stdio: ['ignore', 'pipe', 'ignore'],
    maxBuffer: 1 << 26,
  }).toString())
  const runs = scan.benchmarks.filter((r) => r.run_type === 'iteration')
  const best = runs.reduce((x, y) => (y.real_time < x.real_time ? y : x))

  const mib = (files * fileBytes) / 2 ** 20
  const pullRate = mib / pullSeconds
  const curlRate = mib / curlSeconds
  console.log(`sizes              ${files} files, ${fileBytes} bytes each, ${mib.toFixed(0)} MiB, ${PER_FOLDER} per folder`)
  console.log(`B's first pull     ${pullSeconds.toFixed(1)} s   ${pullRate.toFixed(1)} MiB/s   ${(files / pullSeconds).toFixed(0)} files/s`)
  console.log(`curl, one link     ${curlSeconds.toFixed(1)} s   ${curlRate.toFixed(1)} MiB/s   ${(files / curlSeconds).toFixed(0)} files/s`)
  console.log(`ratio pull / curl = ${(pullRate / curlRate).toFixed(2)}  (aim: at least 0.50)`)
  console.log(`idle rescan        ${best.real_time.toFixed(1)} ms`)
  console.log(`find -printf       ${findMs.toFixed(1)} ms`)
  console.log(`ratio rescan / find = ${(best.real_time / findMs).toFixed(2)}  (aim: at most 2.00)`)
  console.log(`scanner memory     ${best.peak_bytes_per_file.toFixed(1)} bytes per file at the pass's peak`)
  console.log(`load (1 min) before the pull ${loadBefore[0].toFixed(1)}, after ${loadAfter[0].toFixed(1)}, cores ${(await import('node:os')).cpus().length}`)
} finally {
  await runner?.stop()
  await service.stop()
  rmSync(work, { recursive: true, force: true })
}
