// What the user typed outlives a failure, in the real window against the stand-in's fault controls: a chat
// message sent while the service refuses, is away or cuts its answer stays in its box (or, when the
// service took it before the answer was lost, is in the thread once), and sending again makes one copy.

import assert from 'node:assert/strict'
import { after, before, test } from 'node:test'
import { By, Key } from 'selenium-webdriver'
import { openSignedIn, waitForCss } from './lib/frame.mjs'
import { startApp, waitFor } from './lib/harness.mjs'
import { pressShown } from './lib/page.mjs'
import { startService } from './lib/service.mjs'

const USER = 'yazan'
const FRIEND = 'okuyan'
const PASSWORD = 'parola123'

let service
let app
const tokens = {}
const ids = {}

before(async () => {
  service = await startService()
  for (const name of [USER, FRIEND]) {
    await service.control('POST', '/__control/users', { username: name, password: PASSWORD, email: `${name}@zemlor.test`, verifiedEmail: true })
    const answer = await service.signInAs(name, PASSWORD)
    tokens[name] = answer.token
    ids[name] = answer.user.id
  }
  const { requestId } = await service.api(tokens[USER], 'POST', '/friends/requests', { userId: ids[FRIEND] })
  await service.api(tokens[FRIEND], 'POST', `/friends/requests/${requestId}/accept`)
  app = await startApp({ env: { ZEMLOR_API_ORIGIN: service.origin } })
  await openSignedIn(app, USER, PASSWORD)
})

after(async () => {
  await app?.stop()
  await service?.stop()
})

// The messages of `text` the friend's side of the conversation holds.
async function copiesAtService(text) {
  const answer = await service.api(tokens[FRIEND], 'GET', `/chat/messages/${ids[USER]}?limit=100`)
  return (answer.messages ?? []).filter((m) => m.content === text).length
}

const boxText = () => app.driver.executeScript('return document.querySelector(\'[data-test="draft"]\')?.value ?? null')
const threadCopies = (text) =>
  app.driver.executeScript('return [...document.querySelectorAll(\'[data-test="message-text"]\')].filter((e) => e.textContent === arguments[0]).length', text)

async function openChat() {
  if (!(await app.driver.executeScript('return !!document.querySelector(\'[data-test="draft"]\')'))) {
    if (!(await app.driver.executeScript('return !!document.querySelector(\'[data-test="friends-panel"]\')'))) await (await waitForCss(app.driver, '.friends-button')).click()
    const row = await waitForCss(app.driver, '[data-test="friend-row"]', 'the friend in the list')
    await row.click()
  }
  return waitForCss(app.driver, '[data-test="draft"]', 'the chat box')
}

async function sendFromBox(text) {
  const box = await openChat()
  await box.clear()
  await box.sendKeys(text)
  await box.sendKeys(Key.ENTER)
}

const CHAT_FAULTS = [
  { name: 'a 500', fault: { status: 500, body: { error: 'Sunucu hatası' } }, taken: false },
  { name: 'a 403', fault: { status: 403, body: { error: 'Yasak' } }, taken: false },
  { name: 'a 429', fault: { status: 429, headers: { 'retry-after': '5' }, body: {} }, taken: false },
  { name: 'a 400 with the service’s words', fault: { status: 400, body: { error: 'Mesaj çok uzun' } }, taken: false },
  { name: 'no answer (the service away)', fault: { cut: true }, taken: false },
  { name: 'an answer lost after the service took it', fault: { answerStallMs: 1, cut: true }, taken: true },
]

