// Notes in the real window against the stand-in: the note cipher runs on WebKitGTK's own Web Crypto
// (bodies enciphered here by Node are opened in the window, and a body enciphered in the window is read
// back here), then a note is created enciphered, gets an image, is reopened with its password and exported through the
// save dialog, which the program's test seam answers (ZEMLOR_TEST_DIALOG_ANSWERS, with --automation).

import assert from 'node:assert/strict'
import { webcrypto } from 'node:crypto'
import { readFileSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { after, before, test } from 'node:test'
import { By, until } from 'selenium-webdriver'
import { makeProfile, startApp, waitFor } from './lib/harness.mjs'
import { startService } from './lib/service.mjs'

const USER = 'notyazari'
const PASSWORD = 'parola123'
const UI_TIMEOUT = 20000
const MARKER = '[ENC:v1]'

let service
let token

before(async () => {
  service = await startService()
  await service.control('POST', '/__control/users', { username: USER, password: PASSWORD, email: 'not@zemlor.test', verifiedEmail: true })
  const login = await fetch(`${service.origin}/api/auth/login`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ username: USER, password: PASSWORD }),
  })
  token = (await login.json()).token
  assert.equal(typeof token, 'string', 'sign-in at the stand-in')
})

after(async () => {
  await service?.stop()
})

async function key(password, salt, use) {
  const material = await webcrypto.subtle.importKey('raw', new TextEncoder().encode(password), 'PBKDF2', false, ['deriveKey'])
  return webcrypto.subtle.deriveKey({ name: 'PBKDF2', hash: 'SHA-256', salt, iterations: 100_000 }, material, { name: 'AES-GCM', length: 256 }, false, [use])
}

// The stored form, written independently of the UI's code.
async function encipher(text, password) {
  const salt = webcrypto.getRandomValues(new Uint8Array(16))
  const iv = webcrypto.getRandomValues(new Uint8Array(12))
  const sealed = new Uint8Array(await webcrypto.subtle.encrypt({ name: 'AES-GCM', iv }, await key(password, salt, 'encrypt'), new TextEncoder().encode(text)))
  return MARKER + Buffer.concat([salt, iv, sealed]).toString('base64')
}

async function decipher(body, password) {
  assert.ok(body.startsWith(MARKER), `an enciphered body: ${body.slice(0, 20)}`)
  const bytes = Buffer.from(body.slice(MARKER.length), 'base64')
  const plain = await webcrypto.subtle.decrypt({ name: 'AES-GCM', iv: bytes.subarray(16, 28) }, await key(password, bytes.subarray(0, 16), 'decrypt'), bytes.subarray(28))
  return new TextDecoder().decode(plain)
}

async function createNote(fields) {
  const answer = await fetch(`${service.origin}/api/notes`, {
    method: 'POST',
    headers: { 'content-type': 'application/json', authorization: `Bearer ${token}` },
    body: JSON.stringify({ color: '#6c5ce7', ...fields }),
  })
  assert.equal(answer.status, 201)
  return answer.json()
}

const stored = () => service.control('GET', `/__control/notes/${USER}`)
const find = (driver, css) => driver.wait(until.elementLocated(By.css(css)), UI_TIMEOUT, `waiting for ${css}`)
const textOf = (driver, css) => driver.executeScript('const e = document.querySelector(arguments[0]); return e ? e.textContent : null', css)

async function putOffPluginNotice(app) {
  const check = await app.invoke('sysdeps_check')
  if (!check.ok || check.value.ok) return
  const later = await find(app.driver, '[data-test="sysdeps-notice"] [data-test="later"]')
  await later.click()
  await app.driver.wait(until.stalenessOf(later), UI_TIMEOUT)
}

async function signIn(driver) {
  await (await find(driver, '.top-login')).click()
  await find(driver, 'form.auth-form')
  for (const [name, value] of [['username', USER], ['password', PASSWORD]]) {
    const input = await driver.findElement(By.css(`input[name="${name}"]`))
    await input.clear()
    await input.sendKeys(value)
  }
  await driver.findElement(By.css('button[type="submit"]')).click()
  await find(driver, '.top-username')
}

// Opens the card with this title, gives the password, and answers the viewer's lines as text.
async function openWithPassword(driver, title, password) {
  // By the text the page holds: WebDriver's visible text of a clipped title may differ.
  const card = await driver.executeScript(
    `return [...document.querySelectorAll('[data-test="card"]')].find((c) => c.querySelector('.note-card-title').textContent === arguments[0]) ?? null`,
    title,
  )
  assert.ok(card, `a card titled ${title}`)
  await card.click()
  const field = await find(driver, '[data-test="prompt-password"]')
  await field.sendKeys(password)
  await driver.findElement(By.css('[data-test="prompt-open"]')).click()
}

const viewerText = (driver) =>
  driver.executeScript(`return [...document.querySelectorAll('[data-test="viewer-text"] > *')].map((e) => e.textContent).join('\\n')`)

async function closeDialogs(driver) {
  await driver.executeScript(`for (const o of document.querySelectorAll('.ov')) o.dispatchEvent(new MouseEvent('click', { bubbles: true }))`)
  await driver.wait(async () => (await driver.findElements(By.css('.ov'))).length === 0, UI_TIMEOUT, 'dialogs closed')
}

