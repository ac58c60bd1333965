// Uploads and downloads end to end in the real window against the stand-in service: a file chosen in
// the file dialog goes up through the native upload bridge with progress; a download into the download
// folder is paused and resumed from the downloads panel (a 206 from where the part file ended, with
// If-Range), and a resume after the file changed on the service starts over.

import assert from 'node:assert/strict'
import { createHash } from 'node:crypto'
import { existsSync, readFileSync, readdirSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { after, before, test } from 'node:test'
import { By } from 'selenium-webdriver'
import { putOffPluginNotice, signIn, waitForCss } from './lib/frame.mjs'
import { makeProfile, startApp, waitFor } from './lib/harness.mjs'
import { startService } from './lib/service.mjs'

const USER = 'depokullanici'
const PASSWORD = 'parola123'
const sha = (bytes) => createHash('sha256').update(bytes).digest('hex')

let service

before(async () => {
  service = await startService()
  await service.control('POST', '/__control/users', { username: USER, password: PASSWORD, email: 'depo@zemlor.test', verifiedEmail: true })
})

after(async () => {
  await service?.stop()
})

const rowText = (driver, name) =>
  driver.executeScript(
    `const row = [...document.querySelectorAll('.downloads-row')].find((r) => r.querySelector('.downloads-name')?.textContent === arguments[0]);
     return row ? row.querySelector('.downloads-text').textContent : null`,
    name,
  )

async function clickRowButton(driver, name, title) {
  const clicked = await driver.executeScript(
    `const row = [...document.querySelectorAll('.downloads-row')].find((r) => r.querySelector('.downloads-name')?.textContent === arguments[0]);
     const b = row?.querySelector('[title="' + arguments[1] + '"]'); if (b) b.click(); return !!b`,
    name,
    title,
  )
  assert.ok(clicked, `the ${title} button of ${name}`)
}

test('upload from the file dialog, then a download paused and resumed from the panel', async () => {
  const profile = makeProfile()
  // Two and a bit slices of 4 MiB.
  const upload = Buffer.alloc(9 * 1024 * 1024 + 123)
  for (let i = 0; i < upload.length; i++) upload[i] = (i * 29 + (i >> 11)) & 0xff
  const chosen = path.join(profile.home, 'yüklenecek rapor.bin')
  writeFileSync(chosen, upload)

  const app = await startApp({
    profile,
    env: { ZEMLOR_API_ORIGIN: service.origin, ZEMLOR_TEST_DIALOG_ANSWERS: JSON.stringify([chosen]) },
  })
  try {
    const { driver } = app
    await app.setWindowSize(1280, 800)
    await driver.get('zemlor://localhost/')
    await waitForCss(driver, '.top-login', 'the signed-out frame')
    await putOffPluginNotice(app)
    await signIn(driver, USER, PASSWORD)

    // Upload: the dialog answers the prepared file; the bridge slices it and the native side sends it.
    await driver.manage().setTimeouts({ script: 120000 })
    const sent = await driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       window.__ostrelStorageTest.uploadFromDialog('/storage/upload').then(done, (e) => done({ failed: String(e) }))`,
    )
    assert.equal(sent.chosen, chosen, JSON.stringify(sent))
    assert.equal(sent.result.ok, true, JSON.stringify(sent.result))
    assert.equal(sent.result.data.file.size, upload.length)
    const progress = sent.progress
    assert.ok(progress.length >= 9, `progress events: ${JSON.stringify(progress)}`)
    assert.deepEqual(progress.at(-1), [upload.length, upload.length])
    for (let i = 1; i < progress.length; i++) assert.ok(progress[i][0] >= progress[i - 1][0], 'progress only grows')
    const stored = (await service.control('GET', '/__control/storage/files')).find((f) => f.fileId === sent.result.data.file.fileId)
    assert.equal(stored.sha256, sha(upload))
    assert.equal(stored.name, 'yüklenecek rapor.bin')
    const uploadCache = path.join(profile.cache, 'zemlor-ostrel', 'uploads')
    if (existsSync(uploadCache)) assert.deepEqual(readdir(uploadCache), [], 'no temporary upload file is left')

    // Download, slowed down so that it can be paused half-way.
    const seeded = await service.control('POST', '/__control/storage/files', { username: USER, name: 'film arşivi.mkv', size: 6 * 1024 * 1024 })
    await service.control('POST', '/__control/storage/options', { rateBytesPerSec: 1024 * 1024 })
    await driver.findElement(By.css('.downloads-button')).click()
    await waitForCss(driver, '.downloads-panel', 'the downloads panel')
    await driver.executeScript(`window.__ostrelStorageTest.startDownload(arguments[0], arguments[1])`, `/storage/download/${seeded.fileId}`, 'film arşivi.mkv')
    await waitFor(async () => /%/.test((await rowText(driver, 'film arşivi.mkv')) ?? ''), { timeout: 20000, what: 'the running row' })
    await waitFor(async () => Number(/(\d+)%/.exec(await rowText(driver, 'film arşivi.mkv'))?.[1] ?? 0) >= 20, { timeout: 20000, what: '20 %' })
    await clickRowButton(driver, 'film arşivi.mkv', 'Duraklat')
    await waitFor(async () => /^Duraklatıldı · \d+%$/.test((await rowText(driver, 'film arşivi.mkv')) ?? ''), { what: 'the paused row' })
    await app.screenshot('storage-downloads-paused')

    const dirAnswer = await app.invoke('path|base_dir', { dir: 'download' })
    const folder = path.join(dirAnswer.value, 'ostrel')
    const part = path.join(folder, 'film arşivi.mkv.part')
    const kept = readFileSync(part).length
    assert.ok(kept > 0 && kept < seeded.size, `the part file holds ${kept} bytes`)

    await service.control('POST', '/__control/storage/options', { rateBytesPerSec: 0 })
    await service.control('DELETE', '/__control/requests')
    await clickRowButton(driver, 'film arşivi.mkv', 'Devam Et')
    await waitFor(async () => (await rowText(driver, 'film arşivi.mkv')) === 'Tamamlandı · açmak için tıkla', { timeout: 30000, what: 'the finished row' }).catch(async (e) => {
      throw new Error(`${e.message}; row: ${await rowText(driver, 'film arşivi.mkv')}; requests: ${JSON.stringify((await service.requests()).map((r) => [r.method, r.path, r.headers.range, r.headers['if-range']]))}; output: ${app.output.slice(-20).join('\n')}`)
    })
    const resumed = (await service.requests()).filter((r) => r.path === `/api/storage/download/${seeded.fileId}`)
    assert.equal(resumed.length, 1)
    assert.match(resumed[0].headers.range, /^bytes=\d+-$/)
    assert.equal(Number(/\d+/.exec(resumed[0].headers.range)[0]) > 0, true)
    assert.equal(resumed[0].headers['if-range'], seeded.etag)
    assert.equal(sha(readFileSync(path.join(folder, 'film arşivi.mkv'))), seeded.sha256)
    assert.equal(existsSync(part), false)
    await app.screenshot('storage-downloads-done')

    // A file that changed on the service while paused is fetched again from its first byte.
    const second = await service.control('POST', '/__control/storage/files', { username: USER, name: 'değişen.bin', size: 4 * 1024 * 1024 })
    await service.control('POST', '/__control/storage/options', { rateBytesPerSec: 1024 * 1024 })
    await driver.executeScript(`window.__ostrelStorageTest.startDownload(arguments[0], arguments[1])`, `/storage/download/${second.fileId}`, 'değişen.bin')
    await waitFor(async () => Number(/(\d+)%/.exec((await rowText(driver, 'değişen.bin')) ?? '')?.[1] ?? 0) >= 10, { timeout: 20000, what: '10 %' })
    await clickRowButton(driver, 'değişen.bin', 'Duraklat')
    await waitFor(async () => /^Duraklatıldı/.test((await rowText(driver, 'değişen.bin')) ?? ''), { what: 'the second paused row' })
    const changed = await service.control('PATCH', `/__control/storage/files/${second.fileId}`, { size: 3 * 1024 * 1024 + 5, seed: 7 })
    await service.control('POST', '/__control/storage/options', { rateBytesPerSec: 0 })
    await clickRowButton(driver, 'değişen.bin', 'Devam Et')
    await waitFor(async () => (await rowText(driver, 'değişen.bin')) === 'Tamamlandı · açmak için tıkla', { timeout: 30000, what: 'the restarted row' })
    assert.equal(sha(readFileSync(path.join(folder, 'değişen.bin'))), changed.sha256)

    // The list survives in downloads.json, finished tasks as they are.
    const saved = await app.invoke('store|get', { path: 'downloads.json', key: 'tasks' })
    assert.deepEqual(saved.value.value.map((t) => [t.name, t.status]), [['değişen.bin', 'done'], ['film arşivi.mkv', 'done']])
  } finally {
    await app.stop()
  }
})

function readdir(dir) {
  return existsSync(dir) ? readdirSync(dir) : []
}
