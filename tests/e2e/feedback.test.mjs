// What the window tells the user while the service is slow, away or refusing, in the real window at the
// wide and the narrow size: a second press of a save that is still on its way sends nothing more; a
// failure reads in Turkish and, when a dialog is open, inside that dialog with its reason; a running
// upload shows its name and progress and can be cancelled; a session ended from elsewhere is told on the
// sign-in page. Screenshots land in tests/e2e/output.

import assert from 'node:assert/strict'
import { writeFileSync } from 'node:fs'
import path from 'node:path'
import { after, before, test } from 'node:test'
import { By, Key } from 'selenium-webdriver'
import { openSignedIn, signInChecked, waitForCss } from './lib/frame.mjs'
import { dragOnto } from './lib/drag.mjs'
import { startApp, waitFor } from './lib/harness.mjs'
import { pressShown, routeTo, textOf, waitText } from './lib/page.mjs'
import { startService } from './lib/service.mjs'

const USER = 'geribildirim'
const PASSWORD = 'parola123'
const SIZES = [
  { width: 1280, height: 800 },
  { width: 360, height: 600 },
]
const ENGLISH = /Failed to connect|Empty reply|Couldn't connect|Connection refused|Recv failure/i

let service
let app

before(async () => {
  service = await startService()
  await service.control('POST', '/__control/users', { username: USER, password: PASSWORD, email: 'geri@zemlor.test', verifiedEmail: true })
  app = await startApp({ env: { ZEMLOR_API_ORIGIN: service.origin } })
  await openSignedIn(app, USER, PASSWORD)
})

after(async () => {
  await app?.stop()
  await service?.stop()
})

const sizeName = (size) => `${size.width}x${size.height}`

// Each case starts at its size with no dialog or sheet left open by the case before.
async function atSize(size) {
  for (let i = 0; i < 3 && (await app.driver.executeScript('return !!document.querySelector(".ov, .sheet")')); i++) {
    await app.driver.actions().sendKeys(Key.ESCAPE).perform()
    await app.driver.executeScript('document.querySelector(".sheet-backdrop")?.click()')
  }
  if (await app.driver.executeScript('return !!document.querySelector(".ov, .sheet")')) {
    await app.driver.get('zemlor://localhost/home')
    await waitForCss(app.driver, '#app header, #app .mobile-nav', 'the frame')
  }
  await app.setWindowSize(size.width, size.height)
  await waitFor(async () => (await app.driver.executeScript('return window.innerWidth')) <= size.width, { what: `a ${size.width} px window` })
}

// The requests the service has seen for `method path` since the log was last emptied.
const seen = async (method, route) => (await service.requests()).filter((r) => r.method === method && r.path === route)

const press = (css) => pressShown(app.driver, css)

// Whether the element of `css` is the one the user sees at its own centre (not under an overlay).
const onTop = (css) =>
  app.driver.executeScript(
    `const e = [...document.querySelectorAll(arguments[0])].find((x) => x.getClientRects().length)
     if (!e) return false
     const r = e.getBoundingClientRect()
     const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)
     return !!hit && e.contains(hit)`,
    css,
  )

const notesNamed = async (title) => (await service.control('GET', `/__control/notes/${USER}`)).notes.filter((n) => n.title === title)

// Moves to `route` through the application's router unless the page is already there.
async function goTo(route) {
  if ((await app.driver.executeScript('return location.pathname')) !== route) await routeTo(app.driver, route)
}

async function openNotes() {
  await goTo('/storage/notes')
  await waitForCss(app.driver, '[data-test="new-note"]', 'the notes page')
}

async function newNoteDialog(title) {
  await press('[data-test="new-note"]')
  const field = await waitForCss(app.driver, '[data-test="edit-title"]', 'the note dialog')
  await field.sendKeys(title)
}

async function closeDialog() {
  await app.driver.actions().sendKeys(Key.ESCAPE).perform()
  await waitFor(async () => !(await app.driver.executeScript('return !!document.querySelector(\'[data-test="edit-dialog"]\')')), { what: 'the dialog closed' })
}