test('the cipher round-trips inside the window, and a note is created enciphered, reopened and exported', async () => {
  const vectors = [
    { title: 'Boş', text: '' },
    { title: 'Türkçe', text: 'Şifre: ğüşıöç İĞÜŞÖÇ — 日本語 🎉' },
    // Large enough that the page's Base64 runs in several chunks.
    { title: 'Uzun', text: Array.from({ length: 3000 }, (_, i) => `satır ${i} ğüşıöç ${'x'.repeat(30)}`).join('\n') },
  ]
  for (const v of vectors) await createNote({ title: v.title, content: await encipher(v.text, 'doğru parola') })

  // The shell writes only below the user's folders: the exports go to the profile's home.
  const profile = makeProfile()
  const noteFile = path.join(profile.home, 'not.md')
  const allFile = path.join(profile.home, 'notlar.json')
  const app = await startApp({ profile, env: { ZEMLOR_API_ORIGIN: service.origin, ZEMLOR_TEST_DIALOG_ANSWERS: JSON.stringify([noteFile, allFile]) } })
  try {
    const { driver } = app
    await driver.get('zemlor://localhost/home')
    await putOffPluginNotice(app)
    await signIn(driver)
    assert.equal(await driver.executeScript('return window.isSecureContext && !!crypto.subtle'), true, 'Web Crypto in the window')
    await driver.get('zemlor://localhost/storage/notes')
    await putOffPluginNotice(app)
    await driver.wait(async () => (await driver.findElements(By.css('[data-test="card"]'))).length === 3, UI_TIMEOUT, 'three cards')

    // Bodies enciphered by Node open in the window; a wrong password is refused.
    await openWithPassword(driver, 'Türkçe', 'yanlış')
    await driver.wait(async () => (await textOf(driver, '[data-test="flash"]')) === 'Yanlış şifre', UI_TIMEOUT, 'the wrong-password flash')
    await closeDialogs(driver)
    for (const v of vectors) {
      await openWithPassword(driver, v.title, 'doğru parola')
      await find(driver, '[data-test="viewer"]')
      assert.equal(await viewerText(driver), v.text, `${v.title} deciphered in the window`)
      await closeDialogs(driver)
    }

    // A note written and enciphered in the window.
    await (await find(driver, '[data-test="new-note"]')).click()
    await (await find(driver, '[data-test="edit-title"]')).sendKeys('Kasa')
    const content = await driver.findElement(By.css('[data-test="edit-content"]'))
    await content.sendKeys('Şifre ğüş')
    await driver.findElement(By.css('[data-test="checklist"]')).click()
    await content.sendKeys('anahtar')
    await driver.findElement(By.css('[data-test="edit-password"]')).sendKeys('kasa-123')
    await driver.findElement(By.css('[data-test="save"]')).click()
    await find(driver, '[data-test="locked"]')
    assert.equal(await textOf(driver, '[data-test="flash"]'), 'Oluşturuldu — şimdi resim/hatırlatıcı ekleyebilirsin')
    const kasa = (await stored()).notes.find((n) => n.title === 'Kasa')
    assert.equal(await decipher(kasa.content, 'kasa-123'), 'Şifre ğüş\n- [ ] anahtar')
    await closeDialogs(driver)

    await openWithPassword(driver, 'Kasa', 'kasa-123')
    await find(driver, '[data-test="viewer"]')
    assert.equal(await textOf(driver, '[data-test="check"]'), ' anahtar')
    await app.screenshot('notes-viewer')
    await driver.findElement(By.css('[data-test="export-one"]')).click()
    let flash = null
    await driver.wait(async () => (flash = await textOf(driver, '[data-test="flash"]')) === 'İndirildi', UI_TIMEOUT, 'the export flash').catch((e) => {
      throw new Error(`${e.message}; the flash read ${flash}`)
    })
    assert.equal(readFileSync(noteFile, 'utf8'), '# Kasa\n\n*(şifreli içerik)*')
    await closeDialogs(driver)

    // An image added to the note goes up as a form through the shell and shows from the service's bytes.
    const png = path.join(profile.home, 'nokta.png')
    writeFileSync(png, Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64'))
    const kasaCard = await driver.executeScript(`return [...document.querySelectorAll('[data-test="card"]')].find((c) => c.querySelector('.note-card-title').textContent === 'Kasa')`)
    await (await kasaCard.findElement(By.css('[data-test="edit"]'))).click()
    await find(driver, '[data-test="locked"]')
    const picker = await driver.findElement(By.css('[data-test="image-input"]'))
    await driver.executeScript('arguments[0].hidden = false', picker)
    await picker.sendKeys(png)
    await driver.wait(async () => (await textOf(driver, '[data-test="flash"]')) === 'Resim eklendi', UI_TIMEOUT, 'the image flash')
    const image = await find(driver, '[data-test="edit-image"] img')
    await driver.wait(async () => (await driver.executeScript('return arguments[0].complete && arguments[0].naturalWidth', image)) === 1, UI_TIMEOUT, 'the image shown')
    assert.deepEqual((await stored()).images.map((i) => [i.fileName, i.contentType, i.size]), [['nokta.png', 'image/png', 70]])
    await closeDialogs(driver)

    await driver.findElement(By.css('[data-test="export-all"]')).click()
    const all = await waitFor(() => {
      try {
        return JSON.parse(readFileSync(allFile, 'utf8'))
      } catch {
        return null
      }
    }, { timeout: UI_TIMEOUT, what: 'the JSON export' })
    assert.equal(all.noteCount, 4)
    assert.equal(all.notes.find((n) => n.title === 'Kasa').content, kasa.content)
    await app.screenshot('notes-list')
  } finally {
    await app.stop()
  }
})
