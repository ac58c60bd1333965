// Every dialog a signed-in user reaches from a page, in the real window at the wide and the narrow size:
// it opens above the frame (the element at the centre of its box belongs to it), its box lies inside the
// window, focus is inside it, and Escape closes it. A screenshot of each lands in tests/e2e/output.

import assert from 'node:assert/strict'
import { after, before, test } from 'node:test'
import { Key } from 'selenium-webdriver'
import { openSignedIn } from './lib/frame.mjs'
import { startApp, waitFor } from './lib/harness.mjs'
import { startService } from './lib/service.mjs'

const USER = 'pencereci'
const PASSWORD = 'parola123'

// The page (and its tab), the control that opens the dialog, and the box it should open.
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
]

const SIZES = [
  { width: 1280, height: 800 },
  { width: 360, height: 600 },
]

let service
let app

before(async () => {
  service = await startService()
  await service.control('POST', '/__control/users', { username: USER, password: PASSWORD, email: 'pencere@zemlor.test', verifiedEmail: true })
  app = await startApp({ env: { ZEMLOR_API_ORIGIN: service.origin } })
  await openSignedIn(app, USER, PASSWORD)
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
     return {
       rect: { left: r.left, top: r.top, right: r.right, bottom: r.bottom },
       window: { width: window.innerWidth, height: window.innerHeight },
       onTop: !!atCentre && dialog.contains(atCentre),
       focusInside: dialog.contains(document.activeElement),
       modal: dialog.getAttribute('aria-modal') === 'true',
       named: !!(dialog.getAttribute('aria-label') || document.getElementById(dialog.getAttribute('aria-labelledby') || '')?.textContent),
     }`,
    css,
  )

for (const size of SIZES) {
  for (const c of DIALOGS) {
    test(`${c.name} at ${size.width}×${size.height}: above the frame, in the window, focused, closed by Escape`, async () => {
      const { driver } = app
      await app.setWindowSize(size.width, size.height)
      await driver.get(`zemlor://localhost${c.path}`)
      if (c.tab) {
        await waitFor(() => driver.executeScript('return !!document.querySelector(arguments[0])', c.tab), { timeout: 20000, what: `${c.tab} on ${c.path}` })
        await driver.executeScript('document.querySelector(arguments[0]).click()', c.tab)
      }
      const opener = c.open ?? c.box
      await waitFor(() => driver.executeScript('return !!document.querySelector(arguments[0])', opener), { timeout: 20000, what: `${opener} on ${c.path}` })
      // The window's own size (the frame around the page takes a little of it).
      await waitFor(async () => (await driver.executeScript('return window.innerWidth')) <= size.width, { what: 'the window at its size' })
      if (c.open) await driver.executeScript('const b = document.querySelector(arguments[0]); b.focus(); b.click()', c.open)
      let seen = null
      await waitFor(async () => (seen = await measure(driver, c.box)) !== null, { timeout: 10000, what: `${c.box} to open` })
      // Layout and focus settle within a frame or two after the box appears.
      await waitFor(async () => (seen = await measure(driver, c.box)).focusInside && seen.onTop, { timeout: 5000, what: `${c.name} focused and on top` }).catch(() => {})
      await app.screenshot(`dialog-${c.name}-${size.width}x${size.height}`)
      assert.ok(seen.modal && seen.named, `${c.name} is a named modal dialog`)
      assert.ok(seen.onTop, `${c.name}: the element at its centre belongs to it`)
      assert.ok(seen.focusInside, `${c.name}: focus is inside`)
      const { rect, window: win } = seen
      assert.ok(rect.left >= 0 && rect.top >= 0 && rect.right <= win.width && rect.bottom <= win.height, `${c.name} lies in the window: ${JSON.stringify(seen)}`)
      await driver.switchTo().activeElement().sendKeys(Key.ESCAPE)
      await waitFor(async () => (await measure(driver, c.box)) === null, { timeout: 5000, what: `${c.name} to close on Escape` })
    })
  }
}
