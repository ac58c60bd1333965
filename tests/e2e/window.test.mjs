// The window's life end to end: the close button hides it to the tray with one notice per run; the tray
// host's left click, app_show and a second launch bring it back; a second launch hands its deep link to
// the page and exits 0; app_restart leaves exactly one instance. A recorder on the test's session bus
// stands in for the desktop's notification server and tray host.

import assert from 'node:assert/strict'
import { execFile, spawn } from 'node:child_process'
import { existsSync, readFileSync, readdirSync, readlinkSync, realpathSync } from 'node:fs'
import path from 'node:path'
import { test } from 'node:test'
import { fileURLToPath } from 'node:url'
import { promisify } from 'node:util'
import { By, until } from 'selenium-webdriver'
import { appBinary, makeProfile, startApp, waitFor } from './lib/harness.mjs'
import { x11 } from './lib/x11.mjs'

const here = path.dirname(fileURLToPath(import.meta.url))
const python = '/usr/bin/python3'
const title = 'Zemlor Ostrel'
const hideHint = {
  title: 'Zemlor arka planda çalışıyor',
  body: 'Uygulama simge durumunda kalmaya devam ediyor. Açmak için tepsideki simgeye tıkla; tamamen kapatmak için simge menüsünden Çıkış.',
}
const run = promisify(execFile)

// The desktop's notification server and tray watcher; every call lands in the record file.
async function startRecorder(profile) {
  const file = path.join(profile.root, 'desktop-records.jsonl')
  const child = spawn(python, [path.join(here, 'lib/desktop_recorder.py'), file], { stdio: ['ignore', 'pipe', 'inherit'] })
  let out = ''
  child.stdout.on('data', (d) => (out += d))
  await waitFor(() => out.includes('ready'), { what: 'the desktop recorder' })
  return {
    records: (kind) =>
      (existsSync(file) ? readFileSync(file, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)) : []).filter(
        (r) => !kind || r.kind === kind,
      ),
    stop: () => new Promise((r) => (child.exitCode !== null ? r() : (child.once('exit', r), child.kill('SIGTERM')))),
  }
}

const windowState = () => x11('state', title)
const pressClose = () => x11('close', title)
const waitForState = (state) => waitFor(async () => (await windowState()) === state, { what: `window ${state}` })

// Starts the program directly, as the desktop does for a link, and waits for it to end.
function launchAgain(profile, args, env = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(appBinary, args, { env: { ...process.env, ...profile.env, ...env }, stdio: 'ignore' })
    const timer = setTimeout(() => {
      child.kill('SIGKILL')
      reject(new Error('the second launch did not end'))
    }, 20000)
    child.once('error', reject)
    child.once('exit', (code) => {
      clearTimeout(timer)
      resolve(code)
    })
  })
}

// The program's processes of this profile (found by their runtime folder).
function instancesOf(profile) {
  const binary = realpathSync(appBinary)
  const found = []
  for (const pid of readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      if (readlinkSync(`/proc/${pid}/exe`) !== binary) continue
      // The reader that redacts the program's output is a process of the same file, not an instance.
      if (readFileSync(`/proc/${pid}/comm`, 'utf8').trim() === 'ostrel-output') continue
      const env = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0')
      if (env.includes(`XDG_RUNTIME_DIR=${profile.runtime}`)) found.push(Number(pid))
    } catch {
      // the process ended meanwhile
    }
  }
  return found
}

// Opens the start page and waits until it has settled: right after the first load the router takes over
// the start route, and what a test puts on the page before that can be lost. A marker has to stay in
// place over several checks.
async function openPage(app) {
  await app.openStart()
  await app.driver.wait(until.elementLocated(By.id('app')), 15000)
  let kept = 0
  await waitFor(
    async () => {
      const present = await app.driver.executeScript(
        'if (window.__settled) return true; window.__settled = true; return false',
      )
      kept = present ? kept + 1 : 0
      return kept >= 3
    },
    { what: 'the page to settle' },
  )
}

// Collects the page's deep-link events in window.__links.
async function listenForLinks(app) {
  await app.driver.executeScript(
    `window.__links = []; window.__zemlor.listen('deep-link://new-url', (e) => window.__links.push(e.payload))`,
  )
}

// The tray item's address as the host saw it register.
async function trayItem(recorder) {
  return waitFor(() => recorder.records('item')[0], { what: 'the tray item registering with the host' })
}

async function hostLeftClick(item) {
  await run('gdbus', ['call', '--session', '--dest', item.sender, '--object-path', item.path,
    '--method', 'org.kde.StatusNotifierItem.Activate', '0', '0'])
}