test('a chat message sent during a failure stays in its box, or is in the thread once when the service took it', async () => {
  for (const [index, c] of CHAT_FAULTS.entries()) {
    const text = `Mesaj ${index + 1}: ${c.name}`
    await service.control('DELETE', '/__control/fault')
    await service.control('POST', '/__control/fault', { method: 'POST', path: '/api/chat/messages', times: 1, ...c.fault })
    await sendFromBox(text)
    if (c.taken) {
      await waitFor(async () => (await threadCopies(text)) === 1, { timeout: 30000, what: `${c.name}: the message in the thread` })
      assert.equal(await boxText(), '', `${c.name}: the box is emptied once the message is known to be sent`)
      assert.equal(await copiesAtService(text), 1, `${c.name}: one copy at the service`)
      continue
    }
    await waitForCss(app.driver, '[data-test="send-error"]', `${c.name}: the failure beside the box`, 30000)
    assert.equal(await boxText(), text, `${c.name}: the text stays in the box`)
    assert.equal(await copiesAtService(text), 0, `${c.name}: nothing at the service`)
    // Sent again once the service is back: one copy, and the box empties.
    await (await app.driver.findElement(By.css('[data-test="send"]'))).click()
    await waitFor(async () => (await threadCopies(text)) === 1 && (await boxText()) === '', { timeout: 30000, what: `${c.name}: the message sent again` })
    assert.equal(await copiesAtService(text), 1, `${c.name}: one copy at the service after the retry`)
    assert.equal(await app.driver.executeScript('return !!document.querySelector(\'[data-test="send-error"]\')'), false, `${c.name}: the failure is gone`)
  }
})

// ---- saves whose answer was lost ------------------------------------------------------------------

const seenCount = async (method, pathPattern) => (await service.requests()).filter((r) => r.method === method && pathPattern.test(r.path)).length

const press = (css) => pressShown(app.driver, css)

// Presses `button` and waits until the save or send it started has settled (the button is free again or gone).
async function pressAndSettle(button) {
  await press(button)
  await waitFor(
    () => app.driver.executeScript('const b = document.querySelector(arguments[0]); return !b || (!b.disabled && !b.getAttribute("aria-busy"))', button),
    { timeout: 60000, what: `${button} settled` },
  )
}

async function closeDialogs() {
  for (let i = 0; i < 3 && (await app.driver.executeScript('return !!document.querySelector(".ov")')); i++) {
    await app.driver.actions().sendKeys(Key.ESCAPE).perform()
    await waitFor(async () => !(await app.driver.executeScript('return !!document.querySelector(".ov [aria-busy]")')), { what: 'no busy dialog' })
  }
}

// The ways an answer goes missing after the service acted, or the look that follows fails too.
const LOST = [
  { name: 'the answer cut after the service acted', faults: (p) => [{ method: 'POST', path: p, answerStallMs: 1, cut: true, times: 1 }], unknown: false },
  { name: 'the answer cut after the service acted, and the look fails too', faults: (p, list) => [{ method: 'POST', path: p, answerStallMs: 1, cut: true, times: 1 }, { method: 'GET', path: list, status: 500, body: { error: 'Sunucu hatası' }, times: 1 }], unknown: true },
  { name: 'no answer, the service never got it', faults: (p) => [{ method: 'POST', path: p, cut: true, times: 1 }], unknown: false },
  { name: 'a slow answer cut after the service acted', faults: (p) => [{ method: 'POST', path: p, answerStallMs: 1500, cut: true, times: 1 }], unknown: false },
]

