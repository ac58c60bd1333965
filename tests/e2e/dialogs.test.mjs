// Every dialog a signed-in user reaches from a page, in the real window at the wide and the narrow size:
// it opens above the frame (the element at the centre of its box belongs to it), its box lies inside the
// window, its controls neither overlap nor shrink below a usable width, focus is inside it, and Escape
// closes it. A screenshot of each lands in tests/e2e/output.
// The dialogs of the server pages work on the real PostgreSQL and Redis servers that scripts/test starts
// (OSTREL_PG_*, OSTREL_REDIS_PORT); the others on what the stand-in holds for the user (a file, a
// mailbox, two-factor sign-in).

import assert from 'node:assert/strict'
import { after, before, test } from 'node:test'
import { mkdirSync, rmSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { Key } from 'selenium-webdriver'
import { openSignedIn } from './lib/frame.mjs'
import { makeProfile, startApp, waitFor } from './lib/harness.mjs'
import { startService } from './lib/service.mjs'
import { openTileMenu, routeTo } from './lib/page.mjs'
import { SYNC_TIMEOUT, syncKit } from './lib/sync.mjs'
import { freshCode } from './lib/totp.mjs'
import { testPostgres } from './lib/servers.mjs'

const USER = 'pencereci'
const PASSWORD = 'parola123'
const FILE = 'paylaşılacak.txt'
const TABLE = 'pencere_rows'
const pg = testPostgres
const REDIS_PORT = Number(process.env.OSTREL_REDIS_PORT)

const present = (driver, css) => driver.executeScript('return [...document.querySelectorAll(arguments[0])].some((e) => e.getClientRects().length)', css)
const until = (driver, css, timeout = 20000) => waitFor(() => present(driver, css), { timeout, what: css })
// Clicks the first shown element of `css` as a user would, with focus on it first (focus returns there).
// Answers whether there was one to click.
const press = (driver, css) =>
  driver.executeScript('const b = [...document.querySelectorAll(arguments[0])].find((e) => e.getClientRects().length); if (!b) return false; b.focus(); b.click(); return true', css)
// A page that is still loading may re-render the control between finding and clicking it.
const pressWhenShown = (driver, css) => waitFor(() => press(driver, css), { timeout: 20000, what: css })

// The element of `css` whose text is `text`, clicked once it is shown.
async function pressText(driver, css, text) {
  await waitFor(
    () => driver.executeScript('return [...document.querySelectorAll(arguments[0])].some((e) => e.textContent.trim() === arguments[1] && e.getClientRects().length)', css, text),
    { timeout: 20000, what: `${css} reading ${text}` },
  )
  await driver.executeScript('const e = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim() === arguments[1] && e.getClientRects().length); e.focus?.(); e.click()', css, text)
}

// The file's context menu in the file manager, and one of its entries.
async function fileMenu(driver, label) {
  await openTileMenu(driver, FILE)
  await pressText(driver, 'li.ctx-item', label)
}

// The saved connection of a server page, connected: pressed, unless the page is still connected from the
// dialog before (it shows its disconnect button then).
const connectSaved = (driver) =>
  waitFor(
    () =>
      driver.executeScript(
        `const shown = (css) => [...document.querySelectorAll(css)].find((e) => e.getClientRects().length)
         if (shown('[data-test="db-disconnect"], [data-test="rd-disconnect"]')) return true
         const saved = shown('[data-test="profile"]')
         if (!saved) return false
         saved.focus()
         saved.click()
         return true`,
      ),
    { timeout: 20000, what: 'the saved connection' },
  )
// Opens a dialog from a server page once its saved connection is connected.
const connectedThen = (css) => async (driver) => {
  await connectSaved(driver)
  await pressWhenShown(driver, css)
}

async function openTable(driver) {
  await connectSaved(driver)
  await pressText(driver, '[data-test="table-row"] .db-table-name', TABLE)
  await waitFor(() => driver.executeScript('const b = document.querySelector(\'[data-test="new-row"]\'); return !!b && !b.disabled'), { timeout: 20000, what: 'the new-row button' })
  await press(driver, '[data-test="new-row"]')
}

// The page (and its tab), the control that opens the dialog, and the box it should open. A page's dialogs
// follow each other: each opens on the page as the one before left it once closed (see checkDialog).
const DIALOGS = [
  { name: 'script-upload', path: '/community/feed', open: '[data-test="upload-open"]', box: '[data-test="script-form"]' },
  { name: 'new-app', path: '/community/apps', open: '[data-test="new-app"]', box: '[data-test="app-form"]' },
  { name: 'new-project', path: '/gamemanager', open: '[data-test="gm-new"]', box: '[data-test="gm-create"]' },
  { name: 'delete-account', path: '/profile', tab: '[data-test="tab-security"]', open: '[data-test="delete-open"]', box: '[role="dialog"][aria-label="Hesabı sil"]' },
  { name: 'new-note', path: '/storage/notes', open: '[data-test="new-note"]', box: '[data-test="edit-dialog"]' },
  { name: 'new-notes-folder', path: '/storage/notes', open: '[data-test="new-folder"]', box: '[data-test="folder-dialog"]' },
  { name: 'new-voice-room', path: '/community/voice', open: '[data-test="open-create"]', box: '[data-test="create-dialog"] [role="dialog"]' },
  { name: 'new-watch-room', path: '/media/watch-party', open: '[data-test="new-room"]', box: '[data-test="new-room-dialog"] [role="dialog"]' },
  // The sync page opens its device set-up dialog by itself on a device not set up yet.
  { name: 'device-setup', path: '/storage/sync', open: null, box: '[data-test="setup-dialog"] [role="dialog"]' },
  { name: 'new-storage-folder', path: '/storage/files', open: '[data-test="new-folder"]', box: '[role="dialog"][aria-label="Yeni Klasör"]' },
  // Sharing: the dialogs of a file the user has.
  { name: 'share-link', path: '/storage/files', open: (d) => fileMenu(d, 'Link Paylaş'), box: '[data-test="share-link"] [role="dialog"]' },
  { name: 'share-with-friends', path: '/storage/files', open: (d) => fileMenu(d, 'Arkadaşla Paylaş'), box: '[data-test="friend-share"] [role="dialog"]' },
  { name: 'access-list', path: '/storage/files', open: (d) => fileMenu(d, 'Erişimi Yönet'), box: '[data-test="access-list"] [role="dialog"]' },
  { name: 'file-properties', path: '/storage/files', open: (d) => fileMenu(d, 'Özellikler'), box: '[data-test="properties"] [role="dialog"]' },
  { name: 'file-preview', path: '/storage/files', open: (d) => fileMenu(d, 'Önizle'), box: '[data-test="preview"] [role="dialog"]' },
  { name: 'file-rename', path: '/storage/files', open: (d) => fileMenu(d, 'Yeniden Adlandır'), box: '[role="dialog"][aria-label="Yeniden Adlandır"]' },
  { name: 'file-delete', path: '/storage/files', open: (d) => fileMenu(d, 'Sil'), box: '[role="dialog"][aria-label="Sil"]' },
  // Two-factor sign-in is on for the user.
  { name: 'two-factor-disable', path: '/profile', tab: '[data-test="tab-security"]', open: '[data-test="disable-open"]', box: '[role="dialog"][aria-label="İki adımlı doğrulamayı kapat"]' },
  { name: 'two-factor-renew', path: '/profile', tab: '[data-test="tab-security"]', open: '[data-test="renew-open"]', box: '[role="dialog"][aria-label="Kurtarma kodlarını yenile"]' },
  // Mail: the user's managed mailbox, which the page opens by itself. Its compose dialog first: the
  // settings are on the accounts screen, which the page then stays on.
  { name: 'mail-compose', path: '/server/mail', open: (d) => pressWhenShown(d, '[data-test="new-message"]'), box: '.mail-compose-ov [role="dialog"]' },
  {
    name: 'mailbox-settings',
    path: '/server/mail',
    open: async (d) => {
      await pressWhenShown(d, '[data-test="accounts"]')
      await pressWhenShown(d, '[data-test="managed-account"] .mail-icon')
    },
    box: '[role="dialog"].mail-settings',
  },
  // The database page connected to PostgreSQL, and the Redis page to Redis. The saved connection's delete
  // dialog opens before the page connects; the table's row dialog last, from the table's rows.
  { name: 'saved-connection-delete', path: '/server/database', open: '[data-test="profile-delete"]', box: '[role="dialog"][aria-label="Bağlantıyı Sil"]' },
  { name: 'new-table', path: '/server/database', open: connectedThen('[data-test="new-table"]'), box: '[data-test="designer"]' },
  { name: 'new-database', path: '/server/database', open: connectedThen('button[title="Yeni veritabanı"]'), box: '[role="dialog"][aria-label="Yeni Veritabanı"]' },
  { name: 'new-schema', path: '/server/database', open: connectedThen('button[title="Yeni şema"]'), box: '[role="dialog"][aria-label="Yeni Şema"]' },
  { name: 'edit-table', path: '/server/database', open: connectedThen('[data-test="table-row"] button[title="Tabloyu düzenle"]'), box: '[data-test="designer"]' },
  { name: 'drop-table', path: '/server/database', open: connectedThen('[data-test="table-row"] button[title="Tabloyu sil"]'), box: '[role="dialog"][aria-label="Tabloyu Sil"]' },
  { name: 'new-row', path: '/server/database', open: openTable, box: '[data-test="row-dialog"]' },
  { name: 'new-redis-key', path: '/server/redis', open: connectedThen('[data-test="rd-new-key"]'), box: '[data-test="new-key-dialog"]' },
  {
    name: 'redis-delete-key',
    path: '/server/redis',
    open: async (d) => {
      await connectSaved(d)
      await pressWhenShown(d, '[data-test="key-leaf"][title="pencereanahtar"]')
      await pressWhenShown(d, 'button[title="Anahtarı sil"]')
    },
    box: '[role="dialog"][aria-label="Anahtarı Sil"]',
  },
]

const SIZES = [
  { width: 1280, height: 800 },
  { width: 360, height: 600 },
]

let service
let app
let folder
// The test's own sign-in at the service, from before two-factor sign-in was turned on.
let apiToken

async function api(token, method, route, body) {
  const response = await fetch(`${service.origin}/api${route}`, {
    method,
    headers: { ...(token ? { authorization: `Bearer ${token}` } : {}), ...(body === undefined ? {} : { 'content-type': 'application/json' }) },
    body: body === undefined ? undefined : JSON.stringify(body),
  })
  const text = await response.text()
  assert.ok(response.ok, `${method} ${route}: ${response.status} ${text}`)
  return text ? JSON.parse(text) : null
}

before(async () => {
  assert.ok(
    pg.host && pg.port && pg.user && pg.database && REDIS_PORT,
    'OSTREL_PG_* and OSTREL_REDIS_PORT are not set: run through scripts/test, or `source scripts/lib/servers.sh && servers_start postgres redis` first',
  )
  service = await startService()
  await service.control('POST', '/__control/users', { username: USER, password: PASSWORD, email: 'pencere@zemlor.test', verifiedEmail: true })
  const { token } = await api(null, 'POST', '/auth/login', { username: USER, password: PASSWORD })
  apiToken = token
  // What the dialogs work on: a file, a managed mailbox, the saved connections of the server pages, and
  // two-factor sign-in turned on (after this sign-in, which the window's own then follows).
  await service.control('POST', '/__control/storage/files', { username: USER, name: FILE, size: 120 })
  await service.control('POST', '/__control/mail/mailbox', { username: USER, create: true })
  await api(token, 'POST', '/connections', {
    type: 'database',
    name: `${pg.database}@${pg.host}`,
    connectionData: { dbType: 'postgresql', host: pg.host, port: pg.port, database: pg.database, username: pg.user, password: pg.password },
  })
  await api(token, 'POST', '/connections', { type: 'redis', name: `127.0.0.1:${REDIS_PORT}`, connectionData: { host: '127.0.0.1', port: REDIS_PORT, db: 0 } })

  // The folder the sync dialogs add, as the program's folder dialog answers it.
  const profile = makeProfile()
  folder = path.join(profile.home, 'Belgeler')
  mkdirSync(folder, { recursive: true })
  app = await startApp({ profile, env: { ZEMLOR_API_ORIGIN: service.origin, ZEMLOR_TEST_DIALOG_ANSWERS: JSON.stringify([folder]) } })
  // The table whose row dialog opens, made by a session of the test's own.
  const seed = { sessionId: 'dialogs-seed', dbType: 'postgresql', host: pg.host, port: pg.port, database: pg.database, username: pg.user, password: pg.password }
  assert.deepEqual(await app.invoke('db_connect', seed), { ok: true, value: null })
  const made = await app.invoke('db_run_script', { sessionId: 'dialogs-seed', sql: `DROP TABLE IF EXISTS ${TABLE}; CREATE TABLE ${TABLE} (id serial PRIMARY KEY, name text)` })
  assert.equal(made.ok, true, JSON.stringify(made))
  await app.invoke('db_close', { sessionId: 'dialogs-seed' })
  // And a key for the Redis page's delete dialog.
  const redis = { sessionId: 'dialogs-seed', host: '127.0.0.1', port: REDIS_PORT, username: null, password: null, db: 0, cluster: false, nodes: [] }
  assert.deepEqual(await app.invoke('redis_connect', redis), { ok: true, value: null })
  const set = await app.invoke('redis_command', { sessionId: 'dialogs-seed', args: ['SET', 'pencereanahtar', 'değer'] })
  assert.equal(set.ok, true, JSON.stringify(set))
  await app.invoke('redis_close', { sessionId: 'dialogs-seed' })
  await openSignedIn(app, USER, PASSWORD)

  const { secret } = await api(token, 'POST', '/auth/2fa/setup')
  await api(token, 'POST', '/auth/2fa/enable', { code: await freshCode(secret) })
})

after(async () => {
  await app?.stop()
  await service?.stop()
})

// Where the box lies, what is at its centre, and where focus is.
const measure = (driver, css) =>
  driver.executeScript(
    `const box = [...document.querySelectorAll(arguments[0])].find((e) => e.getClientRects().length)
     if (!box) return null
     const dialog = box.closest('[role="dialog"]') || box
     const r = dialog.getBoundingClientRect()
     const atCentre = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)
     // Its controls and labels are laid out: none overlaps another, and each field is wide enough to
     // show what it holds (a box whose own rules are lost stacks them on one line, or squeezes a column).
     const controls = [...dialog.querySelectorAll('input:not([type="checkbox"]):not([type="radio"]):not([hidden]), select, textarea, button, label')]
       .filter((e) => e.getClientRects().length && getComputedStyle(e).visibility !== 'hidden')
     const rects = controls.map((e) => e.getBoundingClientRect())
     const overlaps = []
     for (let i = 0; i < controls.length; i++)
       for (let j = i + 1; j < controls.length; j++) {
         if (controls[i].contains(controls[j]) || controls[j].contains(controls[i])) continue
         const a = rects[i], b = rects[j]
         const w = Math.min(a.right, b.right) - Math.max(a.left, b.left), h = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top)
         if (w > 2 && h > 2) overlaps.push(controls[i].outerHTML.slice(0, 60) + ' × ' + controls[j].outerHTML.slice(0, 60))
       }
     const narrow = controls
       .filter((e, i) => e.matches('input, select, textarea') && rects[i].width < 48)
       .map((e) => e.outerHTML.slice(0, 80) + ' ' + Math.round(e.getBoundingClientRect().width) + ' px')
     return {
       overlaps: overlaps.slice(0, 4),
       narrow: narrow.slice(0, 4),
       rect: { left: r.left, top: r.top, right: r.right, bottom: r.bottom },
       window: { width: window.innerWidth, height: window.innerHeight },
       onTop: !!atCentre && dialog.contains(atCentre),
       focusInside: dialog.contains(document.activeElement),
       modal: dialog.getAttribute('aria-modal') === 'true',
       named: !!(dialog.getAttribute('aria-label') || document.getElementById(dialog.getAttribute('aria-labelledby') || '')?.textContent),
     }`,
    css,
  )

// A user goes from page to page through the application's own links and opens one dialog after another
// on a page, so the cases do too: the document is loaded once at each size (and again after a case that
// did not end with its dialog closed), every other page is reached through the router as its links do
// (each page is first opened there at that size, so it starts as a fresh load would show it), and a
// page's next dialog opens on the page as its last one left it. A full load cost about a second of the
// web process's time, most of what a case took.
let loadedAt = null // the size of the last full load, while the cases since have ended well

async function checkDialog(c, size) {
  const { driver } = app
  const loaded = loadedAt
  loadedAt = null
  await app.setWindowSize(size.width, size.height)
  if (loaded !== size) await driver.get(`zemlor://localhost${c.path}`)
  else if ((await driver.executeScript('return location.pathname')) !== c.path) await routeTo(driver, c.path)
  if (c.tab) {
    await waitFor(() => driver.executeScript('return !!document.querySelector(arguments[0])', c.tab), { timeout: 20000, what: `${c.tab} on ${c.path}` })
    await driver.executeScript('document.querySelector(arguments[0]).click()', c.tab)
  }
  const opener = typeof c.open === 'string' ? c.open : null
  if (opener || !c.open) await waitFor(() => driver.executeScript('return !!document.querySelector(arguments[0])', opener ?? c.box), { timeout: 20000, what: `${opener ?? c.box} on ${c.path}` })
  // The window's own size (the frame around the page takes a little of it).
  await waitFor(async () => (await driver.executeScript('return window.innerWidth')) <= size.width, { what: 'the window at its size' })
  if (opener) await press(driver, opener)
  else if (c.open) await c.open(driver)
  let seen = null
  await waitFor(async () => (seen = await measure(driver, c.box)) !== null, { timeout: 10000, what: `${c.box} to open` })
  // Its role and name, layout and focus settle a frame or more after the box appears (many more on a
  // machine with every core busy): the checks below wait for the state they check, and then say which
  // part of it never came.
  const settled = (m) => m !== null && m.modal && m.named && m.focusInside && m.onTop
  await waitFor(async () => settled((seen = (await measure(driver, c.box)) ?? seen)), { timeout: 20000, what: `${c.name} named, focused and on top` }).catch(() => {})
  await app.screenshot(`dialog-${c.name}-${size.width}x${size.height}`)
  assert.ok(seen.modal && seen.named, `${c.name} is a named modal dialog`)
  assert.ok(seen.onTop, `${c.name}: the element at its centre belongs to it`)
  assert.ok(seen.focusInside, `${c.name}: focus is inside`)
  assert.deepEqual(seen.overlaps, [], `${c.name}: controls that overlap`)
  assert.deepEqual(seen.narrow, [], `${c.name}: fields too narrow to show their content`)
  const { rect, window: win } = seen
  assert.ok(rect.left >= 0 && rect.top >= 0 && rect.right <= win.width && rect.bottom <= win.height, `${c.name} lies in the window: ${JSON.stringify(seen)}`)
  await driver.switchTo().activeElement().sendKeys(Key.ESCAPE)
  await waitFor(async () => (await measure(driver, c.box)) === null, { timeout: 20000, what: `${c.name} to close on Escape` })
  loadedAt = size
}

const title = (c, size) => `${c.name} at ${size.width}×${size.height}: above the frame, in the window, focused, closed by Escape`

for (const size of SIZES) for (const c of DIALOGS) test(title(c, size), () => checkDialog(c, size))

// The sync page's dialogs once this device is set up (after the set-up dialog's own cases above): its
// folder added, and a second device of the user's on the service.
const kit = () => syncKit({ service, user: USER, password: PASSWORD })
let syncScene
async function syncSetUp() {
  syncScene ??= (async () => {
    await app.setWindowSize(1280, 800)
    await app.driver.get('zemlor://localhost/storage/sync')
    const { deviceId, relPath } = await kit().setUpWindowDevice(app, 'Pencere PC', folder)
    await kit().api(apiToken, 'POST', '/sync/devices', { name: 'Tablet', platform: 'android', fingerprint: 'b'.repeat(64) })
    // A folder with a file the service holds (the tree's share button), and a file deleted after it
    // reached the service (the deleted items' restore).
    mkdirSync(path.join(folder, 'Ortak'))
    const kept = Buffer.from('kalan dosya\n')
    const gone = Buffer.from('silinecek dosya\n')
    writeFileSync(path.join(folder, 'Ortak', 'kalan.txt'), kept)
    writeFileSync(path.join(folder, 'silinecek.txt'), gone)
    await kit().waitServiceBytes(apiToken, deviceId, `${relPath}/Ortak/kalan.txt`, kept)
    await kit().waitServiceBytes(apiToken, deviceId, `${relPath}/silinecek.txt`, gone)
    rmSync(path.join(folder, 'silinecek.txt'))
    await waitFor(async () => (await kit().serviceNode(deviceId, `${relPath}/silinecek.txt`)) === null, { timeout: SYNC_TIMEOUT, what: 'the deletion on the service' })
  })()
  await syncScene
}
const devicesTab = async (d, css) => {
  await pressWhenShown(d, '[data-test="tab-devices"]')
  await waitFor(() => d.executeScript('return document.querySelectorAll(\'[data-test="device-row"]\').length >= 2'), { timeout: 20000, what: 'both devices listed' })
  await pressWhenShown(d, css)
}
// The files tab's dialogs first, then the devices tab's and the deleted items' (the page stays on the tab
// a dialog was opened from).
const SYNC_DIALOGS = [
  { name: 'sync-add-folder', path: '/storage/sync', open: '[data-test="add-root"]', box: '[data-test="addroot-dialog"] [role="dialog"]' },
  { name: 'sync-remove-folder', path: '/storage/sync', open: '[data-test="root-remove"]', box: '[role="dialog"][aria-label="Senkrondan çıkar"]' },
  {
    name: 'sync-share-folder',
    path: '/storage/sync',
    open: async (d) => {
      await pressWhenShown(d, '[data-test="root-expand"]')
      await pressWhenShown(d, '[data-test="tree-share"]')
    },
    box: '[data-test="share-create"] [role="dialog"]',
  },
  { name: 'sync-rename-device', path: '/storage/sync', open: (d) => devicesTab(d, '[data-test="device-rename"]'), box: '[data-test="rename-dialog"] [role="dialog"]' },
  { name: 'sync-mirrors', path: '/storage/sync', open: (d) => devicesTab(d, '[data-test="device-mirrors"]'), box: '[data-test="mirrors-dialog"] [role="dialog"]' },
  { name: 'sync-demote-device', path: '/storage/sync', open: (d) => devicesTab(d, '[data-test="device-demote"]'), box: '[data-test="demote-dialog"] [role="dialog"]' },
  {
    name: 'sync-restore',
    path: '/storage/sync',
    open: async (d) => {
      await pressWhenShown(d, '[data-test="tab-deleted"]')
      await pressWhenShown(d, '[data-test="deleted-restore"]')
    },
    box: '[data-test="restore-dialog"] [role="dialog"]',
  },
]
for (const size of SIZES)
  for (const c of SYNC_DIALOGS)
    test(title(c, size), async () => {
      await syncSetUp()
      await checkDialog(c, size)
    })
