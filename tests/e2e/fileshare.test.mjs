// Public file sharing end to end in the real window against the stand-in service: a file goes up from
// the page's picker through the native upload bridge, its download link opens the link page in the
// application and, signed out, lets a guest download it into the download folder; an upload box is
// created, a guest drops a file into it through the stand-in, and the box panel shows it once the
// notifications hub has said so.

import assert from 'node:assert/strict'
import { createHash } from 'node:crypto'
import { existsSync, readFileSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { after, before, test } from 'node:test'
import { By } from 'selenium-webdriver'
import { openSignedIn, signIn, waitForCss } from './lib/frame.mjs'
import { trimmedTextOf, waitText as waitPageText } from './lib/page.mjs'
import { makeProfile, startApp, waitFor } from './lib/harness.mjs'
import { startService } from './lib/service.mjs'

const USER = 'paylasimci'
const PASSWORD = 'parola123'
const UI_TIMEOUT = 20000
const sha = (bytes) => createHash('sha256').update(bytes).digest('hex')

let service

before(async () => {
  service = await startService()
  await service.control('POST', '/__control/users', { username: USER, password: PASSWORD, email: 'paylasim@zemlor.test', verifiedEmail: true })
})

after(async () => {
  await service?.stop()
})


const waitText = (driver, css, expected, what) => waitPageText(driver, css, expected, what, UI_TIMEOUT, { read: trimmedTextOf })

test('a public upload with its link page for a guest, and an upload box that a guest drops a file into', async () => {
  const profile = makeProfile()
  const bytes = Buffer.alloc(5 * 1024 * 1024 + 321)
  for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 13 + (i >> 9)) & 0xff
  const chosen = path.join(profile.home, 'sunum taslağı.bin')
  writeFileSync(chosen, bytes)

  const app = await startApp({ profile, env: { ZEMLOR_API_ORIGIN: service.origin } })
  try {
    const { driver } = app
    await openSignedIn(app, USER, PASSWORD)
    await driver.get('zemlor://localhost/sharing/files')
    await waitForCss(driver, '[data-test="dropzone"]', 'the drop zone')

    // The upload, from the page's own picker.
    const picker = await driver.findElement(By.css('[data-test="file-input"]'))
    await driver.executeScript('arguments[0].hidden = false', picker)
    await picker.sendKeys(chosen)
    const field = await waitForCss(driver, '[data-test="download-link"]', 'the upload result', 60000)
    const link = await field.getAttribute('value')
    const match = new RegExp(`^${service.origin}/d/([A-Za-z0-9_-]+)$`).exec(link)
    assert.ok(match, `the download link ${link}`)
    const id = match[1]
    assert.match(await (await driver.findElement(By.css('[data-test="delete-link"]'))).getAttribute('value'), new RegExp(`/api/files/delete/${id}\\?token=.+`))
    const stored = (await service.control('GET', '/__control/fileshare')).files.find((f) => f.id === id)
    assert.deepEqual([stored.name, stored.size], ['sunum taslağı.bin', bytes.length])
    // It went through the upload bridge: one streamed multipart request that named the upload.
    const sent = (await service.requests()).filter((r) => r.method === 'POST' && r.path === '/api/files/upload')
    assert.equal(sent.length, 1)
    assert.match(sent[0].headers['content-type'], /^multipart\/form-data/)
    await app.screenshot('fileshare-uploaded')

    // The earlier uploads list it.
    await (await driver.findElement(By.css('[data-test="toggle-links"]'))).click()
    await waitText(driver, '[data-test="link-row"] .share-file', 'sunum taslağı.bin', 'the earlier uploads')
    await waitText(driver, '[data-test="links-head"]', 'Linklerim (1)', 'the list head')
    await app.screenshot('fileshare-links')

    // "Aç" opens the link page inside the application.
    await (await driver.findElement(By.css('[data-test="open-download"]'))).click()
    await waitText(driver, '[data-test="link-name"]', 'sunum taslağı.bin', 'the link page')

    // Signed out, a guest downloads it into the download folder.
    await (await driver.findElement(By.css('.sign-out'))).click()
    await waitForCss(driver, '.top-login', 'the signed-out frame')
    await driver.get(`zemlor://localhost/d/${id}`)
    await waitText(driver, '[data-test="link-name"]', 'sunum taslağı.bin', 'the guest link page')
    assert.equal(await trimmedTextOf(driver, '[data-test="link-meta"]'), '5.0 MB · application/octet-stream · 0 indirme')
    await (await driver.findElement(By.css('[data-test="link-download"]'))).click()
    await waitText(driver, '[data-test="link-message"]', 'İndirildi', 'the guest download')
    await app.screenshot('fileshare-guest-link-page')
    const dirAnswer = await app.invoke('path|base_dir', { dir: 'download' })
    const saved = path.join(dirAnswer.value, 'ostrel', 'sunum taslağı.bin')
    await waitFor(() => existsSync(saved), { timeout: UI_TIMEOUT, what: 'the saved file' })
    assert.equal(sha(readFileSync(saved)), sha(bytes))

    // Signed in again: an upload box, created from the panel the notification leads to.
    await signIn(driver, USER, PASSWORD)
    await waitFor(async () => (await service.control('GET', '/__control/hub')).some((c) => c.user?.username === USER), {
      timeout: UI_TIMEOUT,
      what: "the user's hub connection",
    })
    await driver.get('zemlor://localhost/sharing/files?tab=dropbox')
    await waitText(driver, '[data-test="boxes-empty"]', 'Henüz kutu yok.', 'the empty box list')
    await (await driver.findElement(By.css('[data-test="box-name"]'))).sendKeys('Fatura gönder')
    await (await driver.findElement(By.css('[data-test="box-message"]'))).sendKeys('Mart faturalarını bırak')
    await (await driver.findElement(By.css('[data-test="box-create"]'))).click()
    await waitText(driver, '[data-test="flash"]', /^Kutu oluşturuldu, link (kopyalandı|kopyalanamadı)$/, 'the created box')
    await waitText(driver, '[data-test="box-row"] .share-file', 'Fatura gönder', 'the box row')
    const boxUrl = await trimmedTextOf(driver, '[data-test="box-url"]')
    const token = new RegExp(`^${service.origin}/drop/([A-Za-z0-9_-]+)$`).exec(boxUrl)?.[1]
    assert.ok(token, `the box link ${boxUrl}`)
    assert.equal(await trimmedTextOf(driver, '[data-test="box-line"]'), '0 gönderim · 0 B · klasör: Fatura gönder')

    // A guest drops a file through the box's public side; the hub's notice makes the panel reload.
    const dropped = Buffer.from('%PDF-1.4\nfatura\n')
    const body = new FormData()
    body.append('senderName', 'Ayşe')
    body.append('senderMessage', 'Mart')
    body.append('file', new Blob([dropped], { type: 'application/pdf' }), 'fatura-mart.pdf')
    const answer = await fetch(`${service.origin}/api/dropbox/public/${token}/upload`, { method: 'POST', body })
    assert.equal(answer.status, 200, await answer.clone().text())
    await waitText(driver, '[data-test="box-line"]', `1 gönderim · ${dropped.length} B · klasör: Fatura gönder`, 'the box after the drop')
    await (await driver.findElement(By.css('[data-test="box-received"]'))).click()
    await waitText(driver, '[data-test="received-row"] .share-file', 'fatura-mart.pdf', 'the received file')
    assert.match(await trimmedTextOf(driver, '[data-test="received-line"]'), new RegExp(`^${dropped.length} B · Ayşe · "Mart" · \\d{2}\\.\\d{2}\\.\\d{4} \\d{2}:\\d{2}$`))
    await app.screenshot('fileshare-dropbox-received')
    const landed = (await service.control('GET', '/__control/storage/files')).filter((f) => f.owner === USER && f.name === 'fatura-mart.pdf')
    assert.deepEqual(landed.map((f) => f.sha256), [sha(dropped)])
  } finally {
    await app.stop()
  }
})
