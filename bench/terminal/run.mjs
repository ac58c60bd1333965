// Terminal flood benchmark: a shell printing TERMINAL_BENCH_MB megabytes (`yes | head -c`, so the
// terminal gets "y\r\n", half as much again) in the program's terminal pane in the real window, beside
// OpenSSH's `ssh -tt` running the same command against the same loopback server with its output read by
// this process, in the same run, the two taking turns to go first in each round. Ours is timed from the
// Enter key to the end marker on the screen, `ssh -tt` from its start (its login included) to its end.
// Printed per round: both times, the ratio (ours / ssh: 1.0 is as fast, below is faster), the load, the
// web process's peak memory above its size before the flood (and which kind of memory grew), the bridge's
// round trips made from the page every 250 ms during the flood, and the emulator's own pace in Node as a
// gauge of the machine's; then the medians.
// Aims: within 2× ssh -tt's time, the web process within 200 MB above idle, round trips within 100 ms.
// A virtual machine can stop one of its CPUs for a few hundred milliseconds, and a round trip whose
// reader or answerer sat on it waits as long. So cpu_stalls.py watches every CPU during our flood from
// outside the program, and the round trips that overlap such a stall are counted apart: the slowest of
// all and the slowest of the rest are both printed.
// Run (from the repository root, the program built, the servers of scripts/lib/servers.sh running and
// their variables exported: `source scripts/lib/servers.sh && servers_start sshd`):
//   node bench/terminal/run.mjs
// with ZEMLOR_APP=<folder>/src/zemlor-ostrel for a build folder other than build/.
// Environment: TERMINAL_BENCH_MB (default 200), TERMINAL_BENCH_ROUNDS (default 3).

import { spawn } from 'node:child_process'
import { writeFileSync } from 'node:fs'
import { loadavg } from 'node:os'
import path from 'node:path'
import { createRequire } from 'node:module'
import { pathToFileURL } from 'node:url'

const megabytes = Number(process.env.TERMINAL_BENCH_MB ?? 200)
const rounds = Number(process.env.TERMINAL_BENCH_ROUNDS ?? 3)
// Ours may take minutes for 200 MB; a stalled flood still ends the run.
const FLOOD_LIMIT_MS = Math.max(120000, megabytes * 5000)
// The harness ends a program's session after its limit (10 minutes): the run keeps one program for all
// its rounds, so the limit is the run's.
process.env.ZEMLOR_E2E_SESSION_LIMIT_MS ??= String(rounds * (FLOOD_LIMIT_MS + 300000))

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..')
const require = createRequire(path.join(root, 'tests/e2e/package.json'))
const { By } = require('selenium-webdriver')
const lib = (name) => import(pathToFileURL(path.join(root, 'tests/e2e/lib', name)))
const { makeProfile, startApp, waitFor } = await lib('harness.mjs')
const { startService } = await lib('service.mjs')
const { openSignedIn } = await lib('frame.mjs')
const { typeInto, waitForCss } = await lib('page.mjs')
const { memoryMiB, screenText, typeInTerminal, webProcessOf } = await lib('terminal.mjs')

const bytes = megabytes * 1000 * 1000
const env = process.env
for (const name of ['OSTREL_SSH_HOST', 'OSTREL_SSH_PORT', 'OSTREL_SSH_PASSWORD_USER', 'OSTREL_SSH_PASSWORD', 'OSTREL_SSH_KEY_USER', 'OSTREL_SSH_KEY_OPENSSH']) {
  if (!env[name]) throw new Error(`bench: ${name} is not set (source scripts/lib/servers.sh && servers_start sshd)`)
}
const USER = 'terminalbench'
const PASSWORD = 'parola123'
const load = () => loadavg()[0].toFixed(2)
const median = (values) => {
  const s = [...values].sort((a, b) => a - b)
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2
}
const command = (marker) => `yes | head -c ${bytes}; echo "son=$((${marker}+0))"`

// Starts the CPU watcher; stop() ends it and answers its stalls as { from, to, cpu } in epoch ms.
function watchStalls() {
  const child = spawn('python3', [path.join(root, 'bench/terminal/cpu_stalls.py'), '40'], { stdio: ['ignore', 'pipe', 'inherit'] })
  const stalls = []
  let pending = ''
  child.stdout.setEncoding('utf8')
  child.stdout.on('data', (chunk) => {
    const lines = (pending + chunk).split('\n')
    pending = lines.pop()
    for (const line of lines) {
      const [end, cpu, late] = line.split(' ').map(Number)
      if (Number.isFinite(late)) stalls.push({ from: end - late, to: end, cpu })
    }
  })
  const ended = new Promise((resolve) => child.on('close', resolve))
  return {
    async stop() {
      child.kill('SIGTERM')
      await ended
      return stalls
    },
  }
}

