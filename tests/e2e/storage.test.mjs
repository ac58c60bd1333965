// Uploads and downloads end to end in the real window against the stand-in service: a file chosen in
// the file dialog goes up through the native upload bridge with progress; a download into the download
// folder is paused and resumed from the downloads panel (a 206 from where the part file ended, with
// If-Range), and a resume after the file changed on the service starts over. The file manager: a
// folder filled with files from the picker, a rename, previews of an image and a PDF, a share with a
// friend and by link, and the link's page opened by a guest.

import assert from 'node:assert/strict'
import { createHash } from 'node:crypto'
import { execFileSync } from 'node:child_process'
import { appendFileSync, existsSync, mkdirSync, readFileSync, readdirSync, renameSync, rmSync, statSync, utimesSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { pathToFileURL } from 'node:url'
import { after, before, test } from 'node:test'
import { By, Key } from 'selenium-webdriver'
import { openSignedIn, waitForCss } from './lib/frame.mjs'
import { trimmedTextOf, waitText as waitPageText } from './lib/page.mjs'
import { dragOnto, openedBy } from './lib/drag.mjs'
import { makeProfile, startApp, waitFor } from './lib/harness.mjs'
import { startService } from './lib/service.mjs'

const USER = 'depokullanici'
const FRIEND = 'depoarkadas'
const PASSWORD = 'parola123'
const UI_TIMEOUT = 20000
const sha = (bytes) => createHash('sha256').update(bytes).digest('hex')

let service

before(async () => {
  service = await startService()
  await service.control('POST', '/__control/users', { username: USER, password: PASSWORD, email: 'depo@zemlor.test', verifiedEmail: true })
  await service.control('POST', '/__control/users', { username: FRIEND, password: PASSWORD, email: 'arkadas@zemlor.test', verifiedEmail: true })
  await service.control('POST', '/__control/friends', { a: USER, b: FRIEND })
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
    await openSignedIn(app, USER, PASSWORD)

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
    // The views hear progress at most every 100 ms: at least one report before the end, then the end.
    assert.ok(progress.length >= 2 && progress[0][0] < upload.length, `progress events: ${JSON.stringify(progress)}`)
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

test('a file chosen in the window\'s file chooser goes up from disk with its exact bytes; changed on disk since, it is refused', async () => {
  const profile = makeProfile()
  const bytes = Buffer.alloc(9 * 1024 * 1024 + 7)
  for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 31 + (i >> 13)) & 0xff
  const chosen = path.join(profile.home, 'seçilen dosya.bin')
  const changing = path.join(profile.home, 'değişecek.bin')
  writeFileSync(chosen, bytes)
  writeFileSync(changing, bytes.subarray(0, 1024 * 1024))
  // WebDriver hands the page its files past the desktop's chooser: the test switch records them as the
  // chooser would have.
  const app = await startApp({
    profile,
    env: { ZEMLOR_API_ORIGIN: service.origin, ZEMLOR_TEST_CHOSEN_FILES: JSON.stringify([chosen, changing]) },
  })
  try {
    const { driver } = app
    await openSignedIn(app, USER, PASSWORD)
    await driver.manage().setTimeouts({ script: 120000 })
    const upload = async (file, id) => {
      await driver.executeScript(`const i = document.createElement('input'); i.type = 'file'; i.id = arguments[0]; document.body.appendChild(i)`, id)
      await driver.findElement(By.css(`#${id}`)).sendKeys(file)
      return { id }
    }
    const send = (id) =>
      driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         window.__ostrelStorageTest.uploadInput(arguments[0], '/storage/upload').then(done, (e) => done({ failed: String(e) }))`,
        `#${id}`,
      )
    await upload(chosen, 'chosen-file')
    const sent = await send('chosen-file')
    assert.equal(sent.result?.ok, true, JSON.stringify(sent))
    const stored = (await service.control('GET', '/__control/storage/files')).find((f) => f.fileId === sent.result.data.file.fileId)
    assert.equal(stored.sha256, sha(bytes))
    assert.equal(stored.name, 'seçilen dosya.bin')

    // Replaced on disk after the page got it by a file of the same name, size and time but other bytes:
    // the page still sees the file it was given and matches it to its handle, and the native side, which
    // reads it from disk, finds another file there and refuses it, so nothing is stored. (Only touching it
    // would leave the page to WebKit, which may or may not read the File's time afresh: then the page
    // sends the slices itself, and the bytes it sends are the file's own.)
    await upload(changing, 'changing-file')
    const { atime, mtime } = statSync(changing)
    writeFileSync(`${changing}.yeni`, Buffer.alloc(1024 * 1024, 0x5a))
    renameSync(`${changing}.yeni`, changing)
    utimesSync(changing, atime, mtime)
    const before = (await service.control('GET', '/__control/storage/files')).length
    const refused = await send('changing-file')
    assert.notEqual(refused.result?.ok, true, JSON.stringify(refused))
    assert.match(JSON.stringify(refused), /Dosya seçildikten sonra değişti: değişecek\.bin/)
    assert.equal((await service.control('GET', '/__control/storage/files')).length, before, 'nothing was stored')
  } finally {
    await app.stop()
  }
})

test('a file dropped on the window from a file manager goes up from disk with its exact bytes; changed on disk since, it is refused', async () => {
  const profile = makeProfile()
  // Larger than what the loopback connection holds, so that the send is still reading it while the
  // service waits before it takes the body.
  const bytes = Buffer.alloc(48 * 1024 * 1024 + 11)
  for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 37 + (i >> 12)) & 0xff
  const dropped = path.join(profile.home, 'bırakılan rapor%1.bin')
  const changing = path.join(profile.home, 'değişecek.bin')
  writeFileSync(dropped, bytes)
  writeFileSync(changing, bytes)
  const app = await startApp({ profile, env: { ZEMLOR_API_ORIGIN: service.origin } })
  try {
    const { driver } = app
    await openSignedIn(app, USER, PASSWORD)
    await driver.get('zemlor://localhost/storage/files')
    await waitForCss(driver, '[data-test="listing"]', 'the file manager')
    const stored = () => service.control('GET', '/__control/storage/files')
    const before = (await stored()).length
    const uploadsPath = '/api/storage/upload'

    // The service waits before it reads the upload: meanwhile the send holds the file open in the
    // program's own process (on the page's road WebKit's processes read it slice by slice, never the
    // program).
    await service.control('POST', '/__control/fault', { method: 'POST', path: uploadsPath, stallMs: 2500, times: 1 })
    const drag = await dragOnto(driver, '[data-test="listing"]', { files: [dropped] })
    assert.equal(drag.dropped, true, JSON.stringify(drag))
    assert.ok(drag.asked.includes('text/uri-list'), JSON.stringify(drag))
    const listed = (await app.invoke('upload_chosen', {})).value
    assert.deepEqual(listed.map((c) => [c.name, c.size]), [['bırakılan rapor%1.bin', bytes.length]])
    assert.match(listed[0].handle, /^f\d+$/)
    await waitFor(() => openedBy(dropped).includes('zemlor-ostrel'), { timeout: 10000, interval: 20, what: 'the program itself reading the dropped file' })
    const file = await waitFor(async () => (await stored()).find((f) => f.name === 'bırakılan rapor%1.bin'), { timeout: 60000, what: 'the stored file' })
    assert.equal(file.sha256, sha(bytes))
    assert.equal(file.size, bytes.length)
    await waitFor(async () => (await tileNames(driver)).includes('bırakılan rapor%1.bin'), { timeout: UI_TIMEOUT, what: 'the uploaded tile' })

    // Grown on disk while the send reads it: the send stops before its last block, nothing is stored, and
    // the page says the upload failed.
    await service.control('POST', '/__control/fault', { method: 'POST', path: uploadsPath, stallMs: 4000, times: 1 })
    assert.equal((await dragOnto(driver, '[data-test="listing"]', { files: [changing] })).dropped, true)
    await waitFor(() => openedBy(changing).includes('zemlor-ostrel'), { timeout: 10000, interval: 20, what: 'the program itself reading the second file' })
    appendFileSync(changing, 'sonradan eklendi')
    await waitText(driver, '[data-test="flash"]', 'değişecek.bin yüklenemedi', 'the refusal')
    assert.equal((await stored()).length, before + 1, 'nothing more was stored')

    // A drag the page starts itself names whatever its script wrote: a file: URI there gives no handle.
    const secret = path.join(profile.home, 'gizli.txt')
    writeFileSync(secret, 'gizli')
    await driver.executeScript(
      `const d = document.createElement('div'); d.id = 'own-drag'; d.draggable = true; d.textContent = 'sürükle';
       d.style = 'position:fixed;left:20px;bottom:20px;width:120px;height:40px;background:#fc0;z-index:9999';
       d.addEventListener('dragstart', (e) => e.dataTransfer.setData('text/uri-list', arguments[0]));
       document.body.appendChild(d);
       window.__ownDrops = [];
       document.addEventListener('drop', (e) => window.__ownDrops.push([...e.dataTransfer.types]), true)`,
      pathToFileURL(secret).href,
    )
    const own = await driver.executeScript(`const r = document.querySelector('#own-drag').getBoundingClientRect(); return [Math.round(r.x + 60), Math.round(r.y + 20)]`)
    const chosenBefore = (await app.invoke('upload_chosen', {})).value.length
    await dragOnto(driver, '[data-test="listing"]', { from: own })
    await waitFor(async () => (await driver.executeScript('return window.__ownDrops')).length > 0, { what: 'the page\'s own drop' })
    assert.equal((await app.invoke('upload_chosen', {})).value.length, chosenBefore, 'the page\'s own drag gave no handle')
  } finally {
    await app.stop()
  }
})

