// The SQL tab's result in the real window, beside the clients a user would otherwise run: `psql -A -t`
// (the fastest way psql prints), `psql -c` (its aligned table) and `mysql --quick -B`, the same
// `SELECT *` of the same table, in the same run, taking turns to go first in each round. Ours is timed
// from the Ctrl+Enter in the SQL tab until the status counts every row (every row parsed and held by the
// page, the first rows drawn); the first rows' time and the longest stall of the page's event loop
// during the load (a 10 ms timer's largest gap) are printed too. Memory: the program's and the web
// process's peaks above their sizes before the query, against the client's peak resident size.
// Printed per round: the times, the ratios (ours / theirs: below 1.0 is faster), the sizes and the load;
// then the medians.
// Aims: 1M rows within 1.0× psql -c's time and 1.5× psql -A's, the program and the web process together
// within 2× psql's peak memory; the same beside mysql --quick -B.
// Run (from the repository root, the program built, the servers running with their variables exported:
// `source scripts/lib/servers.sh && servers_start postgres mariadb`):
//   node bench/db/page.mjs
// Environment: DB_BENCH_ROWS (default 1000000), DB_BENCH_ROUNDS (default 3), DB_BENCH_SERVERS
// ("postgresql mariadb", the default, or one of them); ZEMLOR_APP for a build folder other than build/.

import { execFileSync, spawn } from 'node:child_process'
import { openSync, closeSync, readdirSync, readFileSync, statSync, unlinkSync } from 'node:fs'
import { loadavg, tmpdir } from 'node:os'
import path from 'node:path'
import { createRequire } from 'node:module'
import { pathToFileURL } from 'node:url'

const rows = Number(process.env.DB_BENCH_ROWS ?? 1000000)
const rounds = Number(process.env.DB_BENCH_ROUNDS ?? 3)
const servers = (process.env.DB_BENCH_SERVERS ?? 'postgresql mariadb').split(/\s+/).filter(Boolean)
const LOAD_LIMIT_MS = Math.max(120000, rows / 2)
process.env.ZEMLOR_E2E_SESSION_LIMIT_MS ??= String(servers.length * rounds * (LOAD_LIMIT_MS + 120000) + 300000)

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..')
const require = createRequire(path.join(root, 'tests/e2e/package.json'))
const { By, Key } = require('selenium-webdriver')
const lib = (name) => import(pathToFileURL(path.join(root, 'tests/e2e/lib', name)))
const { makeProfile, startApp } = await lib('harness.mjs')
const { startService } = await lib('service.mjs')
const { openSignedIn } = await lib('frame.mjs')
const { typeInto, waitForCss } = await lib('page.mjs')
const { memoryMiB, webProcessOf } = await lib('terminal.mjs')

const env = process.env
for (const name of ['OSTREL_PG_HOST', 'OSTREL_MYSQL_HOST']) {
  if (!env[name]) throw new Error(`bench: ${name} is not set (source scripts/lib/servers.sh && servers_start postgres mariadb)`)
}
const USER = 'dbbench'
const PASSWORD = 'parola123'
const table = `bench_page_${process.pid}`
const query = `SELECT * FROM ${table}`
const load = () => loadavg()[0].toFixed(2)
const median = (values) => {
  const s = [...values].sort((a, b) => a - b)
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2
}

const pgArgs = ['-X', '-q', '-h', env.OSTREL_PG_HOST, '-p', env.OSTREL_PG_PORT, '-U', env.OSTREL_PG_USER, '-d', env.OSTREL_PG_DATABASE]
const myArgs = ['--no-defaults', '--protocol=tcp', '-h', env.OSTREL_MYSQL_HOST, '-P', env.OSTREL_MYSQL_PORT, '-u', env.OSTREL_MYSQL_USER,
  `-p${env.OSTREL_MYSQL_PASSWORD}`, env.OSTREL_MYSQL_DATABASE]
const childEnv = { ...env, PGPASSWORD: env.OSTREL_PG_PASSWORD }
const psql = (sql) => execFileSync('psql', [...pgArgs, '-c', sql], { env: childEnv, stdio: ['ignore', 'ignore', 'inherit'] })
const mysql = (sql) => execFileSync('mysql', [...myArgs, '-e', sql], { stdio: ['ignore', 'ignore', 'inherit'] })

// The same mixed columns on both servers.
function fill() {
  if (servers.includes('postgresql'))
    psql(`DROP TABLE IF EXISTS ${table}; CREATE TABLE ${table} AS SELECT i AS id, i * 1000003::bigint AS big,
      (i / 7.0)::numeric(14,4) AS amount, i * 0.5::float8 AS ratio, 'name ' || i AS name, i % 2 = 0 AS flag,
      timestamp '2024-01-01' + i * interval '1 minute' AS at, md5(i::text) AS digest FROM generate_series(1, ${rows}) AS i`)
  if (servers.includes('mariadb'))
    mysql(`DROP TABLE IF EXISTS ${table}; CREATE TABLE ${table} AS SELECT seq AS id, seq * 1000003 AS big,
      CAST(seq / 7.0 AS DECIMAL(14,4)) AS amount, seq * 0.5e0 AS ratio, CONCAT('name ', seq) AS name, seq % 2 = 0 AS flag,
      TIMESTAMP '2024-01-01 00:00:00' + INTERVAL seq MINUTE AS at, MD5(seq) AS digest FROM seq_1_to_${rows}`)
}
function drop() {
  if (servers.includes('postgresql')) psql(`DROP TABLE IF EXISTS ${table}`)
  if (servers.includes('mariadb')) mysql(`DROP TABLE IF EXISTS ${table}`)
}

