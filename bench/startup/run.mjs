// Start-up benchmark: the program beside the least a WebKitGTK program does to show a page
// (bench_startup_limit with limit.html), both started by WebKitWebDriver in the same run, round by round.
// Measured from the request that makes WebKitWebDriver start the program to the moment the element
// answers as displayed, polled through the same WebDriver session for both:
//   - sign-in: the user-name field of the sign-in page (the program starts on /login; the limit shows a
//     static page holding the same form);
//   - home: the signed-in home page after a session stored by an earlier run (the greeting names the user,
//     so the stored token was read and checked with the stand-in service on loopback).
// Warm: the profile of the previous round again (WebKit's memory and disk caches, the page's stored data).
// Cold: a fresh profile each round (empty cache folder; for the home page only the stored session is
// copied in). The operating system's page cache is not dropped (that needs root and slows every other
// process on the machine), so "cold" means a first start of the web engine's caches, not of the disk.
// Aims: sign-in ≤ 1.2× the limit, warm and cold; home ≤ 1.3×.
// Run: dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" node bench/startup/run.mjs
// (from the repository root, after the program and bench_startup_limit are built in build/, or with
// ZEMLOR_APP=<folder>/src/zemlor-ostrel for another build folder).
// STARTUP_BENCH_ROUNDS sets the rounds (default 11: the limit itself moves by 0.1 s between rounds on a
// shared machine, and seven rounds left the ratios within that noise); the median of each series is printed.
// STARTUP_BENCH_OTHER=<program> measures a second build of the program too (an older one, say), in the same
// rounds right after this one, so that a change is judged by two builds under the same load.

import { cpSync, readdirSync, readFileSync, statSync } from 'node:fs'
import { loadavg } from 'node:os'
import path from 'node:path'
import { spawn } from 'node:child_process'
import { createRequire } from 'node:module'
import { pathToFileURL } from 'node:url'

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..')
const require = createRequire(path.join(root, 'tests/e2e/package.json'))
const { Builder, By, Capabilities } = require('selenium-webdriver')
const harness = await import(pathToFileURL(path.join(root, 'tests/e2e/lib/harness.mjs')))
const { appBinary, endProcess, freePort, makeProfile, waitFor, withDeadline } = harness
const { startService } = await import(pathToFileURL(path.join(root, 'tests/e2e/lib/service.mjs')))

const rounds = Number(process.env.STARTUP_BENCH_ROUNDS ?? 11)
// The limit of the same build folder as the program (ZEMLOR_APP names another build's program).
const limitBinary = path.join(path.dirname(appBinary), '../bench/bench_startup_limit')
const limitPage = pathToFileURL(path.join(root, 'bench/startup/limit.html')).href
const USER = 'baslangic'
const PASSWORD = 'parola123'
const DEADLINE_MS = 60000

const programs = {
  limit: { binary: limitBinary, browserName: 'StartupLimit', args: [limitPage], env: {} },
  app: { binary: appBinary, browserName: 'ZemlorOstrel', args: [], env: {} },
}
const builds = [{ name: '', program: programs.app }]
if (process.env.STARTUP_BENCH_OTHER)
  builds.push({ name: 'other build, ', program: { ...programs.app, binary: path.resolve(process.env.STARTUP_BENCH_OTHER) } })

// Starts WebKitWebDriver (not measured), then asks it for a session, which starts the program; answers
// the seconds from that request until `selector` is displayed (and, given, its text matches `text`).
async function measure(program, profile, selector, { env = {}, text = null, keep = null } = {}) {
  const port = await freePort()
  const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    env: { ...process.env, ...profile.env, ...program.env, ...env },
    stdio: 'ignore',
    detached: true,
  })
  let driver
  try {
    await waitFor(async () => (await fetch(`http://127.0.0.1:${port}/status`)).ok, { what: 'WebKitWebDriver' })
    const caps = new Capabilities()
    caps.set('browserName', program.browserName)
    caps.set('webkitgtk:browserOptions', { binary: program.binary, args: ['--automation', ...program.args] })
    const started = process.hrtime.bigint()
    driver = await withDeadline(
      new Builder().usingServer(`http://127.0.0.1:${port}`).withCapabilities(caps).build(),
      DEADLINE_MS,
      'starting the program through WebKitWebDriver',
    )
    const end = Date.now() + DEADLINE_MS
    for (;;) {
      if (Date.now() > end) throw new Error(`${selector} was not shown within ${DEADLINE_MS} ms`)
      try {
        const found = await driver.findElements(By.css(selector))
        if (found.length && (await found[0].isDisplayed()) && (!text || text.test(await found[0].getText()))) break
      } catch {
        // the first page is not committed yet
      }
    }
    const seconds = Number(process.hrtime.bigint() - started) / 1e9
    if (keep) await keep(driver)
    return seconds
  } finally {
    try {
      if (driver) await withDeadline(driver.quit(), 20000, 'ending the session')
    } catch {
      // the process group goes below
    }
    await endProcess(driverProcess, 'WebKitWebDriver').catch(() => {})
    try {
      process.kill(-driverProcess.pid, 'SIGKILL')
    } catch {
      // already gone
    }
  }
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b)
  const mid = sorted.length >> 1
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2
}

function folderBytes(dir) {
  let total = 0
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name)
    total += entry.isDirectory() ? folderBytes(full) : statSync(full).size
  }
  return total
}

const service = await startService()
await service.control('POST', '/__control/users', { username: USER, password: PASSWORD, email: 'b@zemlor.test', verifiedEmail: true })
const api = { ZEMLOR_API_ORIGIN: service.origin }
const signIn = { ...api, ZEMLOR_DEV_URL: 'zemlor://localhost/login' }
const signedIn = new RegExp(USER)

