// Places that opened only by a click, in the real window: Tab reaches each (it is in the Tab order and
// named), and Enter or Space opens it, as a button does: a note's card, a community script's and app's
// card, a game manager project, a notification, a mail message, and the public sharing drop area, which
// is a button that opens the file chooser.

import assert from 'node:assert/strict'
import { after, before, test } from 'node:test'
import { Key } from 'selenium-webdriver'
import { openSignedIn, waitForCss } from './lib/frame.mjs'
import { startApp, waitFor } from './lib/harness.mjs'
import { routeTo } from './lib/page.mjs'
import { startService } from './lib/service.mjs'

const USER = 'klavyeci'
const PASSWORD = 'parola123'

let service
let app
let token

before(async () => {
  service = await startService()
  await service.control('POST', '/__control/users', { username: USER, password: PASSWORD, email: 'klavye@zemlor.test', verifiedEmail: true })
  token = (await service.signInAs(USER, PASSWORD)).token
  await service.api(token, 'POST', '/storage/folders', { name: 'Klavye klasörü', parentId: null })
  await service.api(token, 'POST', '/notes', { title: 'Klavye notu', content: 'içerik', color: '#2DD4BF' })
  await service.api(token, 'POST', '/gamemanager/projects', { name: 'Klavye oyunu', description: '', domain: '' })
  await service.control('POST', '/__control/community/scripts', { username: USER, title: 'Klavye betiği', description: 'x', category: 'tool', fileName: 'a.sh', base64: Buffer.from('echo').toString('base64') })
  await service.control('POST', '/__control/mail/servers', { host: 'imap.klavye.test', username: 'klavyeci', password: 'posta', email: 'klavyeci@klavye.test' })
  await service.control('POST', '/__control/mail/messages', { email: 'klavyeci@klavye.test', from: { name: 'Ali', email: 'ali@example.test' }, subject: 'Klavye maili', textBody: 'Merhaba' })
  app = await startApp({ env: { ZEMLOR_API_ORIGIN: service.origin } })
  await openSignedIn(app, USER, PASSWORD)
})

after(async () => {
  await app?.stop()
  await service?.stop()
})

const shown = (css) => app.driver.executeScript('return [...document.querySelectorAll(arguments[0])].some((e) => e.getClientRects().length > 0)', css)

// Whether Tab reaches the first element of `css`, and its role and name.
const tabStop = (css) =>
  app.driver.executeScript(
    `const e = document.querySelector(arguments[0])
     return e && { reachable: e.tabIndex >= 0 && !e.disabled, role: e.getAttribute('role') || e.tagName.toLowerCase(), name: (e.getAttribute('aria-label') || e.textContent).trim() }`,
    css,
  )

async function closeOverlays() {
  for (let i = 0; i < 3 && (await shown('.ov')); i++) await app.driver.actions().sendKeys(Key.ESCAPE).perform()
}

const CASES = [
  { name: 'a note card', route: '/storage/notes', target: '[data-test="card"]', opened: '[data-test="viewer"]', key: Key.ENTER },
  { name: 'a community script card', route: '/community/feed', target: '[data-test="script-card"]', opened: '[data-test="script-detail"]', key: Key.SPACE },
  { name: 'a game manager project', route: '/gamemanager', target: '[data-test="gm-project"]', opened: '[data-test="gm-project-name"]', key: Key.ENTER },
]

test('cards and rows open from the keyboard: Tab reaches them, Enter or Space opens them', async () => {
  for (const c of CASES) {
    await closeOverlays()
    if ((await app.driver.executeScript('return location.pathname')) !== c.route) await routeTo(app.driver, c.route)
    await waitForCss(app.driver, c.target, `${c.name} shown`)
    const stop = await tabStop(c.target)
    assert.ok(stop.reachable, `${c.name}: Tab reaches it`)
    assert.equal(stop.role, 'button', `${c.name}: named a button`)
    assert.ok(stop.name, `${c.name}: has a name`)
    await app.driver.executeScript('document.querySelector(arguments[0]).focus()', c.target)
    await app.driver.actions().sendKeys(c.key).perform()
    await waitFor(() => shown(c.opened), { timeout: 10000, what: `${c.name} opened by its key` })
  }
  await closeOverlays()
})

test('a mail message opens from the keyboard', async () => {
  await routeTo(app.driver, '/server/mail')
  await (await waitForCss(app.driver, '[data-test="add-account"]')).click()
  for (const [name, value] of [['host', 'imap.klavye.test'], ['username', 'klavyeci'], ['password', 'posta']]) {
    const input = await waitForCss(app.driver, `input[name="${name}"]`)
    await input.clear()
    await input.sendKeys(value)
  }
  await (await app.driver.findElement({ css: '[data-test="connect"]' })).click()
  await waitForCss(app.driver, '[data-test="message-row"]', 'the message list')
  assert.ok((await tabStop('[data-test="message-row"]')).reachable, 'Tab reaches the message')
  await app.driver.executeScript('document.querySelector(\'[data-test="message-row"]\').focus()')
  await app.driver.actions().sendKeys(Key.ENTER).perform()
  await waitFor(async () => (await app.driver.executeScript('return document.querySelector(".mail-detail-subject")?.textContent')) === 'Klavye maili', { what: 'the message opened by Enter' })
})

test('the public sharing drop area is a button Tab reaches', async () => {
  await routeTo(app.driver, '/sharing/files')
  await waitForCss(app.driver, '[data-test="dropzone"]', 'the drop area')
  const stop = await tabStop('[data-test="dropzone"]')
  assert.ok(stop.reachable, 'Tab reaches the drop area')
  assert.equal(stop.role, 'button', 'the drop area is a button')
})

test('the file manager’s folder tree moves with the arrow keys and opens a folder with Enter', async () => {
  await routeTo(app.driver, '/storage/files')
  const root = '[data-test="folder-tree"] .tree-row'
  await waitFor(() => app.driver.executeScript('return [...document.querySelectorAll(arguments[0])].some((r) => r.textContent.includes("Klavye klasörü"))', root), { timeout: 20000, what: 'the folder in the tree' })
  await app.driver.executeScript('document.querySelector(arguments[0]).focus()', root)
  await app.driver.actions().sendKeys(Key.ARROW_DOWN).perform()
  assert.equal(await app.driver.executeScript('return document.activeElement.getAttribute("aria-label")'), 'Klavye klasörü', 'Down goes to the folder')
  await app.driver.actions().sendKeys(Key.ENTER).perform()
  await waitFor(async () => (await app.driver.executeScript('return [...document.querySelectorAll(".crumb")].map((c) => c.textContent.trim())')).includes('Klavye klasörü'), { what: 'the folder opened by Enter' })
})
