// Downloads across a restart of the program, in the real window against the stand-in service: the
// program is stopped between the steps and started again on the same profile. A paused task, and one
// still running when the program ended, resume into their own part files (Range and If-Range from where
// they end) and land under their own names; a cancelled one takes its part file with it; a task that failed on a full disk still says why, "Sil"
// frees its space, and "Devam Et" goes on from where it stopped once there is room. A part file that
// was already whole when the program ended is finished on "Devam Et"; one that another user of the
// download folder replaced by a link is refused, and the file it points at keeps every byte.

import assert from 'node:assert/strict'
import { createHash } from 'node:crypto'
import { execFileSync } from 'node:child_process'
import { existsSync, lstatSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync, symlinkSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { after, before, test } from 'node:test'
import { By } from 'selenium-webdriver'
import { putOffPluginNotice, signIn, waitForCss } from './lib/frame.mjs'
import { makeProfile, startApp, waitFor } from './lib/harness.mjs'
import { startService } from './lib/service.mjs'

const USER = 'indirenkullanici'
const PASSWORD = 'parola123'
const DONE_TEXT = 'Tamamlandı · açmak için tıkla'
const NO_SPACE_RESUMABLE = 'Diskte yer kalmadı · yer açınca Devam Et ile kaldığı yerden sürer'
const sha = (bytes) => createHash('sha256').update(bytes).digest('hex')

let service

before(async () => {
  service = await startService()
  await service.control('POST', '/__control/users', { username: USER, password: PASSWORD, email: 'indiren@zemlor.test', verifiedEmail: true })
})

after(async () => {
  await service?.stop()
})

// Starts the program on the profile, signed in (a kept session or the sign-in page), with the downloads
// panel open.
async function startWithPanel(profile, env = {}) {
  const app = await startApp({ profile, env: { ZEMLOR_API_ORIGIN: service.origin, ...env } })
  try {
    const { driver } = app
    await app.openStart()
    await driver.wait(async () => (await driver.findElements(By.css('.top-login, .top-username'))).length > 0, 20000, 'the frame')
    if ((await driver.findElements(By.css('.top-username'))).length === 0) {
      await putOffPluginNotice(app)
      await signIn(driver, USER, PASSWORD)
    }
    await driver.manage().setTimeouts({ script: 60000 })
    await driver.findElement(By.css('.downloads-button')).click()
    await waitForCss(driver, '.downloads-panel', 'the downloads panel')
    return app
  } catch (e) {
    await app.stop({ keepProfile: true })
    throw e
  }
}

const rowText = (driver, name) =>
  driver.executeScript(
    `const row = [...document.querySelectorAll('.downloads-row')].find((r) => r.querySelector('.downloads-name')?.textContent === arguments[0]);
     return row ? row.querySelector('.downloads-text').textContent : null`,
    name,
  )

const percentOf = async (driver, name) => Number(/(\d+)%/.exec((await rowText(driver, name)) ?? '')?.[1] ?? 0)

async function clickRowButton(driver, name, title) {
  const clicked = await driver.executeScript(
    `const row = [...document.querySelectorAll('.downloads-row')].find((r) => r.querySelector('.downloads-name')?.textContent === arguments[0]);
     const b = row?.querySelector('[title="' + arguments[1] + '"]'); if (b) b.click(); return !!b`,
    name,
    title,
  )
  assert.ok(clicked, `the ${title} button of ${name}`)
}

// Picks an entry of a row's context menu, as a right click opens it.
async function rowMenu(driver, name, label) {
  const opened = await driver.executeScript(
    `const row = [...document.querySelectorAll('.downloads-row')].find((r) => r.querySelector('.downloads-name')?.textContent === arguments[0]);
     if (!row) return false;
     const r = row.getBoundingClientRect();
     row.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: r.left + 10, clientY: r.top + 10 }));
     return true`,
    name,
  )
  assert.ok(opened, `the row ${name}`)
  const entry = await driver.wait(
    async () => (await driver.findElements(By.xpath(`//li[contains(@class,"ctx-item")][normalize-space(.)="${label}"]`)))[0],
    20000,
    `the menu entry ${label}`,
  )
  await entry.click()
}

const startDownload = (driver, file, name) =>
  driver.executeScript(`void window.__ostrelStorageTest.startDownload(arguments[0], arguments[1])`, `/storage/download/${file.fileId}`, name)

const download = (driver, file, name) =>
  driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.__ostrelStorageTest.startDownload(arguments[0], arguments[1]).then(done, (e) => done({ failed: String(e) }))`,
    `/storage/download/${file.fileId}`,
    name,
  )

const savedTasks = async (app) => (await app.invoke('store|get', { path: 'downloads.json', key: 'tasks' })).value?.value ?? []

// Waits until the program has written down the failure (the list's status, the task's record of why),
// as it has long before a user could quit it.
async function savedFailure(app, name) {
  await waitFor(
    async () => {
      const task = (await savedTasks(app)).find((t) => t.name === name)
      const jobs = (await app.invoke('store|get', { path: 'download-jobs.json', key: 'jobs' })).value?.value ?? {}
      return task?.status === 'error' && jobs[task.id]?.error === NO_SPACE_RESUMABLE
    },
    { what: `the failure of ${name} saved` },
  )
}

const downloadRequests = async (file) => (await service.requests()).filter((r) => r.path === `/api/storage/download/${file.fileId}`)

test('after a restart a paused download and one cut off by the end of the program resume into their part files under their own names, and a cancelled one takes its part file with it', async () => {
  const profile = makeProfile()
  let app = await startWithPanel(profile)
  let folder
  let kept
  let film
  let other
  let cut
  try {
    const { driver } = app
    folder = path.join((await app.invoke('path|base_dir', { dir: 'download' })).value, 'ostrel')
    film = await service.control('POST', '/__control/storage/files', { username: USER, name: 'yaz tatili.mkv', size: 6 * 1024 * 1024 })
    other = await service.control('POST', '/__control/storage/files', { username: USER, name: 'iptal edilecek.iso', size: 5 * 1024 * 1024 })
    cut = await service.control('POST', '/__control/storage/files', { username: USER, name: 'yarıda kalan.bin', size: 32 * 1024 * 1024 })
    // Slowed down, so that both can be paused part of the way.
    await service.control('POST', '/__control/storage/options', { rateBytesPerSec: 1024 * 1024 })
    await startDownload(driver, film, 'yaz tatili.mkv')
    await startDownload(driver, other, 'iptal edilecek.iso')
    await startDownload(driver, cut, 'yarıda kalan.bin')
    await waitFor(async () => (await percentOf(driver, 'yaz tatili.mkv')) >= 30, { timeout: 20000, what: '30 % of the film' })
    await clickRowButton(driver, 'yaz tatili.mkv', 'Duraklat')
    await waitFor(async () => (await percentOf(driver, 'iptal edilecek.iso')) >= 20, { timeout: 20000, what: '20 % of the image' })
    await clickRowButton(driver, 'iptal edilecek.iso', 'Duraklat')
    for (const name of ['yaz tatili.mkv', 'iptal edilecek.iso']) {
      await waitFor(async () => /^Duraklatıldı · \d+%$/.test((await rowText(driver, name)) ?? ''), { what: `${name} paused` })
    }
    assert.deepEqual(readdirSync(folder).sort(), ['iptal edilecek.iso.part', 'yarıda kalan.bin.part', 'yaz tatili.mkv.part'])
    // The third task is still running when the program ends.
    assert.match((await rowText(driver, 'yarıda kalan.bin')) ?? '', /%/)
  } finally {
    await app.stop({ keepProfile: true })
  }
  // What the part files hold once the program has gone.
  kept = statSync(path.join(folder, 'yaz tatili.mkv.part')).size
  assert.ok(kept > 0 && kept < film.size, `the film's part file holds ${kept} bytes`)
  assert.ok(statSync(path.join(folder, 'iptal edilecek.iso.part')).size > 0)
  const cutKept = statSync(path.join(folder, 'yarıda kalan.bin.part')).size
  assert.ok(cutKept > 0 && cutKept < cut.size, `the cut-off part file holds ${cutKept} bytes`)

  await service.control('POST', '/__control/storage/options', { rateBytesPerSec: 0 })
  await service.control('DELETE', '/__control/requests')
  app = await startWithPanel(profile)
  try {
    const { driver } = app
    await waitFor(async () => /^Duraklatıldı · \d+%$/.test((await rowText(driver, 'yaz tatili.mkv')) ?? ''), { what: 'the film paused after the restart' })

    await clickRowButton(driver, 'yaz tatili.mkv', 'Devam Et')
    await waitFor(async () => (await rowText(driver, 'yaz tatili.mkv')) === DONE_TEXT, { timeout: 30000, what: 'the resumed film' })
    // Asked for the rest of the same file, from where the part file ended.
    const asked = await downloadRequests(film)
    assert.deepEqual(asked.map((r) => [r.headers.range, r.headers['if-range']]), [[`bytes=${kept}-`, film.etag]])
    assert.equal(sha(readFileSync(path.join(folder, 'yaz tatili.mkv'))), film.sha256)
    assert.equal((await savedTasks(app)).find((t) => t.name === 'yaz tatili.mkv').path, path.join(folder, 'yaz tatili.mkv'))

    // The task cut off counts what its part file holds, and goes on from there.
    assert.equal(await rowText(driver, 'yarıda kalan.bin'), `Duraklatıldı · ${Math.round((cutKept / cut.size) * 100)}%`)
    await clickRowButton(driver, 'yarıda kalan.bin', 'Devam Et')
    await waitFor(async () => (await rowText(driver, 'yarıda kalan.bin')) === DONE_TEXT, { timeout: 30000, what: 'the resumed cut-off task' })
    assert.deepEqual((await downloadRequests(cut)).map((r) => [r.headers.range, r.headers['if-range']]), [[`bytes=${cutKept}-`, cut.etag]])
    assert.equal(sha(readFileSync(path.join(folder, 'yarıda kalan.bin'))), cut.sha256)

    await clickRowButton(driver, 'iptal edilecek.iso', 'İptal')
    await waitFor(async () => (await rowText(driver, 'iptal edilecek.iso')) === null, { what: 'the cancelled row gone' })
    await waitFor(async () => !existsSync(path.join(folder, 'iptal edilecek.iso.part')), { what: 'the cancelled part file removed' })
    // Only the finished file: no numbered copy, no part file left behind.
    assert.deepEqual(readdirSync(folder).sort(), ['yarıda kalan.bin', 'yaz tatili.mkv'])
    assert.deepEqual((await savedTasks(app)).map((t) => t.name).sort(), ['yarıda kalan.bin', 'yaz tatili.mkv'])
    assert.equal((await downloadRequests(other)).length, 0)
  } finally {
    await app.stop()
  }
})