for (const size of SIZES) {
  test(`${sizeName(size)}: a second "Kaydet" while a note is on its way to a slow service makes no second note`, async () => {
    await atSize(size)
    await openNotes()
    const title = `Yavaş not ${size.width}`
    await service.control('DELETE', '/__control/requests')
    await service.control('POST', '/__control/fault', { method: 'POST', path: '/api/notes', stallMs: 3000, times: 1 })
    try {
      await newNoteDialog(title)
      await press('[data-test="save"]')
      await waitFor(async () => (await seen('POST', '/api/notes')).length === 1, { what: 'the first save at the service' })
      const busy = await app.driver.executeScript('const b = document.querySelector(\'[data-test="save"]\'); return { disabled: b.disabled, busy: b.getAttribute("aria-busy") }')
      await app.screenshot(`feedback-note-saving-${sizeName(size)}`)
      // The user presses again, as one does when nothing seems to happen.
      await app.driver.executeScript('document.querySelector(\'[data-test="save"]\').click()')
      // Every create the service received has made its note (the stalled one three seconds later).
      await waitFor(async () => (await notesNamed(title)).length === (await seen('POST', '/api/notes')).length, { timeout: 20000, what: 'the notes at the service' })
      await waitText(app.driver, '[data-test="flash"]', 'Oluşturuldu — şimdi resim/hatırlatıcı ekleyebilirsin', 'the created note', 20000)
      assert.equal((await notesNamed(title)).length, 1, 'one note at the service')
      assert.equal((await seen('POST', '/api/notes')).length, 1, 'one create request')
      assert.deepEqual(busy, { disabled: true, busy: 'true' }, 'the save button shows that it is busy')
      await closeDialog()
    } finally {
      await service.control('DELETE', '/__control/fault')
    }
  })

  test(`${sizeName(size)}: a refused or unanswered note save is told inside the dialog with its reason`, async () => {
    await atSize(size)
    await openNotes()
    const title = `Reddedilen not ${size.width}`
    try {
      await newNoteDialog(title)
      const cases = [
        { fault: { method: 'POST', path: '/api/notes', status: 429, body: { error: 'Too Many Requests' }, times: 1 }, text: 'Oluşturulamadı: Çok sık istek; biraz sonra tekrar dene', shot: '429' },
        { fault: { method: 'POST', path: '/api/notes', cut: true, times: 1 }, text: 'Oluşturulamadı: Sunucuya ulaşılamadı', shot: 'away' },
      ]
      for (const c of cases) {
        await service.control('POST', '/__control/fault', c.fault)
        await press('[data-test="save"]')
        await waitText(app.driver, '[data-test="edit-dialog"] [data-test="edit-error"]', c.text, `the dialog's error (${c.shot})`)
        assert.equal(await onTop('[data-test="edit-dialog"] [data-test="edit-error"]'), true, 'the error is shown above the overlay')
        await app.screenshot(`feedback-note-${c.shot}-${sizeName(size)}`)
        await service.control('DELETE', '/__control/fault')
      }
      assert.equal((await notesNamed(title)).length, 0, 'nothing was stored')
      await closeDialog()
    } finally {
      await service.control('DELETE', '/__control/fault')
    }
  })

  test(`${sizeName(size)}: a folder made while the service is away fails in Turkish`, async () => {
    await atSize(size)
    await goTo('/storage/files')
    await waitForCss(app.driver, '[data-test="listing"]', 'the file manager')
    await service.control('POST', '/__control/fault', { method: 'POST', path: '/api/storage/folders', cut: true, times: 1 })
    try {
      await press('[data-test="new-folder"]')
      const field = await waitForCss(app.driver, '[role="dialog"][aria-label="Yeni Klasör"] input', 'the folder dialog')
      await field.sendKeys(`Ulaşılamayan ${size.width}`, Key.ENTER)
      await waitText(app.driver, '[data-test="flash"]', /\S/, 'the flash')
      const flash = await textOf(app.driver, '[data-test="flash"]')
      await app.screenshot(`feedback-folder-away-${sizeName(size)}`)
      assert.doesNotMatch(flash, ENGLISH)
      assert.equal(flash, 'Sunucuya ulaşılamadı')
    } finally {
      await service.control('DELETE', '/__control/fault')
    }
  })
}