test('the download folder: one picked outside home is admitted, made again when removed, the root refused, and a full disk emptied by Sil', async () => {
  const profile = makeProfile()
  // Outside home, downloads, documents and desktop, like a second disk under /mnt.
  const disk2 = path.join(profile.root, 'disk2', 'indirilenler')
  mkdirSync(disk2, { recursive: true })
  // A small file system of its own, so that a download fills it (the tests run as root).
  const full = path.join(profile.root, 'dolu')
  mkdirSync(full)
  execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=1m', 'tmpfs', full])
  const app = await startApp({
    profile,
    env: { ZEMLOR_API_ORIGIN: service.origin, ZEMLOR_TEST_DIALOG_ANSWERS: JSON.stringify([disk2, '/', full]) },
  })
  try {
    const { driver } = app
    await openSignedIn(app, USER, PASSWORD)
    await driver.manage().setTimeouts({ script: 60000 })
    await driver.findElement(By.css('.downloads-button')).click()
    await waitForCss(driver, '.downloads-panel', 'the downloads panel')
    const changeFolder = () => driver.findElement(By.css('.downloads-panel [title="Klasörü Değiştir"]')).click()
    const download = (file, name) =>
      driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         window.__ostrelStorageTest.startDownload(arguments[0], arguments[1]).then(done, (e) => done({ failed: String(e) }))`,
        `/storage/download/${file.fileId}`,
        name,
      )

    await changeFolder()
    await waitFor(async () => (await app.invoke('store|get', { path: 'settings.json', key: 'downloadDir' })).value?.value === disk2, { what: 'the stored folder' })
    const first = await service.control('POST', '/__control/storage/files', { username: USER, name: 'ikinci disk.bin', size: 300 * 1024 })
    assert.deepEqual(await download(first, 'ikinci disk.bin'), { ok: true })
    assert.equal(sha(readFileSync(path.join(disk2, 'ikinci disk.bin'))), first.sha256)

    // The folder is removed behind the program's back: the next download makes it again.
    rmSync(disk2, { recursive: true })
    assert.deepEqual(await download(first, 'yeniden.bin'), { ok: true })
    assert.equal(sha(readFileSync(path.join(disk2, 'yeniden.bin'))), first.sha256)

    // The root cannot be admitted: the reason is shown and the setting stays.
    await changeFolder()
    const refusal = await waitForCss(driver, '.downloads-refusal', 'the refusal')
    assert.equal(await refusal.getText(), 'İndirme klasörü yapılamaz: / (dosya sisteminin kökü verilemez)')
    assert.equal((await app.invoke('store|get', { path: 'settings.json', key: 'downloadDir' })).value.value, disk2)

    // A full disk: the task keeps its part while it can resume and says so; Sil removes the part.
    await changeFolder()
    await waitFor(async () => (await app.invoke('store|get', { path: 'settings.json', key: 'downloadDir' })).value?.value === full, { what: 'the small disk stored' })
    const big = await service.control('POST', '/__control/storage/files', { username: USER, name: 'sığmaz.bin', size: 3 * 1024 * 1024 })
    const failed = await download(big, 'sığmaz.bin')
    assert.deepEqual(failed, { ok: false, error: 'Diskte yer kalmadı · yer açınca Devam Et ile kaldığı yerden sürer' })
    assert.deepEqual(readdirSync(full), ['sığmaz.bin.part'])
    assert.equal(await rowText(driver, 'sığmaz.bin'), 'Diskte yer kalmadı · yer açınca Devam Et ile kaldığı yerden sürer')
    await clickRowButton(driver, 'sığmaz.bin', 'Sil')
    await waitFor(async () => readdirSync(full).length === 0, { what: 'the part file removed' })
  } finally {
    // Unmounted first: stopping the program removes the profile, and the mount with it.
    execFileSync('umount', ['-l', full])
    await app.stop()
  }
})

function readdir(dir) {
  return existsSync(dir) ? readdirSync(dir) : []
}

const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64')
const PDF = Buffer.from(
  '%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n' +
    '3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n',
)

const tileNames = (driver) => driver.executeScript(`return [...document.querySelectorAll('[data-test="tile"] .tile-name')].map((e) => e.textContent)`)

const waitText = (driver, css, expected, what) => waitPageText(driver, css, expected, what, UI_TIMEOUT, { read: trimmedTextOf })

// Opens a tile's context menu and picks an entry by its label.
async function tileMenu(driver, name, label) {
  const opened = await driver.executeScript(
    `const tile = [...document.querySelectorAll('[data-test="tile"]')].find((t) => t.querySelector('.tile-name').textContent === arguments[0]);
     if (!tile) return false;
     const r = tile.getBoundingClientRect();
     tile.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: r.left + 10, clientY: r.top + 10 }));
     return true`,
    name,
  )
  assert.ok(opened, `the tile ${name}`)
  const entry = await driver.wait(async () => {
    const found = await driver.findElements(By.xpath(`//li[contains(@class,"ctx-item")][normalize-space(.)="${label}"]`))
    return found[0]
  }, UI_TIMEOUT, `the menu entry ${label}`)
  await entry.click()
}