test('after a restart a part file that was already whole is finished, and one replaced by a link is refused without touching what it points at', async () => {
  const profile = makeProfile()
  let app = await startWithPanel(profile)
  let folder
  let whole
  let film
  try {
    const { driver } = app
    folder = path.join((await app.invoke('path|base_dir', { dir: 'download' })).value, 'ostrel')
    whole = await service.control('POST', '/__control/storage/files', { username: USER, name: 'bütün.bin', size: 4 * 1024 * 1024 })
    film = await service.control('POST', '/__control/storage/files', { username: USER, name: 'movie.mkv', size: 4 * 1024 * 1024 })
    await service.control('POST', '/__control/storage/options', { rateBytesPerSec: 1024 * 1024 })
    for (const [file, name] of [[whole, 'bütün.bin'], [film, 'movie.mkv']]) {
      await startDownload(driver, file, name)
      await waitFor(async () => (await percentOf(driver, name)) >= 10, { timeout: 20000, what: `10 % of ${name}` })
      await clickRowButton(driver, name, 'Duraklat')
      await waitFor(async () => /^Duraklatıldı · \d+%$/.test((await rowText(driver, name)) ?? ''), { what: `${name} paused` })
    }
  } finally {
    await app.stop({ keepProfile: true })
    await service.control('POST', '/__control/storage/options', { rateBytesPerSec: 0 })
  }
  // While the program is gone: the first part file gets its last byte (the end came before the
  // rename), and the second is replaced by a link to the user's shell start file.
  const login = await (await fetch(`${service.origin}/api/auth/login`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ username: USER, password: PASSWORD }),
  })).json()
  const bytes = Buffer.from(await (await fetch(`${service.origin}/api/storage/download/${whole.fileId}`, { headers: { authorization: `Bearer ${login.token}` } })).arrayBuffer())
  assert.equal(sha(bytes), whole.sha256)
  writeFileSync(path.join(folder, 'bütün.bin.part'), bytes)
  const bashrc = path.join(profile.home, '.bashrc')
  const kept = 'export PATH=$HOME/bin:$PATH\n'
  writeFileSync(bashrc, kept)
  rmSync(path.join(folder, 'movie.mkv.part'))
  symlinkSync(bashrc, path.join(folder, 'movie.mkv.part'))

  await service.control('DELETE', '/__control/requests')
  app = await startWithPanel(profile)
  try {
    const { driver } = app
    await waitFor(async () => /^Duraklatıldı/.test((await rowText(driver, 'bütün.bin')) ?? ''), { what: 'the whole one paused after the restart' })
    await clickRowButton(driver, 'bütün.bin', 'Devam Et')
    await waitFor(async () => (await rowText(driver, 'bütün.bin')) === DONE_TEXT, { timeout: 30000, what: 'the whole part file finished' })
    assert.deepEqual((await downloadRequests(whole)).map((r) => r.headers.range), [`bytes=${bytes.length}-`])
    assert.equal(sha(readFileSync(path.join(folder, 'bütün.bin'))), whole.sha256)
    assert.equal(existsSync(path.join(folder, 'bütün.bin.part')), false)

    await clickRowButton(driver, 'movie.mkv', 'Devam Et')
    const refused = 'İndirme dosyası kullanılamaz: “movie.mkv.part” düz bir dosya değil ya da size ait değil'
    await waitFor(async () => (await rowText(driver, 'movie.mkv')) === refused, { timeout: 30000, what: 'the linked part file refused' })
    assert.equal(readFileSync(bashrc, 'utf8'), kept)
    assert.ok(lstatSync(path.join(folder, 'movie.mkv.part')).isSymbolicLink())
    assert.equal(existsSync(path.join(folder, 'movie.mkv')), false)
    assert.deepEqual(await downloadRequests(film), [])
  } finally {
    await app.stop()
  }
})

