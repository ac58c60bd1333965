// The window speaks Turkish whatever language the machine is set to: the page's default locale (dates
// and numbers written without a locale of their own) and the date fields' order of day, month and year.
// The date field is checked by typing, as a user would: its parts take digits in the order they are
// shown, so 16, 12, 2026 fill "16.12.2026" only when the day comes first.

import assert from 'node:assert/strict'
import { after, before, test } from 'node:test'
import { Key } from 'selenium-webdriver'
import { openSignedIn } from './lib/frame.mjs'
import { startApp, waitFor } from './lib/harness.mjs'
import { startService } from './lib/service.mjs'
import { openTileMenu } from './lib/page.mjs'

const USER = 'dilci'
const PASSWORD = 'parola123'
const FILE = 'tarihli.txt'

let service
let app

before(async () => {
  service = await startService()
  await service.control('POST', '/__control/users', { username: USER, password: PASSWORD, email: 'dil@zemlor.test', verifiedEmail: true })
  await service.control('POST', '/__control/storage/files', { username: USER, name: FILE, size: 64 })
  app = await startApp({ env: { ZEMLOR_API_ORIGIN: service.origin } })
  await openSignedIn(app, USER, PASSWORD)
})

after(async () => {
  await app?.stop()
  await service?.stop()
})

test('the page’s language and default locale are Turkish', async () => {
  const seen = await app.driver.executeScript(`return {
    language: navigator.language,
    locale: Intl.DateTimeFormat().resolvedOptions().locale,
    date: new Date(2026, 11, 16).toLocaleDateString(),
    number: (1234.5).toLocaleString(),
    upper: 'yeni'.toLocaleUpperCase(),
  }`)
  assert.deepEqual(seen, { language: 'tr-TR', locale: 'tr-TR', date: '16.12.2026', number: '1.234,5', upper: 'YENİ' })
})

test('the sharing link’s date field takes the day first', async () => {
  const { driver } = app
  await driver.get('zemlor://localhost/storage/files')
  await openTileMenu(driver, FILE)
  await waitFor(
    () => driver.executeScript('const e = [...document.querySelectorAll("li.ctx-item")].find((e) => e.textContent.trim() === "Link Paylaş"); e?.click(); return !!e'),
    { timeout: 20000, what: 'the menu entry Link Paylaş' },
  )
  await waitFor(() => driver.executeScript('const e = document.querySelector(\'[data-test="link-expiry"]\'); e?.focus(); return document.activeElement === e'), {
    what: 'the expiry field focused',
  })
  // Keystrokes as the keyboard sends them (WebDriver's element typing would set the value directly), the
  // right arrow moving on to the next part.
  const right = Key.ARROW_RIGHT
  await driver.actions().sendKeys('16', right, '12', right, '2026', right, '14', right, '30').perform()
  await waitFor(async () => (await driver.executeScript('return document.querySelector(\'[data-test="link-expiry"]\').value')) === '2026-12-16T14:30', {
    timeout: 5000,
    what: 'the expiry 2026-12-16T14:30 from the keys 16 12 2026 14 30',
  }).catch(async (e) => {
    await app.screenshot('language-link-expiry')
    throw e
  })
})