// A client run with its output into a file in memory, timed from its start to its end; answers its
// seconds, its peak resident size and how much it printed.
function client(program, args) {
  const out = path.join(existsDir('/dev/shm') ? '/dev/shm' : tmpdir(), `ostrel-db-page-bench-${process.pid}`)
  const log = `${out}.time`
  const fd = openSync(out, 'w')
  return new Promise((resolve, reject) => {
    const start = performance.now()
    const child = spawn('/usr/bin/time', ['-v', '-o', log, program, ...args], { env: childEnv, stdio: ['ignore', fd, 'inherit'] })
    child.on('error', reject)
    child.on('close', (code) => {
      const seconds = (performance.now() - start) / 1000
      closeSync(fd)
      const printed = statSync(out).size
      const peak = Number(/Maximum resident set size \(kbytes\): (\d+)/.exec(readFileSync(log, 'utf8'))?.[1] ?? 0) / 1024
      unlinkSync(out)
      unlinkSync(log)
      if (code !== 0) return reject(new Error(`bench: ${program} ended with ${code}`))
      resolve({ seconds, peak, printed })
    })
  })
}
function existsDir(p) {
  try {
    return statSync(p).isDirectory()
  } catch {
    return false
  }
}

const peers = {
  postgresql: [
    ['psql -A -t', () => client('psql', [...pgArgs, '-A', '-t', '-c', query])],
    ['psql -c', () => client('psql', [...pgArgs, '-c', query])],
  ],
  mariadb: [['mysql --quick -B', () => client('mysql', [...myArgs, '--quick', '-B', '-e', query])]],
}

// The program's own process: found, as its web process is, by the profile's home.
function programOf(profile) {
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      if (readFileSync(`/proc/${pid}/comm`, 'utf8').trim() !== 'zemlor-ostrel') continue
      if (readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`HOME=${profile.home}`)) return Number(pid)
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return null
}