test('a note whose save lost its answer is looked for, and the natural retry makes no second note', async () => {
  if (await app.driver.executeScript('return !!document.querySelector(\'[data-test="friends-panel"]\')')) {
    await app.driver.actions().sendKeys(Key.ESCAPE).perform()
    await waitFor(async () => !(await app.driver.executeScript('return !!document.querySelector(\'[data-test="friends-panel"]\')')), { what: 'the friends popover closed' })
  }
  await closeDialogs()
  if ((await app.driver.executeScript('return location.pathname')) !== '/storage/notes') {
    await app.driver.executeScript("history.pushState({}, '', '/storage/notes'); dispatchEvent(new PopStateEvent('popstate'))")
  }
  await waitForCss(app.driver, '[data-test="new-note"]', 'the notes page')
  for (const [index, c] of LOST.entries()) {
    const title = `Kayıp yanıt ${index + 1}`
    await closeDialogs()
    await service.control('DELETE', '/__control/fault')
    for (const fault of c.faults('/api/notes', '/api/notes')) await service.control('POST', '/__control/fault', fault)
    await press('[data-test="new-note"]')
    await (await waitForCss(app.driver, '[data-test="edit-title"]', 'the note dialog')).sendKeys(title)
    await (await app.driver.findElement(By.css('[data-test="edit-content"]'))).sendKeys('içerik')
    await pressAndSettle('[data-test="save"]')
    if (c.unknown) {
      const said = await app.driver.executeScript('return document.querySelector(\'[data-test="edit-error"]\')?.textContent ?? ""')
      assert.match(said, /anlaşılamadı/, `${c.name}: the dialog says the outcome is unknown: ${said}`)
    }
    // The user presses "Kaydet" again, as one does after a failure or to be sure.
    await pressAndSettle('[data-test="save"]')
    const notes = (await service.control('GET', `/__control/notes/${USER}`)).notes.filter((n) => n.title === title)
    assert.equal(notes.length, 1, `${c.name}: one note at the service`)
  }
  await service.control('DELETE', '/__control/fault')
  await closeDialogs()
})

test('a mail whose send lost its answer is looked for in the sent folder, and the natural retry sends it once', async () => {
  await closeDialogs()
  await service.control('POST', '/__control/mail/servers', { host: 'imap.kayip.test', username: 'yazan', password: 'posta-parola', email: 'yazan@kayip.test' })
  await app.driver.executeScript("history.pushState({}, '', '/server/mail'); dispatchEvent(new PopStateEvent('popstate'))")
  await press('[data-test="add-account"]')
  for (const [name, value] of [['host', 'imap.kayip.test'], ['username', 'yazan'], ['password', 'posta-parola']]) {
    const input = await waitForCss(app.driver, `input[name="${name}"]`)
    await input.clear()
    await input.sendKeys(value)
  }
  await press('[data-test="connect"]')
  await waitForCss(app.driver, '[data-test="new-message"]', 'the open mailbox')
  for (const [index, c] of LOST.entries()) {
    const subject = `Kayıp yanıt ${index + 1}`
    await closeDialogs()
    await service.control('DELETE', '/__control/fault')
    for (const fault of c.faults('/api/mail/send/*', '/api/mail/messages/*')) await service.control('POST', '/__control/fault', fault)
    await press('[data-test="new-message"]')
    for (const [name, value] of [['to', 'ali@example.test'], ['subject', subject]]) await (await waitForCss(app.driver, `.mail-compose input[name="${name}"]`)).sendKeys(value)
    await (await app.driver.findElement(By.css('.mail-compose textarea'))).sendKeys('Merhaba')
    await pressAndSettle('.mail-compose [data-test="send"]')
    if (c.unknown) {
      const said = await app.driver.executeScript('return document.querySelector(\'[data-test="compose-error"]\')?.textContent ?? ""')
      assert.match(said, /anlaşılamadı/, `${c.name}: the compose says the outcome is unknown: ${said}`)
    }
    // Still open: the user presses "Gönder" again.
    if (await app.driver.executeScript('return !!document.querySelector(\'.mail-compose [data-test="send"]\')')) await pressAndSettle('.mail-compose [data-test="send"]')
    const sent = (await service.control('GET', '/__control/mail/sent')).filter((m) => m.subject === subject)
    assert.equal(sent.length, 1, `${c.name}: the mail went once`)
    assert.equal(await app.driver.executeScript('return !!document.querySelector(".mail-compose")'), false, `${c.name}: the compose closed once the mail is known sent`)
  }
  await service.control('DELETE', '/__control/fault')
})

// ---- a lost sign-in during a save -----------------------------------------------------------------

const ENDED = { status: 401, body: { error: 'Unauthorized' }, headers: { 'x-auth-reason': 'session_expired' }, times: 1 }

async function goTo(route) {
  if ((await app.driver.executeScript('return location.pathname')) === route) return
  await app.driver.executeScript("history.pushState({}, '', arguments[0]); dispatchEvent(new PopStateEvent('popstate'))", route)
}

