// The folder sync working end to end from the real window: the page's sign-in starts the real native
// engine, the user sets up this device and adds a folder in the sync view, and files written there
// reach the stand-in byte for byte. A second device of the same user (the headless command runner with
// a home, data folder and machine id of its own) mirrors that folder into its own local path, and files
// travel both ways. Then a file only in the cloud downloads from the tree, and an older version from
// the file's history through the download manager.
//
// The tests of this file share one program and build on each other's state in order (one user, one
// pair of devices); each waits on what the page, the devices or the service report, never on a clock.

import assert from 'node:assert/strict'
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { after, before, test } from 'node:test'
import { waitForCss } from './lib/frame.mjs'
import { waitFor } from './lib/harness.mjs'
import { clickCss, foldedTexts, textOf, waitText } from './lib/page.mjs'
import { startRunner } from './lib/runner.mjs'
import { startService } from './lib/service.mjs'
import { SYNC_TIMEOUT, clickInRow, selectDevice, sharedSyncApp, syncKit, treeRows, waitTree } from './lib/sync.mjs'

const USER = 'ikizci'
const PASSWORD = 'parola123'
const WINDOW_NAME = 'Masaüstü'
const RUNNER_NAME = 'Dizüstü'

const { folder, getApp, start } = sharedSyncApp()

let service
let kit
let runner
let pairSetUp
// What the first test hands on to the second: the runner's device, its folder, the first report.
const shared = {}

before(async () => {
  service = await startService()
  kit = syncKit({ service, user: USER, password: PASSWORD })
  start(service)
  await service.control('POST', '/__control/users', { username: USER, password: PASSWORD, email: `${USER}@zemlor.test`, verifiedEmail: true })
})

// Registered after sharedApp's: the program ends first, then the second device and the service.
after(async () => {
  await runner?.stop()
  await service?.stop()
})

// The runner pulls when asked, until its file holds the bytes (null: until it is gone).
async function waitRunnerFile(file, bytes, what = file) {
  let asked = 0
  await waitFor(async () => {
    const there = existsSync(file)
    if (bytes === null ? !there : there && readFileSync(file).equals(bytes)) return true
    if (Date.now() - asked > 5000) {
      asked = Date.now()
      await runner.value('sync_pull_now')
    }
    await runner.run('sync_status')
    return false
  }, { timeout: SYNC_TIMEOUT, interval: 250, what: `the runner's copy of ${what}` })
}

// The runner knows a file's place once it pulled the commit; it pulls when asked, as in waitRunnerFile.
async function runnerPlace(deviceId, rel) {
  let asked = 0
  return waitFor(async () => {
    const answer = await runner.run('sync_local_path', { deviceId, path: rel })
    if (answer.ok && typeof answer.value === 'string') return answer.value
    if (Date.now() - asked > 5000) {
      asked = Date.now()
      await runner.value('sync_pull_now')
    }
    return null
  }, { timeout: SYNC_TIMEOUT, interval: 500, what: `the runner's place of ${rel}` })
}


// The program signed in on the sync view; the first call also registers this device and adds the
// folder through the view's dialogs.
async function syncView() {
  const app = await getApp()
  await kit.openSyncView(app)
  const first = pairSetUp === undefined
  pairSetUp ??= kit.setUpWindowDevice(app, WINDOW_NAME, folder).then(async (d) => ({ ...d, token: await kit.login() }))
  const pair = await pairSetUp
  if (!first) await waitForCss(app.driver, '[data-test="sync-tabs"]', 'the sync view of the set-up device')
  return { app, driver: app.driver, ...pair }
}

