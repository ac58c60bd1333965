// The clipboard tab of the sync view in the real window against the stand-in: text copied on the window's
// X display is sent to the pool on its own and shows in this device's section; an item of another device
// (registered and sending through the stand-in's REST routes) shows in its own section and its "Kopyala"
// puts it on the display's clipboard; an item is deleted; the settings survive a reload; and after
// signing out nothing copied reaches the pool.

import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { randomBytes } from 'node:crypto'
import { after, before, test } from 'node:test'
import { By } from 'selenium-webdriver'
import { openSignedIn, putOffPluginNotice, waitForCss } from './lib/frame.mjs'
import { startApp, waitFor } from './lib/harness.mjs'
import { waitForText } from './lib/page.mjs'
import { startService } from './lib/service.mjs'

const USER = 'panocu'
const PASSWORD = 'parola123'
const UI_TIMEOUT = 20000

let service

before(async () => {
  service = await startService()
  await service.control('POST', '/__control/users', { username: USER, password: PASSWORD, email: 'pano@zemlor.test', verifiedEmail: true })
})

after(async () => {
  await service?.stop()
})

const click = (driver, css) => driver.executeScript('document.querySelector(arguments[0]).click()', css)
// The section of the device named `name`, as an element; null while it is not shown.
const sectionOf = (driver, name) =>
  driver.executeScript(
    `return [...document.querySelectorAll('[data-test="clip-device"]')].find((s) => s.querySelector('[data-test="clip-device-name"]')?.textContent.trim() === arguments[0]) ?? null`,
    name,
  )
const sectionText = (driver, name, css) =>
  driver.executeScript(
    `const s = [...document.querySelectorAll('[data-test="clip-device"]')].find((s) => s.querySelector('[data-test="clip-device-name"]')?.textContent.trim() === arguments[0])
     const e = s?.querySelector(arguments[1]); return e ? e.textContent.replace(/\\s+/g, " ").trim() : null`,
    name,
    css,
  )

async function waitSectionText(driver, name, css, expected) {
  let seen = null
  await waitFor(
    async () => {
      seen = await sectionText(driver, name, css)
      return typeof expected === 'string' ? seen === expected : expected.test(seen ?? '')
    },
    { timeout: UI_TIMEOUT, what: `${css} of ${name} to read ${expected} (last seen: ${JSON.stringify(seen)})` },
  )
}

// The clipboard of the X display the window runs on (xvfb-run's).
const readClipboard = () => {
  try {
    return execFileSync('timeout', ['5', 'xclip', '-selection', 'clipboard', '-o'], { stdio: ['ignore', 'pipe', 'ignore'] }).toString()
  } catch {
    return null // nobody owns the clipboard
  }
}
// Puts a text on it. xclip returns once its background child is forked, before that child owns the
// selection: wait until the display serves the text, so that what reads it next gets this one.
async function copyOnDisplay(text) {
  execFileSync('xclip', ['-selection', 'clipboard', '-i'], { input: text, stdio: ['pipe', 'ignore', 'ignore'] })
  await waitFor(() => readClipboard() === text, { timeout: 10000, what: `the display to serve ${JSON.stringify(text)}` })
}

async function api(method, route, token, body, headers = {}) {
  const response = await fetch(service.origin + route, {
    method,
    headers: { ...(token ? { authorization: `Bearer ${token}` } : {}), ...(body === undefined ? {} : { 'content-type': 'application/json' }), ...headers },
    body: body === undefined ? undefined : JSON.stringify(body),
  })
  const text = await response.text()
  assert.ok(response.ok, `${method} ${route}: ${response.status} ${text}`)
  return text ? JSON.parse(text) : null
}
const pool = (token) => api('GET', '/api/sync/clipboard?limit=50', token)
const isEcho = (line) => line.endsWith('pano: alınan öğe geri gönderilmedi')
const isKeptSignedOut = (line) => line.endsWith('pano: oturum kapalı, kopyalanan gönderilmedi')
const poolPosts = async () => (await service.requests()).filter((r) => r.method === 'POST' && r.path === '/api/sync/clipboard')