// `ssh -tt` with the same command; answers its seconds and the bytes it printed.
function openssh(marker) {
  return new Promise((resolve, reject) => {
    const start = performance.now()
    const child = spawn('ssh', ['-tt', '-q', '-i', env.OSTREL_SSH_KEY_OPENSSH, '-o', 'StrictHostKeyChecking=no', '-o', 'UserKnownHostsFile=/dev/null',
      '-o', 'BatchMode=yes', '-p', env.OSTREL_SSH_PORT, `${env.OSTREL_SSH_KEY_USER}@${env.OSTREL_SSH_HOST}`, command(marker)], { stdio: ['pipe', 'pipe', 'inherit'] })
    let printed = 0
    let tail = ''
    child.stdout.on('data', (chunk) => {
      printed += chunk.length
      tail = (tail + chunk.toString('latin1')).slice(-64)
    })
    child.on('error', reject)
    child.on('close', (code) => {
      if (code !== 0 || !tail.includes(`son=${marker}`)) return reject(new Error(`bench: ssh -tt ended with ${code}, its end: ${JSON.stringify(tail)}`))
      resolve({ seconds: (performance.now() - start) / 1000, printed })
    })
  })
}

// The emulator alone, as a gauge of the machine's pace in this round: xterm.js (the page's own copy) in
// Node, parsing "y\r\n" into a terminal of the pane's scrollback, no page and no drawing. Its parse of
// such output is about as fast as ssh -tt here (ours leaves out what scrolls away unseen, so a slow hour
// shows in this figure more than in the ratio).
function emulatorAlone(megabytes = 15) {
  const script = `
    const { JSDOM } = require('jsdom')
    const dom = new JSDOM('')
    Object.assign(globalThis, { window: dom.window, document: dom.window.document, self: dom.window })
    const { Terminal } = require('@xterm/xterm')
    const term = new Terminal({ cols: 120, rows: 40, scrollback: 5000 })
    const chunk = Buffer.from('y\\r\\n'.repeat(100000))
    const total = Math.ceil(${megabytes} * 1e6 / chunk.length)
    let n = 0
    const start = performance.now()
    const next = () => term.write(chunk, () => (++n < total ? next() : console.log((n * chunk.length) / 1e6 / ((performance.now() - start) / 1000))))
    next()`
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, ['-e', script], { cwd: path.join(root, 'ui'), stdio: ['ignore', 'pipe', 'ignore'] })
    let out = ''
    child.stdout.on('data', (chunk) => (out += chunk))
    child.on('error', reject)
    child.on('close', () => resolve(Number.parseFloat(out)))
  })
}