// The sign-in page says why the session ended and that the typed work waits; signing in brings the user back.
async function signInAgain(what) {
  await waitForCss(app.driver, 'form.auth-form', `${what}: the sign-in page`)
  const reason = await app.driver.executeScript('return document.querySelector(\'[data-test="signed-out-reason"]\')?.textContent ?? ""')
  assert.match(reason, /süresi doldu/, `${what}: the sign-in page says why: ${reason}`)
  const kept = await app.driver.executeScript('return document.querySelector(\'[data-test="drafts-kept"]\')?.textContent ?? ""')
  assert.match(kept, /saklandı/, `${what}: the sign-in page says the typed work is kept: ${kept}`)
  for (const [name, value] of [['username', USER], ['password', PASSWORD]]) {
    const input = await app.driver.findElement(By.css(`input[name="${name}"]`))
    await input.clear()
    await input.sendKeys(value)
  }
  await app.driver.findElement(By.css('button[type="submit"]')).click()
  await waitForCss(app.driver, '.top-username', `${what}: signed in again`)
}

const valueOf = (css) => app.driver.executeScript('return document.querySelector(arguments[0])?.value ?? null', css)

test('a 401 during a save keeps what was typed across the new sign-in: a note, a chat message, a mail, a folder name', async () => {
  await closeDialogs()
  await service.control('DELETE', '/__control/fault')

  // A note.
  await goTo('/storage/notes')
  await press('[data-test="new-note"]')
  await (await waitForCss(app.driver, '[data-test="edit-title"]', 'the note dialog')).sendKeys('Oturumda kalan not')
  await (await app.driver.findElement(By.css('[data-test="edit-content"]'))).sendKeys('uzun uzun yazılmış içerik')
  await service.control('POST', '/__control/fault', { method: 'POST', path: '/api/notes', ...ENDED })
  await press('[data-test="save"]')
  await signInAgain('the note')
  await goTo('/storage/notes')
  await waitFor(async () => (await valueOf('[data-test="edit-title"]')) === 'Oturumda kalan not', { timeout: 30000, what: 'the note dialog back with its title' })
  assert.equal(await valueOf('[data-test="edit-content"]'), 'uzun uzun yazılmış içerik', 'the note keeps its body')
  await pressAndSettle('[data-test="save"]')
  assert.equal((await service.control('GET', `/__control/notes/${USER}`)).notes.filter((n) => n.title === 'Oturumda kalan not').length, 1, 'the note saved once')
  await closeDialogs()

  // A folder name in the file manager.
  await goTo('/storage/files')
  await press('[data-test="new-folder"]')
  const name = await waitForCss(app.driver, '.ov input', 'the folder name prompt')
  await name.sendKeys('Oturumda kalan klasör')
  await service.control('POST', '/__control/fault', { method: 'POST', path: '/api/storage/folders', ...ENDED })
  await name.sendKeys(Key.ENTER)
  await signInAgain('the folder name')
  await goTo('/storage/files')
  await waitFor(async () => (await valueOf('.ov input')) === 'Oturumda kalan klasör', { timeout: 30000, what: 'the folder prompt back with its name' })
  await closeDialogs()

  // A chat message.
  await sendFromBoxWithFault('Oturumda kalan mesaj', { method: 'POST', path: '/api/chat/messages', ...ENDED })
  await signInAgain('the chat message')
  await waitFor(async () => (await (await openChat()).getAttribute('value')) === 'Oturumda kalan mesaj', { timeout: 30000, what: 'the chat box back with its text' })
  await app.driver.actions().sendKeys(Key.ESCAPE).perform()

  // A mail.
  await goTo('/server/mail')
  await openMailbox()
  await press('[data-test="new-message"]')
  for (const [field, value] of [['to', 'ali@example.test'], ['subject', 'Oturumda kalan mail']]) await (await waitForCss(app.driver, `.mail-compose input[name="${field}"]`)).sendKeys(value)
  await (await app.driver.findElement(By.css('.mail-compose textarea'))).sendKeys('Uzun bir mail')
  await service.control('POST', '/__control/fault', { method: 'POST', path: '/api/mail/send/*', ...ENDED })
  await press('.mail-compose [data-test="send"]')
  await signInAgain('the mail')
  await goTo('/server/mail')
  await openMailbox()
  await waitFor(async () => (await valueOf('.mail-compose input[name="subject"]')) === 'Oturumda kalan mail', { timeout: 30000, what: 'the mail back with its subject' })
  assert.equal(await valueOf('.mail-compose textarea'), 'Uzun bir mail', 'the mail keeps its body')
  assert.equal(await valueOf('.mail-compose input[name="to"]'), 'ali@example.test', 'the mail keeps its recipient')
  await service.control('DELETE', '/__control/fault')
})

