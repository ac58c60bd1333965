// First sync at scale: a second device's first pull of a large synced folder from the stand-in on
// loopback, beside curl fetching the same versions over one kept-alive connection in the same run, in
// rounds that alternate which of the two goes first; then an idle rescan of the last pulled tree
// (bench_scan on it) beside `find -printf` walking and stat-ing it. Prints each round, the median and
// range of the ratio of the rates (aim: the pull at least 0.8 of curl's rate), the rescan's ratio (aim:
// at most 2 times find's time), the scanner's memory per file, the sizes and the machine's load.
//
// Run from the repository root after the build (tests/command-runner and bench/bench_scan of the build):
//   node bench/firstsync/run.mjs
// FIRSTSYNC_FILES sets the number of files (default 20000), FIRSTSYNC_MIB the total size (default 1024),
// FIRSTSYNC_ROUNDS the rounds (default 3), ZEMLOR_BUILD_DIR the build folder (default build).

import { execFileSync, spawn, spawnSync } from 'node:child_process'
import { createHash, randomBytes } from 'node:crypto'
import { mkdirSync, mkdtempSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs'
import { cpus, loadavg, tmpdir } from 'node:os'
import path from 'node:path'
import { pathToFileURL } from 'node:url'

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..')
const build = path.resolve(root, process.env.ZEMLOR_BUILD_DIR ?? 'build')
process.env.ZEMLOR_COMMAND_RUNNER ??= path.join(build, 'tests/command-runner')
const { waitFor } = await import(pathToFileURL(path.join(root, 'tests/e2e/lib/harness.mjs')))
const { startService } = await import(pathToFileURL(path.join(root, 'tests/e2e/lib/service.mjs')))
const { startRunner } = await import(pathToFileURL(path.join(root, 'tests/e2e/lib/runner.mjs')))

const files = Number(process.env.FIRSTSYNC_FILES ?? 20000)
const totalBytes = Number(process.env.FIRSTSYNC_MIB ?? 1024) * 1024 * 1024
const fileBytes = Math.floor(totalBytes / files)
const rounds = Number(process.env.FIRSTSYNC_ROUNDS ?? 3)
const PER_FOLDER = 100
const COMMIT_BATCH = 1000
const USER = 'ilkesitleme'
const PASSWORD = 'parola123'
const sha = (bytes) => createHash('sha256').update(bytes).digest('hex')
const relOf = (i) => `Arsiv/d${Math.floor(i / PER_FOLDER / 100)}/e${Math.floor(i / PER_FOLDER) % 100}/f${i}.bin`

for (const tool of ['curl', 'find']) {
  if (spawnSync('sh', ['-c', `command -v ${tool}`]).status !== 0) throw new Error(`${tool} is missing (scripts/setup installs it)`)
}
const scanBench = path.join(build, 'bench/bench_scan')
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
    const changes = batch.map(({ i, hash }) => ({ path: relOf(i), kind: 'file', size: fileBytes, hash, blocks: [hash], mtime: '2026-01-02T03:04:05Z' }))
    const committed = await api('POST', '/sync/commit', { targetDeviceId: null, changes }, a.headers)
    if (committed.results.some((r) => r.status !== 'ok')) throw new Error('a seeding commit was refused')
    // The stand-in records every request body; the block uploads are not needed afterwards.
    await service.control('DELETE', '/__control/requests')
  }
  const seq = (await service.control('GET', `/__control/sync/nodes/${USER}`)).seq
  console.log(`seeded ${files} files of ${fileBytes} bytes (${(files * fileBytes / 2 ** 20).toFixed(0)} MiB) in ${((performance.now() - seedStart) / 1000).toFixed(1)} s`)

  // The version of each file, as a device pulling the feed asks for it.
  const versions = (await service.control('GET', `/__control/sync/feed?username=${USER}`)).map((e) => e.versionId)
  if (versions.length !== files) throw new Error(`the feed holds ${versions.length} entries for ${files} files`)
  const config = [`header = "Authorization: Bearer ${token}"`, `header = "X-Sync-Device: ${a.id}"`, `header = "X-Sync-Key: ${a.headers['X-Sync-Key']}"`]
  const curlDir = path.join(work, 'curl')
  versions.forEach((id, i) => config.push(`url = "${service.origin}/api/sync/versions/${id}/download"`, `output = "${path.join(curlDir, String(i))}"`))
  writeFileSync(path.join(work, 'curl.conf'), config.join('\n') + '\n')

  // curl: the same versions, one request each, over one connection kept alive.
  const curlRound = async () => {
    mkdirSync(curlDir)
    const start = performance.now()
    // Waited for without blocking: a blocked event loop would miss the stand-in closing this process's
    // idle kept-alive connections during a long run, and the next request would go out on a closed one.
    await new Promise((resolve, reject) => {
      const child = spawn('curl', ['--silent', '--show-error', '--fail', '--config', path.join(work, 'curl.conf')], { stdio: ['ignore', 'ignore', 'inherit'] })
      child.once('error', reject)
      child.once('exit', (code) => (code === 0 ? resolve() : reject(new Error(`curl ended with ${code}`))))
    })
    const seconds = (performance.now() - start) / 1000
    const fetched = readdirSync(curlDir).length
    if (fetched !== files) throw new Error(`curl fetched ${fetched} of ${files} versions`)
    rmSync(curlDir, { recursive: true, force: true })
    return seconds
  }

  // A new device B, registered, mirroring A, started; timed until its pull has reached the feed's end.
  // The runner is handed back running, so that the last round's tree can be rescanned.
  const pullRound = async (round) => {
    const device = startRunner({ name: `ikinci${round}` })
    const mirrorRoot = path.join(device.home, 'Aynalar')
    const bToken = (await (await fetch(`${service.origin}/api/auth/login`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ username: USER, password: PASSWORD }),
    })).json()).token
    await device.value('sync_register', { token: bToken, api: service.origin, name: `İkinci ${round}`, platform: 'linux', replaceDeviceId: null, roots: [], mirrorRoot })
    await device.value('sync_set_mirrors', { mirrors: [{ sourceDeviceId: a.id, sourcePath: '', enabled: true }], mirrorRoot })
    const start = performance.now()
    await device.value('sync_start', { token: bToken, api: service.origin })
    await waitFor(async () => (await device.value('sync_status')).lastSeq >= seq, { timeout: 3600_000, interval: 50, what: "B's first pull" })
    const seconds = (performance.now() - start) / 1000
    await device.value('sync_stop')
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
    return { seconds, device, mirrorRoot }
  }

  // Rounds of both, the one that goes first alternating, so that a change of the machine's load meets both.
  const mib = (files * fileBytes) / 2 ** 20
  const results = []
  let mirrorRoot = null
  for (let round = 0; round < rounds; round++) {
    const load = loadavg()[0]
    let curlSeconds
    let pulled
    if (round % 2 === 0) {
      curlSeconds = await curlRound()
      pulled = await pullRound(round)
    } else {
      pulled = await pullRound(round)
      curlSeconds = await curlRound()
    }
    await runner?.stop()
    runner = pulled.device
    mirrorRoot = pulled.mirrorRoot
    const ratio = curlSeconds / pulled.seconds
    results.push({ ratio, pullSeconds: pulled.seconds, curlSeconds, load: [load, loadavg()[0]] })
    console.log(`round ${round + 1}: pull ${pulled.seconds.toFixed(2)} s (${(mib / pulled.seconds).toFixed(1)} MiB/s), curl ${curlSeconds.toFixed(2)} s (${(mib / curlSeconds).toFixed(1)} MiB/s), ratio ${ratio.toFixed(2)}, load ${load.toFixed(1)} → ${loadavg()[0].toFixed(1)}`)
  }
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

  const ratios = results.map((r) => r.ratio).sort((x, y) => x - y)
  const median = ratios[Math.floor(ratios.length / 2)]
  const loads = results.flatMap((r) => r.load)
  console.log(`sizes              ${files} files, ${fileBytes} bytes each, ${mib.toFixed(0)} MiB, ${PER_FOLDER} per folder`)
  console.log(`rounds             ${rounds}, curl first in odd rounds, the pull first in even ones`)
  console.log(`ratio pull rate / curl rate: median ${median.toFixed(2)}, ${ratios[0].toFixed(2)}–${ratios[ratios.length - 1].toFixed(2)}  (aim: at least 0.80)`)
  console.log(`load (1 min) ${Math.min(...loads).toFixed(1)}–${Math.max(...loads).toFixed(1)} on ${cpus().length} cores`)
  console.log(`idle rescan        ${best.real_time.toFixed(1)} ms`)
  console.log(`find -printf       ${findMs.toFixed(1)} ms`)
  console.log(`ratio rescan / find = ${(best.real_time / findMs).toFixed(2)}  (aim: at most 2.00)`)
  console.log(`scanner memory     ${best.peak_bytes_per_file.toFixed(1)} bytes per file at the pass's peak`)
} finally {
  await runner?.stop()
  await service.stop()
  rmSync(work, { recursive: true, force: true })
}
