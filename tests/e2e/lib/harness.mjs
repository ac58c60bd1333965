// Drives the real application window through WebKitGTK's WebDriver (WebKitWebDriver starts the program
// with its test switch and hands us a session on its one web view).
//
// Each test file's process has an X server and a D-Bus session of its own (./display.mjs), so the files
// need no display to run under and can run at once: node --test --test-concurrency=N ...

import './display.mjs'
import { spawn } from 'node:child_process'
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs'
import { createServer } from 'node:net'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { after } from 'node:test'
import { fileURLToPath } from 'node:url'
import { Builder, Capabilities } from 'selenium-webdriver'
import { grabWindow, visibleWindow, writePngInBackground } from './screenshot.mjs'

const here = path.dirname(fileURLToPath(import.meta.url))
export const repoRoot = path.resolve(here, '../../..')
export const appBinary = process.env.ZEMLOR_APP ?? path.join(repoRoot, 'build/src/zemlor-ostrel')
export const outputDir = path.join(repoRoot, 'tests/e2e/output')

// Every session of the program ends after this long even when its test hangs: the driver and the
// program are killed, so the test's pending WebDriver call fails instead of waiting forever. Run the
// tests with `--test-timeout` as well (scripts/test and `npm test` do) so that a hang outside a session
// fails too.
export const SESSION_LIMIT_MS = Number(process.env.ZEMLOR_E2E_SESSION_LIMIT_MS ?? 10 * 60 * 1000)
// How long WebKitWebDriver may take to end after it was told to.
const DRIVER_EXIT_MS = 10000