test('after a restart a task that failed on a full disk still says why, Sil frees its space, and Devam Et goes on where it stopped', async () => {
  const profile = makeProfile()
  // A small file system of its own, so that a download fills it (the tests run as root).
  const full = path.join(profile.root, 'dolu')
  mkdirSync(full)
  execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=1m', 'tmpfs', full])
  let app
  try {
    // The dialog answers the small disk when the download folder is changed.
    app = await startWithPanel(profile, { ZEMLOR_TEST_DIALOG_ANSWERS: JSON.stringify([full]) })
    const big = await service.control('POST', '/__control/storage/files', { username: USER, name: 'sığmaz.bin', size: 3 * 1024 * 1024 })
    const small = await service.control('POST', '/__control/storage/files', { username: USER, name: 'küçük.bin', size: 200 * 1024 })
    const later = await service.control('POST', '/__control/storage/files', { username: USER, name: 'sonra.bin', size: 2 * 1024 * 1024 })
    try {
      await app.driver.findElement(By.css('.downloads-panel [title="Klasörü Değiştir"]')).click()
      await waitFor(async () => (await app.invoke('store|get', { path: 'settings.json', key: 'downloadDir' })).value?.value === full, { what: 'the small disk stored' })
      assert.deepEqual(await download(app.driver, big, 'sığmaz.bin'), { ok: false, error: NO_SPACE_RESUMABLE })
      assert.deepEqual(readdirSync(full), ['sığmaz.bin.part'])
      await savedFailure(app, 'sığmaz.bin')
    } finally {
      await app.stop({ keepProfile: true })
    }

    app = await startWithPanel(profile)
    try {
      const { driver } = app
      await waitFor(async () => (await rowText(driver, 'sığmaz.bin')) !== null, { what: 'the failed row after the restart' })
      assert.equal(await rowText(driver, 'sığmaz.bin'), NO_SPACE_RESUMABLE)
      await clickRowButton(driver, 'sığmaz.bin', 'Sil')
      await waitFor(async () => readdirSync(full).length === 0, { what: 'the part file removed' })
      assert.equal(await rowText(driver, 'sığmaz.bin'), null)
      // The space is back: a small file fits.
      assert.deepEqual(await download(driver, small, 'küçük.bin'), { ok: true })
      assert.equal(sha(readFileSync(path.join(full, 'küçük.bin'))), small.sha256)
      // The next one fills the disk again and keeps its part file.
      assert.deepEqual(await download(driver, later, 'sonra.bin'), { ok: false, error: NO_SPACE_RESUMABLE })
      await savedFailure(app, 'sonra.bin')
    } finally {
      await app.stop({ keepProfile: true })
    }
    const kept = statSync(path.join(full, 'sonra.bin.part')).size
    assert.ok(kept > 0 && kept < later.size, `the part file holds ${kept} bytes`)

    // Room is made while the program is not running.
    execFileSync('mount', ['-o', 'remount,size=8m', full])
    await service.control('DELETE', '/__control/requests')
    app = await startWithPanel(profile)
    try {
      const { driver } = app
      await waitFor(async () => (await rowText(driver, 'sonra.bin')) !== null, { what: 'the failed row after the second restart' })
      assert.equal(await rowText(driver, 'sonra.bin'), NO_SPACE_RESUMABLE)
      await rowMenu(driver, 'sonra.bin', 'Devam Et')
      await waitFor(async () => (await rowText(driver, 'sonra.bin')) === DONE_TEXT, { timeout: 30000, what: 'the resumed row' })
      const asked = await downloadRequests(later)
      assert.deepEqual(asked.map((r) => [r.headers.range, r.headers['if-range']]), [[`bytes=${kept}-`, later.etag]])
      assert.equal(sha(readFileSync(path.join(full, 'sonra.bin'))), later.sha256)
      assert.deepEqual(readdirSync(full).sort(), ['küçük.bin', 'sonra.bin'])
    } finally {
      await app.stop({ keepProfile: true })
    }
  } finally {
    // Unmounted first: removing the profile would otherwise stop at the mount.
    execFileSync('umount', ['-l', full])
    profile.remove()
  }
})