async function sendFromBoxWithFault(text, fault) {
  const box = await openChat()
  await box.clear()
  await box.sendKeys(text)
  await service.control('POST', '/__control/fault', fault)
  await box.sendKeys(Key.ENTER)
}

// The mailbox of the account connected before, opened from its card unless it is open already.
async function openMailbox() {
  await waitFor(
    async () => {
      if (await app.driver.executeScript('return !!document.querySelector(\'[data-test="new-message"]\')')) return true
      await app.driver.executeScript('document.querySelector(\'[data-test="saved-account"]\')?.click()')
      return false
    },
    { timeout: 30000, interval: 1000, what: 'the open mailbox' },
  )
}

// ---- a save the service never answers -------------------------------------------------------------

test('a note dialog whose save the service does not answer can be left, and comes back with the work when the save fails', async () => {
  await closeDialogs()
  await service.control('DELETE', '/__control/fault')
  await goTo('/storage/notes')
  const title = 'Cevapsız kayıt'
  await press('[data-test="new-note"]')
  await (await waitForCss(app.driver, '[data-test="edit-title"]', 'the note dialog')).sendKeys(title)
  await (await app.driver.findElement(By.css('[data-test="edit-content"]'))).sendKeys('beklemede kalan içerik')
  // The service holds the save, then refuses it.
  await service.control('POST', '/__control/fault', { method: 'POST', path: '/api/notes', stallMs: 8000, status: 503, body: { error: 'Servis meşgul' }, times: 1 })
  await press('[data-test="save"]')
  await waitFor(async () => (await service.requests()).some((r) => r.method === 'POST' && r.path === '/api/notes'), { what: 'the save at the service' })
  assert.equal(await app.driver.executeScript('return document.querySelector(\'[data-test="edit-dialog"] .notes-actions .btn:not(.btn-primary)\').disabled'), false, '"İptal" works while the save waits')
  await app.driver.actions().sendKeys(Key.ESCAPE).perform()
  await waitFor(async () => !(await app.driver.executeScript('return !!document.querySelector(\'[data-test="edit-dialog"]\')')), { timeout: 5000, what: 'the dialog left at once by Escape' })
  // The window is the user's again: another control works while the save is on its way.
  await press('[data-test="archive"]')
  await waitFor(async () => (await app.driver.executeScript('return document.querySelector(\'[data-test="archive"]\')?.textContent.trim()')) === 'Notlara Dön', { what: 'the archive opened' })
  await press('[data-test="archive"]')
  // The refusal brings the dialog back with the work and the reason.
  await waitFor(async () => (await valueOf('[data-test="edit-title"]')) === title, { timeout: 30000, what: 'the dialog back with the note' })
  assert.equal(await valueOf('[data-test="edit-content"]'), 'beklemede kalan içerik')
  const reason = await app.driver.executeScript('return document.querySelector(\'[data-test="edit-error"]\')?.textContent ?? ""')
  assert.match(reason, /Servis meşgul/, `the dialog says why: ${reason}`)
  await pressAndSettle('[data-test="save"]')
  assert.equal((await service.control('GET', `/__control/notes/${USER}`)).notes.filter((n) => n.title === title).length, 1, 'saved once')
  await closeDialogs()
})