// A file large enough that the upload is still being sent while the service waits before it reads it.
function bigFile(name) {
  const file = path.join(app.profile.home, name)
  writeFileSync(file, Buffer.alloc(48 * 1024 * 1024 + 5, 0x61))
  return file
}

// The running jobs as the narrow window shows them in the "Daha" sheet: each job's name, its percentage
// and whether it has a cancel button.
const sheetJobs = () =>
  app.driver.executeScript(`
    return [...document.querySelectorAll('.sheet [data-test="job"]')].filter((e) => e.getClientRects().length).map((row) => ({
      name: row.querySelector('[data-test="job-name"]')?.textContent.trim() ?? '',
      percent: row.querySelector('[data-test="job-percent"]')?.textContent.trim() ?? '',
      cancel: !!row.querySelector('[data-test="job-cancel"]'),
    }))`)

// The wide window's side rail: the job's button as the pointer finds it, with the tooltip it then shows.
async function railJob(name) {
  const button = await waitFor(
    async () => {
      for (const b of await app.driver.findElements(By.css('.rail-job-button'))) if ((await b.getAttribute('aria-label')).includes(name)) return b
      return null
    },
    { timeout: 30000, what: `the rail's job for ${name}` },
  )
  await app.driver.actions().move({ origin: button }).perform()
  const tooltip = await waitFor(() => textOf(app.driver, '.p-tooltip'), { timeout: 10000, what: 'the job tooltip' })
  return { label: await button.getAttribute('aria-label'), tooltip }
}

for (const size of SIZES) {
  test(`${sizeName(size)}: a running upload shows its name and progress and can be cancelled`, async () => {
    await atSize(size)
    await goTo('/storage/files')
    await waitForCss(app.driver, '[data-test="listing"]', 'the file manager')
    const name = `süren yükleme ${size.width}.bin`
    const file = bigFile(name)
    await service.control('POST', '/__control/fault', { method: 'POST', path: '/api/storage/upload', stallMs: 60000, times: 1 })
    const percent = /%\d+/
    try {
      assert.equal((await dragOnto(app.driver, '[data-test="listing"]', { files: [file] })).dropped, true)
      if (size.width > 640) {
        let seen = {}
        await waitFor(async () => {
          seen = await railJob(name)
          return percent.test(seen.label) && seen.tooltip.includes(name) && percent.test(seen.tooltip)
        }, { timeout: 30000, what: 'the job with its percentage' }).catch(() => {})
        await app.screenshot(`feedback-upload-job-${sizeName(size)}`)
        assert.ok(seen.tooltip?.includes(name), `the tooltip names the upload: ${JSON.stringify(seen)}`)
        assert.match(seen.tooltip ?? '', percent, `the tooltip gives its progress: ${JSON.stringify(seen)}`)
        assert.match(seen.label ?? '', percent, `so does the button's name: ${JSON.stringify(seen)}`)
        await app.driver.executeScript(
          `const job = [...document.querySelectorAll('.rail-job')].find((j) => j.querySelector('.rail-job-button').getAttribute('aria-label').includes(arguments[0]))
           job.querySelector('.rail-close').click()`,
          name,
        )
      } else {
        await press('.mobile-tab.tab-more')
        let jobs = []
        await waitFor(async () => {
          jobs = await sheetJobs()
          return jobs.some((j) => j.name.includes(name) && percent.test(j.percent))
        }, { timeout: 30000, what: 'the upload in the sheet with its percentage' }).catch(() => {})
        await app.screenshot(`feedback-upload-job-${sizeName(size)}`)
        const job = jobs.find((j) => j.name.includes(name))
        assert.ok(job, `the sheet lists the upload by name: ${JSON.stringify(jobs)}`)
        assert.match(job.percent, percent, `with its progress: ${JSON.stringify(job)}`)
        assert.equal(job.cancel, true, 'and a cancel button')
        await app.driver.executeScript(
          `const row = [...document.querySelectorAll('.sheet [data-test="job"]')].find((r) => r.textContent.includes(arguments[0]))
           row.querySelector('[data-test="job-cancel"]').click()`,
          name,
        )
        await waitFor(async () => (await sheetJobs()).every((j) => !j.name.includes(name)), { timeout: 20000, what: 'the job gone from the sheet' })
        await app.driver.executeScript('document.querySelector(".sheet-backdrop")?.click()')
      }
      await waitText(app.driver, '[data-test="flash"]', `${name}: yükleme iptal edildi`, 'the cancelled upload')
      const stored = await service.control('GET', '/__control/storage/files')
      assert.equal(stored.some((f) => f.name === name), false, 'nothing was stored')
    } finally {
      await service.control('DELETE', '/__control/fault')
    }
  })
}

