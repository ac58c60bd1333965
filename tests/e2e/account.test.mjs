// Account and social in the real window against the stand-in: two accounts chat (the other one acts
// through the service here; its message, typing signal and file reach the window through the hub, the
// file downloads through the download manager under a plain base name), the profile is edited and gets
// an avatar, and two-factor sign-in is set up from the QR code (read back from the window's pixels) and
// then used to sign in.

import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { existsSync, readFileSync } from 'node:fs'
import path from 'node:path'
import { after, before, test } from 'node:test'
import { By } from 'selenium-webdriver'
import { openSignedIn, waitForCss } from './lib/frame.mjs'
import { texts, trimmedTextOf } from './lib/page.mjs'
import { startApp, waitFor } from './lib/harness.mjs'
import { startService } from './lib/service.mjs'
import { freshCode } from './lib/totp.mjs'

const ME = 'sohbetci'
const FRIEND = 'arkadas'
const PASSWORD = 'parola123'
const UI_TIMEOUT = 20000

let service
let friendToken
let meId
let friendId

async function api(method, apiPath, { token, body, form } = {}) {
  const headers = { authorization: `Bearer ${token}` }
  if (body !== undefined) headers['content-type'] = 'application/json'
  const answer = await fetch(`${service.origin}/api${apiPath}`, { method, headers, body: form ?? (body === undefined ? undefined : JSON.stringify(body)) })
  const text = await answer.text()
  return { status: answer.status, body: text ? JSON.parse(text) : undefined }
}

async function tokenOf(username) {
  const login = await api('POST', '/auth/login', { body: { username, password: PASSWORD } })
  assert.equal(typeof login.body?.token, 'string', `sign-in of ${username}: ${JSON.stringify(login.body)}`)
  return login.body.token
}

before(async () => {
  // A loaded machine may need longer than the default to start the stand-in.
  service = await startService({ timeout: 60000 })
  meId = (await service.control('POST', '/__control/users', { username: ME, password: PASSWORD, email: 'sohbet@zemlor.test', verifiedEmail: true })).id
  friendId = (await service.control('POST', '/__control/users', { username: FRIEND, password: PASSWORD, email: 'arkadas@zemlor.test', verifiedEmail: true })).id
  friendToken = await tokenOf(FRIEND)
  const mine = await tokenOf(ME)
  const request = await api('POST', '/friends/requests', { token: friendToken, body: { userId: meId } })
  assert.equal((await api('POST', `/friends/requests/${request.body.requestId}/accept`, { token: mine })).status, 200)
})

after(async () => {
  await service?.stop()
})


// Puts bytes into a hidden file input as a chosen file, as the file chooser would.
async function chooseFile(driver, css, name, type, bytes) {
  await driver.executeScript(
    `const input = document.querySelector(arguments[0]);
     const bytes = Uint8Array.from(atob(arguments[3]), (c) => c.charCodeAt(0));
     const list = new DataTransfer();
     list.items.add(new File([bytes], arguments[1], { type: arguments[2] }));
     input.files = list.files;
     input.dispatchEvent(new Event('change', { bubbles: true }));`,
    css,
    name,
    type,
    Buffer.from(bytes).toString('base64'),
  )
}

// The QR symbols in a screenshot, as zbarimg reads them.
function qrTexts(file) {
  try {
    return execFileSync('zbarimg', ['--quiet', '--raw', '-Sbinary', file], { encoding: 'utf8', timeout: 30000, stdio: ['ignore', 'pipe', 'ignore'] }).split('\n').filter(Boolean)
  } catch (error) {
    throw new Error(`zbarimg found no QR code in ${file} (zbar-tools comes with scripts/setup): ${error}`)
  }
}

// A 2×2 PNG, red, drawn by ImageMagick (installed by scripts/setup).
const PNG = execFileSync('convert', ['-size', '2x2', 'xc:red', 'png:-'])