test('files written into the folder reach the service, and a second device keeps them in step both ways', async () => {
  const { app, driver, deviceId, relPath, token } = await syncView()

  // Written after the folder was added: the watcher sees them and the engine uploads and commits them.
  const report = Buffer.from('Üç aylık rapor\nsatır iki\n')
  const attachment = Buffer.from(Array.from({ length: 70000 }, (_, i) => (i * 7 + (i >> 9)) & 0xff))
  writeFileSync(path.join(folder, 'rapor.txt'), report)
  mkdirSync(path.join(folder, 'Alt'), { recursive: true })
  writeFileSync(path.join(folder, 'Alt', 'ek.bin'), attachment)
  await kit.waitServiceBytes(token, deviceId, `${relPath}/rapor.txt`, report)
  await kit.waitServiceBytes(token, deviceId, `${relPath}/Alt/ek.bin`, attachment)

  // The view shows both as synced: the status bar is up to date and the tree rows read "Eşit".
  await waitText(driver, '[data-test="sync-state"]', 'Güncel', 'the status bar', SYNC_TIMEOUT)
  await waitText(driver, '[data-test="sync-detail"]', /^Her şey güncel( · son eşitleme .+)?$/, 'the status detail')
  await waitTree(driver, 'Belgeler', ['Alt Eşit', 'ek.bin Eşit', 'rapor.txt Eşit'], ['Alt'])
  await app.screenshot('sync-synced')

  // The second device: the same user signed in on another machine, with a folder of its own, mirroring
  // the window device's folder into its own local path.
  runner = startRunner({ name: 'dizustu' })
  const notes = path.join(runner.home, 'Notlar')
  mkdirSync(notes, { recursive: true })
  writeFileSync(path.join(notes, 'not.md'), '# İkinci cihazın notu\n')
  const runnerToken = await kit.login(USER)
  const mirrorRoot = path.join(runner.home, 'Aynalar')
  const registered = await runner.value('sync_register', {
    token: runnerToken,
    api: service.origin,
    name: RUNNER_NAME,
    platform: 'linux',
    replaceDeviceId: null,
    roots: [{ localPath: notes, relPath: 'Notlar', kind: 'dir', mode: 'rw', enabled: true }],
    mirrorRoot,
  })
  const runnerId = registered.deviceId
  assert.notEqual(runnerId, deviceId)
  Object.assign(shared, { runnerId, runnerSlug: registered.slug, notes, report })
  await runner.value('sync_set_mirrors', { mirrors: [{ sourceDeviceId: deviceId, sourcePath: '', enabled: true }], mirrorRoot })
  await runner.value('sync_start', { token: runnerToken, api: service.origin })

  // The window's files arrive on the second device byte for byte.
  const runnerReport = await runnerPlace(deviceId, `${relPath}/rapor.txt`)
  assert.ok(runnerReport.startsWith(mirrorRoot + path.sep), runnerReport)
  shared.runnerReport = runnerReport
  await waitRunnerFile(runnerReport, report, 'rapor.txt')
  await waitRunnerFile(await runnerPlace(deviceId, `${relPath}/Alt/ek.bin`), attachment, 'Alt/ek.bin')

  // A file written on the second device appears in the window device's folder and in its tree.
  const fromRunner = Buffer.from('ikinci cihazdan gelen dosya\n')
  writeFileSync(path.join(path.dirname(runnerReport), 'dizustunden.txt'), fromRunner)
  await kit.waitServiceBytes(token, deviceId, `${relPath}/dizustunden.txt`, fromRunner)
  await kit.waitWindowFile(path.join(folder, 'dizustunden.txt'), fromRunner, 'dizustunden.txt')
  await waitTree(driver, 'Belgeler', ['Alt Eşit', 'dizustunden.txt Eşit', 'rapor.txt Eşit'])

  // A file written in the window's folder reaches the second device's folder byte for byte.
  const fromWindow = Buffer.from('pencereden giden dosya\n'.repeat(100))
  writeFileSync(path.join(folder, 'pencereden.txt'), fromWindow)
  await kit.waitServiceBytes(token, deviceId, `${relPath}/pencereden.txt`, fromWindow)
  await waitRunnerFile(await runnerPlace(deviceId, `${relPath}/pencereden.txt`), fromWindow, 'pencereden.txt')

  // The second device is listed with its own folder.
  await waitFor(async () => (await foldedTexts(driver, '[data-test="device-entry"] .sync-device-name')).includes(RUNNER_NAME) || (await clickCss(driver, '[data-test="sync-refresh"]'), false), {
    timeout: 20000,
    interval: 1000,
    what: 'the second device in the list',
  })
  await selectDevice(driver, RUNNER_NAME)
  await waitText(driver, '[data-test="root-name"]', 'Notlar')
  await app.screenshot('sync-two-devices')
})

