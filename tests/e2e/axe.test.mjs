// axe-core in the real window: the pages and the dialogs a user opens have no serious or critical
// accessibility finding (an unnamed field, text too faint on its background...), at 1280×800.

import assert from 'node:assert/strict'
import { after, before, test } from 'node:test'
import { seriousFindings } from './lib/axe.mjs'
import { openSignedIn } from './lib/frame.mjs'
import { startApp, waitFor } from './lib/harness.mjs'
import { routeTo } from './lib/page.mjs'
import { startService } from './lib/service.mjs'

const USER = 'erisilebilir'
const PASSWORD = 'parola123'

const PAGES = [
  { route: '/storage/notes', ready: '[data-test="new-note"]' },
  { route: '/storage/notes', ready: '[data-test="edit-dialog"]', open: '[data-test="new-note"]' },
  { route: '/community/feed', ready: '[data-test="upload-open"]' },
  { route: '/community/apps', ready: '[data-test="new-app"]' },
  { route: '/community/feed', ready: '.ov', open: '[data-test="upload-open"]' },
  { route: '/community/apps', ready: '.ov', open: '[data-test="new-app"]' },
  { route: '/gamemanager', ready: '[data-test="gm-new"]' },
  { route: '/gamemanager', ready: '.ov', open: '[data-test="gm-new"]' },
  { route: '/storage/files', ready: '[data-test="listing"]' },
  { route: '/storage/shared', ready: '[data-test="listing"]' },
  { route: '/server/mail', ready: '[data-test="add-account"]' },
  { route: '/home', ready: '.home-tile' },
]

let service
let app

before(async () => {
  service = await startService()
  await service.control('POST', '/__control/users', { username: USER, password: PASSWORD, email: 'eris@zemlor.test', verifiedEmail: true })
  app = await startApp({ env: { ZEMLOR_API_ORIGIN: service.origin } })
  await openSignedIn(app, USER, PASSWORD)
})

after(async () => {
  await app?.stop()
  await service?.stop()
})

test('the pages and dialogs have no serious or critical axe finding', async () => {
  const { driver } = app
  const findings = []
  for (const page of PAGES) {
    if ((await driver.executeScript('return location.pathname')) !== page.route) await routeTo(driver, page.route)
    if (page.open) await waitFor(() => driver.executeScript('const b = document.querySelector(arguments[0]); if (b) b.click(); return !!b', page.open), { what: page.open })
    await waitFor(() => driver.executeScript('return !!document.querySelector(arguments[0])', page.ready), { timeout: 20000, what: `${page.route} ${page.ready}` })
    for (const f of await seriousFindings(driver)) findings.push(`${page.route} ${page.open ? '(dialog)' : ''}: ${f}`)
    await driver.executeScript('document.activeElement?.blur(); document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }))')
  }
  assert.deepEqual(findings, [])
})