test('two accounts chat, a profile gets its avatar, and two-factor sign-in is set up and used', async () => {
  const app = await startApp({ env: { ZEMLOR_API_ORIGIN: service.origin } })
  try {
    const { driver } = app
    await openSignedIn(app, ME, PASSWORD)

    // The friends popover lists the friend; opening the row opens the chat.
    await driver.findElement(By.css('.friends-button')).click()
    await waitForCss(driver, '[data-test="friend-row"]', 'the friend row')
    await driver.findElement(By.css('[data-test="friend-row"]')).click()
    await waitForCss(driver, '[data-test="draft"]', 'the chat pane')
    assert.equal(await trimmedTextOf(driver, '[data-test="chat-name"]'), FRIEND)
    await waitFor(async () => (await service.control('GET', '/__control/hub')).some((c) => c.user?.username === ME), { timeout: UI_TIMEOUT, what: 'the window on the hub' })

    // The friend types and writes; both arrive through the hub. HTML in a message stays text.
    assert.equal((await api('POST', `/chat/typing/${meId}`, { token: friendToken })).status, 200)
    await waitFor(async () => (await trimmedTextOf(driver, '[data-test="chat-status"]')) === 'yazıyor…', { timeout: UI_TIMEOUT, what: 'the typing status' })
    await api('POST', '/chat/messages', { token: friendToken, body: { receiverId: meId, content: 'Selam <b>dostum</b>' } })
    await waitFor(async () => (await texts(driver, '[data-test="message-text"]')).includes('Selam <b>dostum</b>'), { timeout: UI_TIMEOUT, what: 'the pushed message' })
    assert.equal(await driver.executeScript('return document.querySelector(\'[data-test="messages"] b\')'), null, 'no element made from the text')

    // A file whose name reaches outside the folder lands under its plain base name.
    const content = Buffer.from('gizli olmayan içerik\n'.repeat(100))
    const form = new FormData()
    form.append('receiverId', String(meId))
    form.append('file', new Blob([content], { type: 'text/plain' }), '../../notlar.txt')
    assert.equal((await api('POST', '/chat/messages/file', { token: friendToken, form })).status, 200)
    await waitForCss(driver, '[data-test="chat-file"]', 'the pushed file message')
    await driver.findElement(By.css('[data-test="chat-file"]')).click()
    const dir = path.join((await app.invoke('path|base_dir', { dir: 'download' })).value, 'ostrel')
    await waitFor(() => existsSync(path.join(dir, 'notlar.txt')) && readFileSync(path.join(dir, 'notlar.txt')).equals(content), { timeout: UI_TIMEOUT, what: 'the downloaded chat file' })
    assert.equal(existsSync(path.join(dir, '..', '..', 'notlar.txt')), false)

    // The window answers; the friend reads it from the service.
    const draft = await driver.findElement(By.css('[data-test="draft"]'))
    await draft.sendKeys('Aldım, teşekkürler!')
    await draft.sendKeys('\uE007')
    await waitFor(async () => (await api('GET', `/chat/messages/${meId}?limit=50`, { token: friendToken })).body.messages.some((m) => m.content === 'Aldım, teşekkürler!'), { timeout: UI_TIMEOUT, what: 'the sent message at the service' })
    await waitFor(async () => (await texts(driver, '[data-test="message-text"]')).includes('Aldım, teşekkürler!'), { timeout: UI_TIMEOUT, what: 'the own message in the chat' })
    await api('POST', `/chat/read/${meId}`, { token: friendToken })
    await waitForCss(driver, '[data-test="read-mark"]', 'the read mark')
    await app.screenshot('account-chat')

    // Profile: a new bio and an avatar.
    await driver.get('zemlor://localhost/profile')
    await waitForCss(driver, '[data-test="bio"]', 'the profile form')
    // The form shows before the account is in, and is filled from it when it comes: what was typed
    // before that is replaced.
    await waitFor(() => driver.executeScript('return document.querySelector(\'[data-test="username"]\')?.value === arguments[0]', ME), {
      timeout: UI_TIMEOUT,
      what: 'the profile form filled from the account',
    })
    await driver.findElement(By.css('[data-test="bio"]')).sendKeys('Uçtan uca denenen hesap')
    await driver.findElement(By.css('[data-test="save"]')).click()
    await waitFor(async () => (await trimmedTextOf(driver, '[data-test="flash"]')) === 'Profil kaydedildi', { timeout: UI_TIMEOUT, what: 'the saved flash' })
    await chooseFile(driver, '[data-test="avatar-input"]', 'yüz.png', 'image/png', PNG)
    await waitFor(async () => (await trimmedTextOf(driver, '[data-test="flash"]')) === 'Avatar güncellendi', { timeout: UI_TIMEOUT, what: 'the avatar flash' })
    await waitFor(
      () => driver.executeScript('const i = document.querySelector(\'[data-test="avatar-image"]\'); return !!i && i.complete && i.naturalWidth === 2'),
      { timeout: UI_TIMEOUT, what: 'the avatar image loaded' },
    )
    await waitFor(() => driver.executeScript('const i = document.querySelector(".top-avatar"); return !!i && i.complete && i.naturalWidth === 2'), { timeout: UI_TIMEOUT, what: 'the top bar avatar' })
    const me = await api('GET', '/auth/me', { token: await tokenOf(ME) })
    assert.equal(me.body.bio, 'Uçtan uca denenen hesap')
    assert.notEqual(me.body.avatarFileId, null)
    await app.screenshot('account-profile')

    // Two-factor set-up: the QR code on the screen carries the key URI; the code from it switches it on.
    await driver.findElement(By.css('[data-test="tab-security"]')).click()
    await waitForCss(driver, '[data-test="tfa-start"]', 'the set-up button')
    await driver.findElement(By.css('[data-test="tfa-start"]')).click()
    await waitFor(() => driver.executeScript('const i = document.querySelector(\'[data-test="tfa-qr"]\'); return !!i && i.complete && i.naturalWidth > 0'), { timeout: UI_TIMEOUT, what: 'the QR image' })
    await driver.executeScript('document.querySelector(\'[data-test="tfa-qr"]\').scrollIntoView({ block: "center" })')
    const secret = await trimmedTextOf(driver, '[data-test="tfa-secret"]')
    const shot = await app.screenshot('account-2fa-qr')
    await app.screenshotsWritten()
    const [url] = qrTexts(shot)
    const parsed = new URL(url)
    assert.equal(parsed.protocol, 'otpauth:')
    assert.equal(parsed.searchParams.get('secret'), secret)
    assert.equal(parsed.host, 'totp')
    assert.equal(decodeURIComponent(parsed.pathname), `/Zemlor:${ME}`)

    const codeField = await driver.findElement(By.css('[data-test="tfa-code"]'))
    const code = await freshCode(secret)
    await codeField.sendKeys(`${code.slice(0, 3)} ${code.slice(3)}`)
    await driver.findElement(By.css('[data-test="tfa-verify"]')).click()
    await waitForCss(driver, '[data-test="recovery-code"]', 'the recovery codes')
    assert.equal((await texts(driver, '[data-test="recovery-code"]')).length, 8)
    assert.equal(await driver.findElement(By.css('[data-test="codes-done"]')).isEnabled(), false)
    await app.screenshot('account-2fa-codes')
    await driver.findElement(By.css('[data-test="codes-saved"]')).click()
    await driver.findElement(By.css('[data-test="codes-done"]')).click()
    await waitFor(async () => (await trimmedTextOf(driver, '[data-test="tfa-tag"]')) === 'açık', { timeout: UI_TIMEOUT, what: 'the switched-on tag' })

    // Sign out and in again: the password alone no longer opens the account, the code does.
    await driver.findElement(By.css('.sign-out')).click()
    await waitForCss(driver, '.top-login', 'the signed-out frame')
    await driver.findElement(By.css('.top-login')).click()
    await waitForCss(driver, 'form.auth-form', 'the sign-in page')
    for (const [name, value] of [['username', ME], ['password', PASSWORD]]) {
      const input = await driver.findElement(By.css(`input[name="${name}"]`))
      await input.clear()
      await input.sendKeys(value)
    }
    await driver.findElement(By.css('button[type="submit"]')).click()
    await waitForCss(driver, 'input[name="code"]', 'the second-factor step')
    await driver.findElement(By.css('input[name="code"]')).sendKeys(await freshCode(secret))
    await driver.findElement(By.css('button[type="submit"]')).click()
    await waitForCss(driver, '.top-username', 'the signed-in frame after the code')
    assert.equal(await trimmedTextOf(driver, '.top-username'), ME)
    await app.screenshot('account-signed-in-with-code')
  } catch (error) {
    await app.screenshot('account-failure').catch(() => {})
    throw new Error(`${error.message || error.name} ${error.stack ?? ""}\n--- program output ---\n${app.output.slice(-30).join('\n')}`)
  } finally {
    await app.stop()
  }
})
