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
// (from the repository root, after the program and bench_startup_limit are built in build/).
// STARTUP_BENCH_ROUNDS sets the rounds (default 7); the median of each series is printed.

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

const rounds = Number(process.env.STARTUP_BENCH_ROUNDS ?? 7)
const limitBinary = path.join(root, 'build/bench/bench_startup_limit')
const limitPage = pathToFileURL(path.join(root, 'bench/startup/limit.html')).href
const USER = 'baslangic'
const PASSWORD = 'parola123'
const DEADLINE_MS = 60000

const programs = {
  limit: { binary: limitBinary, browserName: 'StartupLimit', args: [limitPage], env: {} },
  app: { binary: appBinary, browserName: 'ZemlorOstrel', args: [], env: {} },
}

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

// The warm profiles, each started once before the rounds so that their caches are filled.
const warm = { limit: makeProfile(), signIn: makeProfile(), home: makeProfile() }
cpSync(stored.data, warm.home.data, { recursive: true })
cpSync(stored.config, warm.home.config, { recursive: true })
await measure(programs.limit, warm.limit, 'input[name="username"]')
await measure(programs.app, warm.signIn, 'input[name="username"]', { env: signIn })
await measure(programs.app, warm.home, '.home-greeting', { env: api, text: signedIn })

const series = { limitWarm: [], limitCold: [], signInWarm: [], signInCold: [], homeWarm: [], homeCold: [] }
const loadBefore = loadavg()
for (let round = 0; round < rounds; round++) {
  series.limitWarm.push(await measure(programs.limit, warm.limit, 'input[name="username"]'))
  series.signInWarm.push(await measure(programs.app, warm.signIn, 'input[name="username"]', { env: signIn }))
  series.homeWarm.push(await measure(programs.app, warm.home, '.home-greeting', { env: api, text: signedIn }))

  const coldLimit = makeProfile()
  series.limitCold.push(await measure(programs.limit, coldLimit, 'input[name="username"]'))
  coldLimit.remove()
  const coldSignIn = makeProfile()
  series.signInCold.push(await measure(programs.app, coldSignIn, 'input[name="username"]', { env: signIn }))
  coldSignIn.remove()
  const coldHome = makeProfile()
  cpSync(stored.data, coldHome.data, { recursive: true })
  cpSync(stored.config, coldHome.config, { recursive: true })
  series.homeCold.push(await measure(programs.app, coldHome, '.home-greeting', { env: api, text: signedIn }))
  coldHome.remove()
}
const loadAfter = loadavg()
for (const profile of [stored, ...Object.values(warm)]) profile.remove()
await service.stop()

const m = Object.fromEntries(Object.entries(series).map(([k, v]) => [k, median(v)]))
const ratio = (a, b) => (a / b).toFixed(2)
const line = (what, ours, limit, aim) =>
  `${what.padEnd(22)} ${ours.toFixed(3)} s  limit ${limit.toFixed(3)} s  ratio ${ratio(ours, limit)}  (aim ≤ ${aim}: ${ours / limit <= aim ? 'met' : 'missed'})`
const dist = path.join(root, 'ui/dist')
const assets = readdirSync(path.join(dist, 'assets'))
const entry = readFileSync(path.join(dist, 'index.html'), 'utf8').match(/assets\/(index-[^"]+\.js)/)?.[1]
console.log(`startup benchmark, ${rounds} rounds, medians`)
console.log(line('sign-in field, warm', m.signInWarm, m.limitWarm, 1.2))
console.log(line('sign-in field, cold', m.signInCold, m.limitCold, 1.2))
console.log(line('signed-in home, warm', m.homeWarm, m.limitWarm, 1.3))
console.log(line('signed-in home, cold', m.homeCold, m.limitCold, 1.3))
console.log(`all times (s): ${JSON.stringify(Object.fromEntries(Object.entries(series).map(([k, v]) => [k, v.map((x) => +x.toFixed(3))])))}`)
console.log(`entry script ${entry}: ${(statSync(path.join(dist, 'assets', entry)).size / 1024).toFixed(0)} KB; ` +
  `UI ${assets.length} files, ${(folderBytes(dist) / 1024).toFixed(0)} KB; fonts: ${assets.filter((a) => /\.(woff2?|ttf|eot|svg)$/.test(a)).join(', ')}`)
console.log(`program ${(statSync(appBinary).size / 1048576).toFixed(1)} MiB, limit ${(statSync(limitBinary).size / 1024).toFixed(0)} KiB`)
console.log(`load average before ${loadBefore.map((x) => x.toFixed(1)).join(' ')}, after ${loadAfter.map((x) => x.toFixed(1)).join(' ')}`)