const service = await startService()
await service.control('POST', '/__control/users', { username: USER, password: PASSWORD, email: 'dbbench@zemlor.test', verifiedEmail: true })
const profile = makeProfile()
const app = await startApp({ profile, env: { ZEMLOR_API_ORIGIN: service.origin } })
const results = []
try {
  console.log(`bench: load ${loadavg().map((l) => l.toFixed(2)).join(' ')}; filling ${table} with ${rows} rows`)
  fill()
  const { driver } = app
  await openSignedIn(app, USER, PASSWORD)
  const program = programOf(profile)
  const web = webProcessOf(profile)
  if (!program || !web) throw new Error('bench: the program or its web process was not found')

  async function connect(kind) {
    await driver.get('zemlor://localhost/server/database')
    await waitForCss(driver, '[data-test="db-host"]', 'the new-connection form')
    const p = kind === 'postgresql' ? 'PG' : 'MYSQL'
    if (kind !== 'postgresql') await driver.findElement(By.css('[data-test="db-type"] option[value="mysql"]')).click()
    await typeInto(driver, '[data-test="db-host"]', env[`OSTREL_${p}_HOST`])
    await typeInto(driver, '[data-test="db-database"]', env[`OSTREL_${p}_DATABASE`])
    await typeInto(driver, '[data-test="db-port"]', env[`OSTREL_${p}_PORT`])
    await typeInto(driver, '[data-test="db-username"]', env[`OSTREL_${p}_USER`])
    await typeInto(driver, '[data-test="db-password"]', env[`OSTREL_${p}_PASSWORD`])
    await driver.findElement(By.css('[data-test="db-connect"]')).click()
    await waitForCss(driver, '[data-test="db-disconnect"]', 'the open session')
    await driver.findElement(By.css('[data-test="tab-query"]')).click()
    const editor = await waitForCss(driver, '.cm-content', 'the SQL editor')
    await editor.click()
  }

  // One load of the result in the SQL tab.
  async function ours() {
    // The last result goes first (a one-row statement replaces it), so that its rows are not counted
    // in this one's peak; the memory it held may stay with the process, which the first round shows.
    const editor = await driver.findElement(By.css('.cm-content'))
    const typeQuery = async (text) => {
      await editor.sendKeys(Key.chord(Key.CONTROL, 'a'))
      await editor.sendKeys(Key.BACK_SPACE)
      await editor.sendKeys(text)
      await editor.sendKeys(Key.ESCAPE) // the completion's list
    }
    await typeQuery('SELECT 1 AS bir')
    await editor.sendKeys(Key.chord(Key.CONTROL, Key.ENTER))
    await driver.wait(async () => (await driver.executeScript(
      'return document.querySelector(\'[data-test="query-status"]\')?.textContent.trim()')) === '1 satır', 60000, 'the one-row result')
    await typeQuery(query)
    await driver.executeScript('return new Promise((r) => setTimeout(r, 1000))')
    const idle = { program: memoryMiB(program, 'VmRSS'), web: memoryMiB(web, 'VmRSS') }
    execFileSync('sh', ['-c', `echo 5 > /proc/${program}/clear_refs; echo 5 > /proc/${web}/clear_refs`])
    await driver.executeScript(`
      const bench = window.__dbBench = { start: 0, first: 0, done: 0, stall: 0, last: 0, timer: 0, cleared: false }
      const want = arguments[0]
      const tick = () => {
        const now = performance.now()
        if (bench.last) bench.stall = Math.max(bench.stall, now - bench.last)
        bench.last = now
        if (!bench.start) return
        const status = document.querySelector('[data-test="query-status"]')
        // The one-row result of before goes first; then the first rows of this one are drawn.
        if (!status || status.textContent.trim() !== '1 satır') bench.cleared = true
        if (!bench.cleared) return
        if (!bench.first && document.querySelector('[data-test="result-row"]')) bench.first = now
        if (status && status.textContent.trim() === want) {
          bench.done = now
          clearInterval(bench.timer)
          observer.disconnect()
        }
      }
      const observer = new MutationObserver(tick)
      observer.observe(document.body, { childList: true, subtree: true, characterData: true })
      bench.timer = setInterval(tick, 10)
      document.addEventListener('keydown', () => {
        bench.start = bench.last = performance.now()
        bench.stall = 0
      }, { capture: true, once: true })`,
      `${rows} satır`)
    await editor.sendKeys(Key.chord(Key.CONTROL, Key.ENTER))
    const bench = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1]
      const limit = performance.now() + arguments[0]
      const wait = () => (window.__dbBench.done || performance.now() > limit ? done(window.__dbBench) : setTimeout(wait, 50))
      wait()`, LOAD_LIMIT_MS)
    if (!bench.done) throw new Error('bench: the page did not count every row in time')
    return {
      seconds: (bench.done - bench.start) / 1000,
      first: (bench.first - bench.start) / 1000,
      stall: bench.stall,
      growth: memoryMiB(program, 'VmHWM') - idle.program + (memoryMiB(web, 'VmHWM') - idle.web),
      programGrowth: memoryMiB(program, 'VmHWM') - idle.program,
      webGrowth: memoryMiB(web, 'VmHWM') - idle.web,
    }
  }

  await driver.manage().setTimeouts({ script: LOAD_LIMIT_MS + 60000 })
  for (const kind of servers) {
    await connect(kind)
    console.log(`\n${kind}: ${query} of ${rows} rows, ${rounds} rounds`)
    for (let round = 1; round <= rounds; round++) {
      const load0 = load()
      const theirs = {}
      let mine
      if (round % 2) {
        mine = await ours()
        for (const [name, run] of peers[kind]) theirs[name] = await run()
      } else {
        for (const [name, run] of peers[kind]) theirs[name] = await run()
        mine = await ours()
      }
      const line = Object.entries(theirs).map(([name, t]) =>
        `${name} ${t.seconds.toFixed(2)} s (${(t.printed / 1e6).toFixed(0)} MB printed, peak ${t.peak.toFixed(0)} MiB) → ratio ${(mine.seconds / t.seconds).toFixed(2)}, memory ${(mine.growth / t.peak).toFixed(2)}`)
      results.push({ kind, mine, theirs })
      console.log(
        `round ${round} (${round % 2 ? 'ours first' : 'clients first'}): ours ${mine.seconds.toFixed(2)} s (first rows ${mine.first.toFixed(2)} s, ` +
          `longest stall ${mine.stall.toFixed(0)} ms, program +${mine.programGrowth.toFixed(0)} MiB, web process +${mine.webGrowth.toFixed(0)} MiB); ` +
          `${line.join('; ')}; load ${load0} → ${load()}`,
      )
    }
    await driver.findElement(By.css('[data-test="db-disconnect"]')).click()
    const of = results.filter((r) => r.kind === kind)
    for (const [name] of peers[kind]) {
      console.log(
        `median beside ${name}: time ratio ${median(of.map((r) => r.mine.seconds / r.theirs[name].seconds)).toFixed(2)}, ` +
          `memory ratio ${median(of.map((r) => r.mine.growth / r.theirs[name].peak)).toFixed(2)}, ` +
          `longest stall ${Math.max(...of.map((r) => r.mine.stall)).toFixed(0)} ms, first rows ${median(of.map((r) => r.mine.first)).toFixed(2)} s`,
      )
    }
  }
} catch (error) {
  await app.screenshot('db-page-bench-failure').catch(() => {})
  throw error
} finally {
  await app.stop()
  await service.stop()
  drop()
}