test('close hides to the tray with one notice per run; tray, app_show and the host click bring it back', async () => {
  const profile = makeProfile()
  const recorder = await startRecorder(profile)
  const app = await startApp({ profile })
  try {
    await openPage(app)
    const item = await trayItem(recorder)
    assert.equal(await windowState(), 'viewable')
    // The window carries the program's icon (it is decoded beside the first page's load, not before it).
    await waitFor(async () => (await x11('icons', title)).split(' ').includes('256x256'), { what: "the window's icon" })

    await pressClose()
    await waitForState('unmapped')
    const notice = await waitFor(() => recorder.records('notify')[0], { what: 'the hide notice' })
    assert.deepEqual({ title: notice.title, body: notice.body }, hideHint)

    assert.deepEqual(await app.invoke('app_show'), { ok: true, value: null })
    await waitForState('viewable')

    await pressClose()
    await waitForState('unmapped')
    // A notice sent after the second close lands behind any hide notice it might have caused.
    assert.deepEqual(await app.invoke('notification|notify', { title: 'marker', body: 'after the second close' }), {
      ok: true,
      value: null,
    })
    await waitFor(() => recorder.records('notify').some((r) => r.title === 'marker'), { what: 'the marker notice' })
    assert.equal(recorder.records('notify').filter((r) => r.title === hideHint.title).length, 1)

    await hostLeftClick(item)
    await waitForState('viewable')
    assert.deepEqual(await app.invoke('notification|is_permission_granted'), { ok: true, value: true })
    assert.deepEqual(await app.invoke('notification|request_permission'), { ok: true, value: 'granted' })
  } finally {
    await app.stop()
    await recorder.stop()
  }
})

test('a second launch with a deep link exits 0, the page receives the link and the window comes back', async () => {
  const profile = makeProfile()
  const recorder = await startRecorder(profile)
  const app = await startApp({ profile })
  try {
    await openPage(app)
    await listenForLinks(app)
    assert.deepEqual(await app.invoke('deep_link|get_current'), { ok: true, value: null })

    await pressClose()
    await waitForState('unmapped')
    const tokenFile = path.join(profile.runtime, 'zemlor-activation-token')
    assert.equal(await launchAgain(profile, ['zemlor://share/abc'], { XDG_ACTIVATION_TOKEN: 'e2e-token' }), 0)
    await waitFor(async () => (await app.driver.executeScript('return window.__links.length')) === 1, {
      what: 'the link on the page',
    })
    assert.deepEqual(await app.driver.executeScript('return window.__links'), [['zemlor://share/abc']])
    await waitForState('viewable')
    // The raise took the token the launch left and removed the file.
    await waitFor(() => !existsSync(tokenFile), { what: 'the token file to be taken' })

    // Without a link nothing reaches the page, and the window is still raised.
    await pressClose()
    await waitForState('unmapped')
    assert.equal(await launchAgain(profile, ['--some-flag']), 0)
    await waitForState('viewable')
    assert.equal(await app.driver.executeScript('return window.__links.length'), 1)
    assert.equal(instancesOf(profile).length, 1)

    // The scheme is registered with the desktop: a handler entry that is the default for zemlor: links.
    const entry = readFileSync(path.join(profile.data, 'applications/zemlor-ostrel-handler.desktop'), 'utf8')
    assert.match(entry, /^MimeType=x-scheme-handler\/zemlor;$/m)
    assert.ok(entry.split('\n').includes(`Exec=${realpathSync(appBinary)} %u`), entry)
    assert.match(readFileSync(path.join(profile.config, 'mimeapps.list'), 'utf8'),
      /^\[Default Applications\]\nx-scheme-handler\/zemlor=zemlor-ostrel-handler\.desktop$/m)
  } finally {
    await app.stop()
    await recorder.stop()
  }
})

test('a first launch for a link: its link is the current one, and the token its launch wrote is gone', async () => {
  const profile = makeProfile()
  const app = await startApp({ profile, args: ['zemlor://profile'], env: { XDG_ACTIVATION_TOKEN: 'first-token' } })
  try {
    await openPage(app)
    assert.deepEqual(await app.invoke('deep_link|get_current'), { ok: true, value: ['zemlor://profile'] })
    // A later hand-over without a token of its own must not find this one.
    assert.equal(existsSync(path.join(profile.runtime, 'zemlor-activation-token')), false)
  } finally {
    await app.stop()
  }
})

test('app_restart leaves exactly one running instance, which takes the next launch', async () => {
  const profile = makeProfile()
  const app = await startApp({ profile })
  let survivors = []
  try {
    await openPage(app)
    const [before] = await waitFor(() => (instancesOf(profile).length === 1 ? instancesOf(profile) : null), {
      what: 'the first instance',
    })
    // app_restart never answers: fire it once this script has returned, and watch the processes.
    await app.driver.executeScript(`setTimeout(() => window.__zemlor.invoke('app_restart'), 100); return true`)
    // The old one released its socket before starting the new one; the new one listens once it has claimed it.
    const socket = path.join(profile.runtime, `zemlor-ostrel-${process.getuid()}.sock`)
    survivors = await waitFor(
      () => {
        const now = instancesOf(profile)
        return now.length === 1 && now[0] !== before && existsSync(socket) ? now : null
      },
      { timeout: 20000, what: 'the old instance gone and one new instance' },
    )
    // The new instance holds the socket: a later launch hands over to it and ends.
    assert.equal(await launchAgain(profile, ['--some-flag']), 0)
    // The launch's output reader may not have taken its own name yet when the launch ends (it is forked
    // at start and ends right after): the census waits for it to go. A second instance would stay.
    await waitFor(() => JSON.stringify(instancesOf(profile)) === JSON.stringify(survivors), {
      what: "only the new instance left running",
    })
  } finally {
    for (const pid of instancesOf(profile)) process.kill(pid, 'SIGTERM')
    await waitFor(() => instancesOf(profile).length === 0, { what: 'the instances to end' })
    await app.stop()
  }
})