// A profile with a stored session: signed in once through the sign-in page.
const stored = makeProfile()
await measure(programs.app, stored, 'input[name="username"]', {
  env: signIn,
  keep: async (driver) => {
    await driver.findElement(By.css('input[name="username"]')).sendKeys(USER)
    await driver.findElement(By.css('input[name="password"]')).sendKeys(PASSWORD)
    await driver.findElement(By.css('button[type="submit"]')).click()
    await waitFor(async () => (await driver.findElements(By.css('.top-username'))).length > 0, { timeout: 20000, what: 'signed in' })
  },
})

const withStoredSession = () => {
  const profile = makeProfile()
  cpSync(stored.data, profile.data, { recursive: true })
  cpSync(stored.config, profile.config, { recursive: true })
  return profile
}

// The warm profiles, each started once before the rounds so that their caches are filled.
const warmLimit = makeProfile()
await measure(programs.limit, warmLimit, 'input[name="username"]')
for (const build of builds) {
  build.warm = { signIn: makeProfile(), home: withStoredSession() }
  build.series = { signInWarm: [], signInCold: [], homeWarm: [], homeCold: [] }
  await measure(build.program, build.warm.signIn, 'input[name="username"]', { env: signIn })
  await measure(build.program, build.warm.home, '.home-greeting', { env: api, text: signedIn })
}

const limitSeries = { limitWarm: [], limitCold: [] }
const loadBefore = loadavg()
for (let round = 0; round < rounds; round++) {
  // The builds take turns to go first, so that neither always follows the limit program.
  const inTurn = round % 2 ? [...builds].reverse() : builds
  limitSeries.limitWarm.push(await measure(programs.limit, warmLimit, 'input[name="username"]'))
  for (const { program, warm, series } of inTurn) {
    series.signInWarm.push(await measure(program, warm.signIn, 'input[name="username"]', { env: signIn }))
    series.homeWarm.push(await measure(program, warm.home, '.home-greeting', { env: api, text: signedIn }))
  }

  const coldLimit = makeProfile()
  limitSeries.limitCold.push(await measure(programs.limit, coldLimit, 'input[name="username"]'))
  coldLimit.remove()
  for (const { program, series } of inTurn) {
    const coldSignIn = makeProfile()
    series.signInCold.push(await measure(program, coldSignIn, 'input[name="username"]', { env: signIn }))
    coldSignIn.remove()
    const coldHome = withStoredSession()
    series.homeCold.push(await measure(program, coldHome, '.home-greeting', { env: api, text: signedIn }))
    coldHome.remove()
  }
}
const loadAfter = loadavg()
for (const profile of [stored, warmLimit, ...builds.flatMap((b) => Object.values(b.warm))]) profile.remove()
await service.stop()

const medians = (all) => Object.fromEntries(Object.entries(all).map(([k, v]) => [k, median(v)]))
const limits = medians(limitSeries)
const ratio = (a, b) => (a / b).toFixed(2)
const line = (what, ours, limit, aim) =>
  `${what.padEnd(36)} ${ours.toFixed(3)} s  limit ${limit.toFixed(3)} s  ratio ${ratio(ours, limit)}  (aim ≤ ${aim}: ${ours / limit <= aim ? 'met' : 'missed'})`
const dist = path.join(root, 'ui/dist')
const assets = readdirSync(path.join(dist, 'assets'))
const entry = readFileSync(path.join(dist, 'index.html'), 'utf8').match(/assets\/(index-[^"]+\.js)/)?.[1]
const times = (all) => JSON.stringify(Object.fromEntries(Object.entries(all).map(([k, v]) => [k, v.map((x) => +x.toFixed(3))])))
console.log(`startup benchmark, ${rounds} rounds, medians`)
for (const { name, program, series } of builds) {
  const m = medians(series)
  if (name) console.log(`${name}${program.binary}:`)
  console.log(line(`${name}sign-in field, warm`, m.signInWarm, limits.limitWarm, 1.2))
  console.log(line(`${name}sign-in field, cold`, m.signInCold, limits.limitCold, 1.2))
  console.log(line(`${name}signed-in home, warm`, m.homeWarm, limits.limitWarm, 1.3))
  console.log(line(`${name}signed-in home, cold`, m.homeCold, limits.limitCold, 1.3))
}
// On a shared machine the load swings from round to round; the limit measured in the same round is the
// fairer yardstick, so the median of each round's own ratio is printed beside the ratio of the medians.
const paired = (ours, limit) => median(ours.map((t, i) => t / limit[i])).toFixed(2)
for (const { name, series } of builds)
  console.log(
    `${name}per-round ratios, median: sign-in warm ${paired(series.signInWarm, limitSeries.limitWarm)}, cold ${paired(series.signInCold, limitSeries.limitCold)}; ` +
      `home warm ${paired(series.homeWarm, limitSeries.limitWarm)}, cold ${paired(series.homeCold, limitSeries.limitCold)}`,
  )
console.log(`all times (s): ${times(limitSeries)} ${builds.map((b) => `${b.name}${times(b.series)}`).join(' ')}`)
console.log(`entry script ${entry}: ${(statSync(path.join(dist, 'assets', entry)).size / 1024).toFixed(0)} KB; ` +
  `UI ${assets.length} files, ${(folderBytes(dist) / 1024).toFixed(0)} KB; fonts: ${assets.filter((a) => /\.(woff2?|ttf|eot|svg)$/.test(a)).join(', ')}`)
console.log(`program ${(statSync(appBinary).size / 1048576).toFixed(1)} MiB, limit ${(statSync(limitBinary).size / 1024).toFixed(0)} KiB`)
console.log(`load average before ${loadBefore.map((x) => x.toFixed(1)).join(' ')}, after ${loadAfter.map((x) => x.toFixed(1)).join(' ')}`)