// Resolves with the promise's value, or rejects once `ms` passed.
export function withDeadline(promise, ms, what) {
  let timer
  const deadline = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} did not finish within ${ms} ms`)), ms)
  })
  return Promise.race([promise, deadline]).finally(() => clearTimeout(timer))
}

// Ends a child process: SIGTERM, then SIGKILL after the deadline; rejects if even that does not end it.
export async function endProcess(child, what, ms = DRIVER_EXIT_MS) {
  if (child.exitCode !== null || child.signalCode !== null) return
  const exited = new Promise((r) => child.once('exit', r))
  child.kill('SIGTERM')
  try {
    await withDeadline(exited, ms, what)
  } catch {
    child.kill('SIGKILL')
    await withDeadline(exited, ms, `${what} after SIGKILL`)
  }
}

// Resolves once no process of the group is left, or after `ms`.
async function groupEnded(pgid, ms) {
  const end = Date.now() + ms
  while (Date.now() < end) {
    try {
      process.kill(-pgid, 0)
    } catch {
      return
    }
    await new Promise((r) => setTimeout(r, 50))
  }
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer()
    srv.once('error', reject)
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address()
      srv.close(() => resolve(port))
    })
  })
}

// Polls fn until it returns a truthy value or the deadline passes.
export async function waitFor(fn, { timeout = 10000, interval = 100, what = 'condition' } = {}) {
  const end = Date.now() + timeout
  let last
  while (Date.now() < end) {
    try {
      last = await fn()
      if (last) return last
    } catch (e) {
      last = e
    }
    await new Promise((r) => setTimeout(r, interval))
  }
  throw new Error(`timed out after ${timeout} ms waiting for ${what}${last instanceof Error ? `: ${last.message}` : ''}`)
}

// A user profile: its own home, data, cache and runtime folders, so that tests never touch the real ones
// and a second start of the program can find what the first one left.
export function makeProfile() {
  const root = mkdtempSync(path.join(tmpdir(), 'zemlor-e2e-'))
  const dirs = { root, home: path.join(root, 'home'), data: path.join(root, 'data'), cache: path.join(root, 'cache'), config: path.join(root, 'config'), runtime: path.join(root, 'run') }
  for (const d of Object.values(dirs)) mkdirSync(d, { recursive: true, mode: 0o700 })
  return {
    ...dirs,
    env: { HOME: dirs.home, XDG_DATA_HOME: dirs.data, XDG_CACHE_HOME: dirs.cache, XDG_CONFIG_HOME: dirs.config, XDG_RUNTIME_DIR: dirs.runtime },
    // The program may still be writing its caches while it ends; removal retries then.
    remove: () => rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 }),
  }
}

// Starts WebKitWebDriver and, through it, the program. Returns the session and the program's output.
export async function startApp({ profile = makeProfile(), env = {}, args = [], binary = appBinary } = {}) {
  const port = await freePort()
  const output = []
  const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    env: { ...process.env, ...profile.env, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
    // Its own process group, so that a hung session can be ended with the program it started.
    detached: true,
  })
  const killSession = () => {
    try {
      process.kill(-driverProcess.pid, 'SIGKILL')
    } catch {
      // already gone
    }
  }
  const watchdog = setTimeout(() => {
    output.push(`harness: the session outlived ${SESSION_LIMIT_MS} ms and was killed`)
    killSession()
  }, SESSION_LIMIT_MS)
  watchdog.unref()
  // Line by line: a read can end inside a line (or inside a character), whose rest comes with the next.
  for (const stream of [driverProcess.stdout, driverProcess.stderr]) {
    let pending = ''
    stream.setEncoding('utf8')
    stream.on('data', (chunk) => {
      const lines = (pending + chunk).split('\n')
      pending = lines.pop()
      for (const line of lines) if (line) output.push(line)
    })
    stream.on('end', () => pending && output.push(pending))
  }
  let driver
  let startHref
  try {
    await waitFor(async () => (await fetch(`http://127.0.0.1:${port}/status`)).ok, { what: 'WebKitWebDriver' })
    const caps = new Capabilities()
    caps.set('browserName', 'ZemlorOstrel')
    caps.set('webkitgtk:browserOptions', { binary, args: ['--automation', ...args] })
    driver = await withDeadline(
      new Builder().usingServer(`http://127.0.0.1:${port}`).withCapabilities(caps).build(),
      60000,
      'starting the program through WebKitWebDriver',
    )
    // The program loads its start page by itself. A navigation asked for while that load runs is taken
    // as done when the start page's load ends: get() would come back before its own page is in, and that
    // page would then replace the document under the test's next script ("Callback was not called before
    // the unload event"). The window is handed over once its own load has finished.
    startHref = await waitFor(() => driver.executeScript("return location.protocol !== 'about:' && document.readyState === 'complete' && location.href"), {
      timeout: 30000,
      what: "the program's start page",
    })
  } catch (e) {
    clearTimeout(watchdog)
    killSession()
    throw new Error(`${e.message}\n${output.join('\n')}`)
  }

  // While this holds, the document is the start page as a fresh load at the default size shows it, and
  // nothing was asked of the window since: the program's own first load (of its start page, not of a
  // link it was started for or a development server), or the one openStart() made.
  let fresh = args.length === 0 && /^zemlor:\/\/localhost\/(home)?$/.test(startHref)
  const execute = driver.execute.bind(driver)
  driver.execute = (command) => {
    fresh = false
    return execute(command)
  }
  const setWindowSize = (width, height) => driver.manage().window().setRect({ width, height })

  const writes = []
  return {
    driver,
    profile,
    output,
    // The start page as a fresh load shows it, with the window at its default size: loaded anew, unless
    // nothing was asked of the window since its last such load (the program's own first load, most
    // often), which is then that page already. A load of the document cost the web process about a second.
    openStart: async () => {
      if (fresh) return
      await setWindowSize(1280, 800)
      await driver.get('zemlor://localhost/')
      await driver.wait(async () => (await driver.findElements({ css: '#app' })).length === 1, 15000, 'the start page')
      fresh = true
    },
    // Waits until a line of the program's standard output or error matches.
    waitForOutput: (pattern, timeout = 10000) =>
      waitFor(() => output.find((l) => pattern.test(l)), { timeout, what: `output ${pattern}` }),
    // Calls the page's bridge from the test, as the page would, and returns {ok, value | error}.
    invoke: (cmd, args = {}) =>
      driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         window.__zemlor.invoke(arguments[0], arguments[1]).then(v => done({ ok: true, value: v }), e => done({ ok: false, error: String(e) }));`,
        cmd,
        args,
      ),
    // Captures the window as the X server shows it, into tests/e2e/output/<name>.png. WebDriver's own
    // snapshot is not used: under Xvfb it comes back blank or never completes once the page is idle.
    // Resolves with the file's path once the pixels are taken; the PNG is written in the background, and
    // is on disk once screenshotsWritten() resolves (stop() waits for it too).
    screenshot: async (name) => {
      mkdirSync(outputDir, { recursive: true })
      const file = path.join(outputDir, `${name}.png`)
      await driver.executeAsyncScript('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()))')
      const pixels = await grabWindow(await visibleWindow('Zemlor Ostrel'))
      const writing = writePngInBackground(file, pixels)
      writing.catch(() => {}) // reported by screenshotsWritten()
      writes.push(writing)
      return file
    },
    // Resolves once every screenshot taken so far is written; rejects with the first that could not be.
    screenshotsWritten: () => Promise.all(writes),
    setWindowSize,
    stop: async ({ keepProfile = false } = {}) => {
      clearTimeout(watchdog)
      try {
        await withDeadline(driver.quit(), 20000, 'ending the WebDriver session')
      } catch {
        // the program may already have ended, or hangs: the process group goes below
      }
      try {
        await endProcess(driverProcess, 'WebKitWebDriver')
        // WebKit's network and web processes outlive the program by a second or two: the network
        // process may still be writing the page's local storage. Killed at once, a restart on the kept
        // profile could miss it; a profile that is removed loses nothing.
        if (keepProfile) await groupEnded(driverProcess.pid, DRIVER_EXIT_MS)
      } finally {
        killSession() // a program the driver left behind, or one that hangs
        if (!keepProfile) profile.remove()
      }
      await Promise.all(writes)
    },
  }
}

// One program for the tests of a file that need no fresh profile or settings of their own. Node's test
// runner gives each file its own process, so a file is as far as one program can be shared. Call it at
// the top of the file; the returned function starts the program for the first test that asks and hands
// the same one to the next, each time with the window back at its default size and the start page
// opened anew (openStart()), signed out (nothing a test did in the page survives a new load). The file's
// end stops it. A test that needs a fresh profile, other settings or a restart starts its own with
// startApp().
export function sharedApp(options = {}) {
  let started
  after(async () => {
    if (started) await (await started).stop()
  })
  return async () => {
    started ??= startApp(options)
    const app = await started
    await app.openStart()
    return app
  }
}