const service = await startService()
await service.control('POST', '/__control/users', { username: USER, password: PASSWORD, email: 'terminal@zemlor.test', verifiedEmail: true })
const profile = makeProfile()
const app = await startApp({ profile, env: { ZEMLOR_API_ORIGIN: service.origin } })
const results = []
try {
  const { driver } = app
  await openSignedIn(app, USER, PASSWORD)
  await driver.get('zemlor://localhost/server/ssh')
  await typeInto(driver, '[data-test="ssh-host"]', env.OSTREL_SSH_HOST)
  await typeInto(driver, '[data-test="ssh-username"]', env.OSTREL_SSH_PASSWORD_USER)
  await typeInto(driver, '[data-test="ssh-port"]', env.OSTREL_SSH_PORT)
  await typeInto(driver, '[data-test="ssh-password"]', env.OSTREL_SSH_PASSWORD)
  await driver.findElement(By.css('[data-test="ssh-connect"]')).click()
  await waitForCss(driver, '[data-test="ssh-pane"][data-status="connected"]', 'a connected terminal pane')
  await typeInTerminal(driver, 'echo "hazir=$((6*7))"\n')
  await waitFor(async () => /hazir=42/.test(await screenText(driver)), { timeout: 20000, what: 'the shell to answer' })
  const web = webProcessOf(profile)
  if (!web) throw new Error('bench: the web process of the window was not found')

  async function ours(marker) {
    await typeInTerminal(driver, 'clear\n')
    await waitFor(async () => !/hazir|son=/.test(await screenText(driver)), { timeout: 20000, what: 'a clear screen' })
    const idle = memoryMiB(web, 'VmRSS')
    writeFileSync(`/proc/${web}/clear_refs`, '5') // the peak starts afresh at the present size
    await driver.executeScript(`
      const probe = window.__terminalBench = { trips: [], timer: 0 }
      probe.timer = setInterval(async () => {
        const asked = performance.now()
        await window.__zemlor.invoke('ssh_resize', { sessionId: 'bench-no-session', cols: 80, rows: 24 })
        probe.trips.push([performance.timeOrigin + asked, performance.now() - asked])
      }, 250)`)
    const stalls = watchStalls()
    // Which kind of memory grows: the peak of each above its size before the flood.
    const kinds = ['RssAnon', 'RssFile', 'RssShmem']
    const before = Object.fromEntries(kinds.map((k) => [k, memoryMiB(web, k)]))
    const peaks = { ...before }
    const sampler = setInterval(() => {
      for (const k of kinds) peaks[k] = Math.max(peaks[k], memoryMiB(web, k))
    }, 100)
    const start = performance.now()
    await typeInTerminal(driver, command(marker) + '\n')
    await waitFor(async () => new RegExp(`^son=${marker}\\s*$`, 'm').test(await screenText(driver)), {
      timeout: FLOOD_LIMIT_MS,
      interval: 200,
      what: 'the end marker on the screen',
    })
    const seconds = (performance.now() - start) / 1000
    clearInterval(sampler)
    const kindsGrowth = kinds.map((k) => `${k.slice(3).toLowerCase()} +${(peaks[k] - before[k]).toFixed(0)}`).join(', ')
    const trips = await driver.executeScript('clearInterval(window.__terminalBench.timer); return window.__terminalBench.trips')
    const stalled = await stalls.stop()
    // A trip overlaps a stall when each begins before the other ends.
    const during = (at, ms) => stalled.some((st) => st.from < at + ms && at < st.to)
    return {
      seconds,
      growth: memoryMiB(web, 'VmHWM') - idle,
      idle,
      trips: trips.map(([, ms]) => ms),
      clearTrips: trips.filter(([at, ms]) => !during(at, ms)).map(([, ms]) => ms),
      stalled,
      kindsGrowth,
    }
  }

  console.log(`terminal flood: ${megabytes} MB from the shell (${(megabytes * 1.5).toFixed(0)} MB on the terminal), ${rounds} rounds`)
  for (let round = 1; round <= rounds; round++) {
    const marker = 1000 + round
    const load0 = load()
    let mine, theirs
    if (round % 2) {
      mine = await ours(marker)
      theirs = await openssh(marker)
    } else {
      theirs = await openssh(marker)
      mine = await ours(marker)
    }
    const gauge = await emulatorAlone()
    const trips = [...mine.trips].sort((a, b) => a - b)
    const r = {
      ratio: mine.seconds / theirs.seconds,
      mine,
      theirs,
      tripMedian: trips.length ? median(trips) : NaN,
      tripMax: trips.at(-1) ?? NaN,
      clearMax: Math.max(...mine.clearTrips),
    }
    const longest = Math.max(0, ...mine.stalled.map((st) => st.to - st.from))
    results.push(r)
    console.log(
      `round ${round} (${round % 2 ? 'ours first' : 'ssh first'}): ours ${mine.seconds.toFixed(1)} s, ssh -tt ${theirs.seconds.toFixed(1)} s ` +
        `(${(theirs.printed / 1e6).toFixed(0)} MB read), ratio ${r.ratio.toFixed(2)}; web process ${mine.idle.toFixed(0)} MiB before, ` +
        `+${mine.growth.toFixed(0)} MiB at its peak (${mine.kindsGrowth}); round trips median ${r.tripMedian.toFixed(0)} ms, max ${r.tripMax.toFixed(0)} ms ` +
        `(${trips.length}), ${trips.length - mine.clearTrips.length} of them during ${mine.stalled.length} stalls of a CPU ` +
        `(the longest ${longest.toFixed(0)} ms), the others' max ${r.clearMax.toFixed(0)} ms; the emulator alone ${gauge.toFixed(1)} MB/s; load ${load0} → ${load()}`,
    )
  }
  console.log(
    `median: ratio ${median(results.map((r) => r.ratio)).toFixed(2)} (aim ≤ 2), web process +${median(results.map((r) => r.mine.growth)).toFixed(0)} MiB ` +
      `(aim ≤ 200), round trips median ${median(results.map((r) => r.tripMedian)).toFixed(0)} ms, worst ${Math.max(...results.map((r) => r.tripMax)).toFixed(0)} ms, ` +
      `worst outside a stall of a CPU ${Math.max(...results.map((r) => r.clearMax)).toFixed(0)} ms (aim ≤ 100)`,
  )
} finally {
  await app.stop()
  await service.stop()
}