async function typeInDialog(driver, value) {
  const input = await waitForCss(driver, '.dialog-input', 'the input dialog')
  await input.clear()
  await input.sendKeys(value, Key.ENTER)
}

test('the file manager: a folder of uploads, a rename, previews, a share with a friend and by link, the link page as a guest', async () => {
  const profile = makeProfile()
  const photo = path.join(profile.home, 'kumsal.png')
  const report = path.join(profile.home, 'rapor.pdf')
  writeFileSync(photo, PNG)
  writeFileSync(report, PDF)

  const app = await startApp({ profile, env: { ZEMLOR_API_ORIGIN: service.origin } })
  try {
    const { driver } = app
    await openSignedIn(app, USER, PASSWORD)
    await driver.get('zemlor://localhost/storage/files')
    await waitForCss(driver, '[data-test="listing"]', 'the file manager')

    // A new folder, opened, filled from the picker with two files at once (each through the upload bridge).
    await (await driver.findElement(By.css('[data-test="new-folder"]'))).click()
    await typeInDialog(driver, 'Tatil 2026')
    await waitText(driver, '[data-test="flash"]', 'Klasör oluşturuldu', 'the new folder')
    await driver.wait(async () => (await tileNames(driver)).includes('Tatil 2026'), UI_TIMEOUT, 'the folder tile')
    await driver.executeScript(`[...document.querySelectorAll('[data-test="tile"]')].find((t) => t.textContent.includes('Tatil 2026')).click()`)
    await waitText(driver, '[data-test="crumbs"]', /Tatil 2026$/, 'the opened folder')
    const picker = await driver.findElement(By.css('[data-test="upload-input"]'))
    await driver.executeScript('arguments[0].hidden = false', picker)
    await picker.sendKeys(`${photo}\n${report}`)
    await driver.wait(async () => JSON.stringify((await tileNames(driver)).sort()) === JSON.stringify(['kumsal.png', 'rapor.pdf']), 60000, 'the two uploaded tiles')
    const stored = () => service.control('GET', '/__control/storage/files')
    const folders = await service.control('GET', '/__control/storage/folders')
    const tatil = folders.find((f) => f.name === 'Tatil 2026')
    const uploaded = (await stored()).filter((f) => f.folderId === tatil.id)
    assert.deepEqual(uploaded.map((f) => [f.name, f.sha256]).sort(), [['kumsal.png', sha(PNG)], ['rapor.pdf', sha(PDF)]])
    await app.screenshot('storage-files-uploaded')

    // Rename.
    await tileMenu(driver, 'rapor.pdf', 'Yeniden Adlandır')
    await typeInDialog(driver, 'yıllık rapor.pdf')
    await waitText(driver, '[data-test="flash"]', 'Yeniden adlandırıldı', 'the rename')
    await driver.wait(async () => (await tileNames(driver)).includes('yıllık rapor.pdf'), UI_TIMEOUT, 'the renamed tile')

    // Previews: the image from a blob in an image element, the PDF from a blob in a sandboxed frame.
    await driver.executeScript(`[...document.querySelectorAll('[data-test="tile"]')].find((t) => t.textContent.includes('kumsal.png')).click()`)
    const image = await waitForCss(driver, '[data-test="preview"] img', 'the image preview')
    await driver.wait(async () => (await driver.executeScript('return arguments[0].complete && arguments[0].naturalWidth', image)) === 1, UI_TIMEOUT, 'the image shown')
    assert.match(await image.getAttribute('src'), /^blob:/)
    await app.screenshot('storage-preview-image')
    await (await driver.findElement(By.css('[data-test="preview-close"]'))).click()
    await tileMenu(driver, 'yıllık rapor.pdf', 'Önizle')
    const frame = await waitForCss(driver, '[data-test="preview"] iframe', 'the PDF frame')
    assert.equal(await frame.getAttribute('sandbox'), '')
    assert.match(await frame.getAttribute('src'), /^blob:/)
    await app.screenshot('storage-preview-pdf')
    await (await driver.findElement(By.css('[data-test="preview-close"]'))).click()

    // Share with the friend.
    await tileMenu(driver, 'kumsal.png', 'Arkadaşla Paylaş')
    const row = await waitForCss(driver, '[data-test="friend-row"] input[type="checkbox"]', 'the friend row')
    await row.click()
    await (await driver.findElement(By.css('[data-test="share-submit"]'))).click()
    await waitText(driver, '[data-test="flash"]', 'Arkadaşla paylaşıldı', 'the friend share')
    const shares = await service.control('GET', '/__control/friend-shares')
    const png = uploaded.find((f) => f.name === 'kumsal.png')
    assert.deepEqual(shares.map((s) => [s.itemType, s.itemId, s.canDownload]), [['file', png.id, true]])

    // Share by link: the link stays shown until the dialog is closed.
    await tileMenu(driver, 'kumsal.png', 'Link Paylaş')
    await (await waitForCss(driver, '[data-test="link-create"]', 'the link dialog')).click()
    const urlField = await waitForCss(driver, '[data-test="link-url"]', 'the created link')
    const link = await urlField.getAttribute('value')
    assert.match(link, new RegExp(`^${service.origin}/share/[A-Za-z0-9_-]+$`))
    assert.match(await trimmedTextOf(driver, '[data-test="link-state"]'), /^Link (kopyalandı|oluşturuldu, kopyalanamadı)$/)
    await app.screenshot('storage-share-link')
    await (await driver.findElement(By.css('[data-test="link-close"]'))).click()
    await waitText(driver, '[data-test="flash"]', /^Paylaşım linki (kopyalandı|oluşturuldu)$/, 'the link flash')

    // The link's page as a guest: signed out, it shows the file and downloads it into the download folder.
    await (await driver.findElement(By.css('.sign-out'))).click()
    await waitForCss(driver, '.top-login', 'the signed-out frame')
    await driver.get(`zemlor://localhost${new URL(link).pathname}`)
    await waitText(driver, '[data-test="link-name"]', 'kumsal.png', 'the link page')
    assert.equal(await trimmedTextOf(driver, '[data-test="link-meta"]'), '70.0 B · image/png · 0 indirme')
    await (await driver.findElement(By.css('[data-test="link-download"]'))).click()
    await waitText(driver, '[data-test="link-message"]', 'İndirildi', 'the guest download')
    await app.screenshot('storage-link-page-guest')
    const dirAnswer = await app.invoke('path|base_dir', { dir: 'download' })
    const saved = path.join(dirAnswer.value, 'ostrel', 'kumsal.png')
    await waitFor(() => existsSync(saved), { timeout: UI_TIMEOUT, what: 'the saved file' })
    assert.equal(sha(readFileSync(saved)), sha(PNG))
    const code = new URL(link).pathname.split('/').pop()
    const links = await service.control('GET', '/__control/storage/links')
    assert.equal(links.find((l) => l.code === code).downloads, 1)
  } finally {
    await app.stop()
  }
})