test('a cloud-only file downloads from the tree into its place, an older version from the history through the download manager', async () => {
  const { app, driver, deviceId, relPath, token } = await syncView()
  const { runnerId, notes } = shared
  assert.ok(runnerId, 'the devices were set up by the test before')

  // The second device's own folder is not mirrored here: its file is only in the cloud until the tree's
  // download button places it where a mirror of that device would.
  const note = readFileSync(path.join(notes, 'not.md'))
  await kit.waitServiceBytes(token, runnerId, 'Notlar/not.md', note)
  await selectDevice(driver, RUNNER_NAME)
  await waitTree(driver, 'Notlar', ['not.md Bulutta'])
  await clickInRow(driver, '[data-test="tree-row"]', 'not.md', '[data-test="tree-download"]')
  await waitFor(async () => JSON.stringify(await treeRows(driver)) === JSON.stringify(['not.md Eşit']), { timeout: 30000, what: 'the downloaded badge' })
  // Below the mirror root, in the folder of that device: named by its slug, or by its id while this
  // device has not learnt the slug (the table of slugs is read from the service only while it is empty).
  const mirrorRoot = (await app.invoke('sync_default_mirror_root')).value
  const found = existsSync(mirrorRoot) ? readdirSync(mirrorRoot, { recursive: true }).map(String) : []
  const placed = [shared.runnerSlug, `device-${runnerId}`].map((d) => path.join(d, 'Notlar', 'not.md')).filter((f) => found.includes(f))
  assert.equal(placed.length, 1, `one downloaded copy below ${mirrorRoot}: ${found.join(', ')}`)
  assert.ok(readFileSync(path.join(mirrorRoot, placed[0])).equals(note), 'the tree download holds the bytes of the service')
  await app.screenshot('sync-tree-download')

  // A second version of the report; the history downloads the first through the download manager.
  const edited = Buffer.from('Üç aylık rapor, düzeltilmiş\n')
  writeFileSync(path.join(folder, 'rapor.txt'), edited)
  await kit.waitServiceBytes(token, deviceId, `${relPath}/rapor.txt`, edited)
  // The second device takes the edit too.
  await waitRunnerFile(shared.runnerReport, edited, 'the edited rapor.txt')
  await selectDevice(driver, WINDOW_NAME)
  await waitTree(driver, 'Belgeler', ['Alt Eşit', 'dizustunden.txt Eşit', 'pencereden.txt Eşit', 'rapor.txt Eşit'])
  await clickInRow(driver, '[data-test="tree-row"]', 'rapor.txt', '[data-test="tree-history"]')
  await waitForCss(driver, '[data-test="history-panel"]', 'the history drawer')
  await waitFor(async () => (await foldedTexts(driver, '[data-test="history-version"] .sync-version-head')).length === 2, { what: 'two versions' })
  assert.deepEqual(await foldedTexts(driver, '[data-test="history-version"] .sync-version-head'), ['v2 güncel', 'v1'])
  await waitFor(async () => (await textOf(driver, '[data-test="preview-text"]')) === edited.toString().trim(), { what: 'the preview of v2' })
  await driver.executeScript(`document.querySelectorAll('[data-test="history-version"]')[1].click()`)
  await waitText(driver, '[data-test="history-download"]', 'v1 indir')
  await waitFor(async () => (await textOf(driver, '[data-test="preview-text"]')) === shared.report.toString().replace(/\s+/g, ' ').trim(), { what: 'the preview of v1' })
  await clickCss(driver, '[data-test="history-download"]')
  const downloads = path.join((await app.invoke('path|base_dir', { dir: 'download' })).value, 'ostrel')
  const saved = path.join(downloads, 'rapor (v1).txt')
  await waitFor(() => existsSync(saved) && readFileSync(saved).equals(shared.report), { timeout: 30000, what: `${saved} with the first version's bytes` })
  await app.screenshot('sync-history-download')
  await clickCss(driver, '[data-test="history-close"]')
})