test('the clipboard tab sends, shows, copies and deletes pool items, keeps its settings, and stops sending at sign-out', async () => {
  // Another device of the same account, sending through the service's own routes.
  const other = await api('POST', '/api/auth/login', null, { username: USER, password: PASSWORD })
  const laptop = await api('POST', '/api/sync/devices', other.token, { name: 'Dizüstü', platform: 'linux', fingerprint: randomBytes(32).toString('hex') })
  const asLaptop = { 'x-sync-device': String(laptop.device.id), 'x-sync-key': laptop.deviceKey }

  // The program's log records are printed: the watcher's word that it kept a taken item is waited for.
  const app = await startApp({ env: { ZEMLOR_API_ORIGIN: service.origin, G_MESSAGES_DEBUG: 'all' } })
  try {
    const { driver } = app
    await openSignedIn(app, USER, PASSWORD)
    await driver.get('zemlor://localhost/storage/sync?tab=clipboard')
    await putOffPluginNotice(app)

    // Set the device up; the view then opens on its clipboard tab.
    await waitForCss(driver, '[data-test="setup-name"]', 'the naming screen of the set-up dialog')
    const name = await driver.findElement(By.css('[data-test="setup-name"]'))
    await name.clear()
    await name.sendKeys('Masaüstü')
    await click(driver, '[data-test="setup-save"]')
    await waitForText(driver, '[data-test="flash"]', 'Cihaz kaydedildi')
    await waitForCss(driver, '[data-test="clipboard-tab"]', 'the clipboard tab')
    await waitFor(async () => (await sectionOf(driver, 'Masaüstü')) !== null, { timeout: UI_TIMEOUT, what: 'this device’s section' })
    assert.equal(await sectionText(driver, 'Masaüstü', '.sync-tag'), 'bu')
    const deviceId = (await app.invoke('sync_config')).value.deviceId
    assert.equal(typeof deviceId, 'number')

    // Texts and auto-send on, from the options and the bar.
    await click(driver, '[data-test="clip-gear"]')
    await waitForCss(driver, '[data-test="clip-options"]', 'the options')
    await click(driver, '[data-test="clip-send-text"]')
    await waitForText(driver, '[data-test="flash"]', 'Pano ayarı kaydedildi')
    await click(driver, '[data-test="clip-auto-send"]')
    await waitFor(async () => (await app.invoke('clip_settings')).value.autoSend === true, { timeout: UI_TIMEOUT, what: 'auto-send stored' })

    // The window's own pushes arrive over the hub: it must be connected before anything is sent.
    await waitFor(async () => (await service.control('GET', '/__control/hub')).some((c) => c.user?.username === USER), {
      timeout: UI_TIMEOUT,
      what: 'the window’s hub connection',
    })

    // Copied on the display: sent on its own, shown in this device's section.
    await copyOnDisplay('masaüstünden kopya')
    await waitFor(async () => (await pool(other.token)).some((i) => i.text === 'masaüstünden kopya' && i.deviceId === deviceId), {
      timeout: UI_TIMEOUT,
      what: 'the copied text in the pool',
    })
    await waitSectionText(driver, 'Masaüstü', '[data-test="clip-count"]', '1 öğe')
    await waitSectionText(driver, 'Masaüstü', '[data-test="clip-last"]', /^masaüstünden kopya · /)

    // The other device sends a text: pushed to the window, shown in its own section.
    const sent = await api('POST', '/api/sync/clipboard', other.token, { kind: 'text', text: 'dizüstünden gelen' }, asLaptop)
    await waitSectionText(driver, 'Dizüstü', '[data-test="clip-count"]', '1 öğe')
    await waitSectionText(driver, 'Dizüstü', '[data-test="clip-last"]', /^dizüstünden gelen · /)
    // Its section lists it; "Kopyala" puts it on the display's clipboard.
    await driver.executeScript('arguments[0].querySelector(\'[data-test="clip-head"]\').click()', await sectionOf(driver, 'Dizüstü'))
    await waitSectionText(driver, 'Dizüstü', '[data-test="clip-item-body"]', 'dizüstünden gelen')
    const echoes = app.output.filter(isEcho).length
    await driver.executeScript('arguments[0].querySelector(\'[data-test="clip-use"]\').click()', await sectionOf(driver, 'Dizüstü'))
    await waitForText(driver, '[data-test="flash"]', 'Metin panoya kopyalandı')
    await waitFor(() => readClipboard() === 'dizüstünden gelen', { timeout: UI_TIMEOUT, what: 'the copied item on the display’s clipboard' })
    await app.screenshot('clipboard-tab')
    // What was taken from the pool is not sent back to it: the watcher's tick that reads it from the
    // clipboard says so where it would otherwise have sent it.
    await waitFor(() => app.output.filter(isEcho).length > echoes, { timeout: UI_TIMEOUT, what: 'the watcher to keep the taken item' })
    assert.equal((await pool(other.token)).length, 2)

    // Deleting the other device's item: gone from its section and from the pool.
    await driver.executeScript('arguments[0].querySelector(\'[data-test="clip-delete"]\').click()', await sectionOf(driver, 'Dizüstü'))
    await waitSectionText(driver, 'Dizüstü', '[data-test="clip-count"]', '0 öğe')
    await waitSectionText(driver, 'Dizüstü', '[data-test="clip-list-empty"]', 'Öğe yok')
    const left = await pool(other.token)
    assert.deepEqual(
      left.map((i) => i.text),
      ['masaüstünden kopya'],
    )
    assert.ok(!left.some((i) => i.id === sent.id))

    // A smaller size limit and auto-receive from the laptop, then a reload: the tab shows them again.
    await typeIntoSize(driver, '7')
    await waitForText(driver, '[data-test="flash"]', 'En fazla 7 MB')
    await driver.executeScript('arguments[0].querySelector(\'[data-test="clip-receive"]\').click()', await sectionOf(driver, 'Dizüstü'))
    await waitForText(driver, '[data-test="flash"]', 'Dizüstü cihazından oto al açık')
    await driver.navigate().refresh()
    await waitForCss(driver, '[data-test="clipboard-tab"]', 'the clipboard tab after the reload')
    await waitFor(async () => (await sectionOf(driver, 'Dizüstü')) !== null, { timeout: UI_TIMEOUT, what: 'the sections after the reload' })
    const checked = (css) => driver.executeScript('return document.querySelector(arguments[0]).checked', css)
    await waitFor(async () => await checked('[data-test="clip-auto-send"]'), { timeout: UI_TIMEOUT, what: 'auto-send shown on after the reload' })
    assert.equal(
      await driver.executeScript('return arguments[0].querySelector(\'[data-test="clip-receive"]\').checked', await sectionOf(driver, 'Dizüstü')),
      true,
    )
    await click(driver, '[data-test="clip-gear"]')
    await waitForCss(driver, '[data-test="clip-size"]', 'the size field')
    assert.equal(await driver.executeScript('return document.querySelector(\'[data-test="clip-size"]\').value'), '7')
    assert.equal(await checked('[data-test="clip-send-text"]'), true)
    assert.deepEqual((await app.invoke('clip_settings')).value, {
      autoSend: true,
      autoReceiveFrom: [laptop.device.id],
      maxMb: 7,
      sendText: true,
      sendImage: false,
      sendFile: false,
    })
    // Still sending after the reload (the page starts the watcher again; it runs once per process).
    await copyOnDisplay('yeniden yüklendikten sonra')
    await waitSectionText(driver, 'Masaüstü', '[data-test="clip-last"]', /^yeniden yüklendikten sonra · /)

    // Signing out: a copy made afterwards reaches nobody's pool.
    await driver.findElement(By.css('.sign-out')).click()
    await waitForCss(driver, '.top-login', 'the signed-out frame')
    const before = (await poolPosts()).length
    const count = (await pool(other.token)).length
    const kept = app.output.filter(isKeptSignedOut).length
    await copyOnDisplay('çıkıştan sonra')
    // The watcher's tick that would have sent the copy says it did not, and nothing reached the pool.
    await waitFor(() => app.output.filter(isKeptSignedOut).length > kept, { timeout: UI_TIMEOUT, what: 'the watcher to keep the copy made after signing out' })
    assert.equal((await poolPosts()).length, before, 'a request reached the pool after signing out')
    assert.equal((await pool(other.token)).length, count)
  } finally {
    await app.stop()
  }
})

async function typeIntoSize(driver, value) {
  const field = await driver.findElement(By.css('[data-test="clip-size"]'))
  await field.clear()
  await field.sendKeys(value, '\uE007') // Enter
}