// Signs in again from the sign-in page the window is on.
async function signInHere() {
  for (const [field, value] of [['username', USER], ['password', PASSWORD]]) {
    const input = await app.driver.findElement(By.css(`input[name="${field}"]`))
    await input.clear()
    await input.sendKeys(value)
  }
  await app.driver.findElement(By.css('button[type="submit"]')).click()
  await waitFor(async () => !(await app.driver.executeScript('return !!document.querySelector("form.auth-form")')), { timeout: 20000, what: 'signed in again' })
  await signInChecked(app.driver)
}

// The account's other sessions are ended from another device; the window's next request finds its
// session gone and the sign-in page says why.
for (const size of SIZES) {
  test(`${sizeName(size)}: a session ended from elsewhere is told on the sign-in page`, async () => {
    await atSize(size)
    const other = await fetch(`${service.origin}/api/auth/login`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ username: USER, password: PASSWORD }),
    }).then((r) => r.json())
    const revoked = await fetch(`${service.origin}/api/auth/sessions/revoke-others`, { method: 'POST', headers: { authorization: `Bearer ${other.token}` } })
    assert.equal(revoked.status, 200)
    // A page not opened before asks the service for its content.
    await routeTo(app.driver, size.width > 640 ? '/storage/shared' : '/profile')
    await waitForCss(app.driver, 'form.auth-form', 'the sign-in page')
    await waitText(app.driver, '[data-test="signed-out-reason"]', 'Oturumunuz sonlandırıldı, lütfen yeniden giriş yapın', 'why the session ended')
    await app.screenshot(`feedback-session-ended-${sizeName(size)}`)
    await signInHere()
  })
}

test('a session ended with the service\'s own reason says that reason', async () => {
  await atSize(SIZES[0])
  const cases = [
    { header: 'password_changed', text: 'Şifreniz değiştirildi, lütfen yeniden giriş yapın', page: '/community/feed', path: '/api/community/categories' },
    { header: encodeURIComponent('Hesabın yönetici tarafından kapatıldı'), text: 'Hesabın yönetici tarafından kapatıldı', page: '/gamemanager', path: '/api/gamemanager/projects' },
  ]
  for (const c of cases) {
    await service.control('POST', '/__control/fault', { method: 'GET', path: c.path, status: 401, body: { error: 'Unauthorized' }, headers: { 'X-Auth-Reason': c.header }, times: 1 })
    try {
      await routeTo(app.driver, c.page)
      await waitForCss(app.driver, 'form.auth-form', 'the sign-in page')
      await waitText(app.driver, '[data-test="signed-out-reason"]', c.text, `the reason ${c.header}`)
    } finally {
      await service.control('DELETE', '/__control/fault')
    }
    await signInHere()
  }
})
