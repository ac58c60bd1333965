// The community and the game manager in the real window against the stand-in: a shared ZIP script is
// previewed as its directory listing, an app page shows its sanitised description and its versions, and
// a game-manager project is opened, one of its error messages edited and its public endpoint tried from
// the API tester (the key masked on screen, the real one in the request).

import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { after, before, test } from 'node:test'
import { By } from 'selenium-webdriver'
import { openSignedIn, waitForCss } from './lib/frame.mjs'
import { texts, trimmedTextOf } from './lib/page.mjs'
import { startApp, waitFor } from './lib/harness.mjs'
import { startService } from './lib/service.mjs'

const USER = 'toplulukcu'
const PASSWORD = 'parola123'
const UI_TIMEOUT = 20000

let service
let token
let project

async function api(method, apiPath, body) {
  const answer = await fetch(`${service.origin}/api${apiPath}`, {
    method,
    headers: { authorization: `Bearer ${token}`, ...(body === undefined ? {} : { 'content-type': 'application/json' }) },
    body: body === undefined ? undefined : JSON.stringify(body),
  })
  const text = await answer.text()
  return { status: answer.status, body: text ? JSON.parse(text) : undefined }
}

// A ZIP made by the zip tool (scripts/setup installs it): two folders, three files, one of them large.
function zipArchive() {
  const dir = mkdtempSync(path.join(tmpdir(), 'zemlor-zip-'))
  try {
    mkdirSync(path.join(dir, 'src', 'lib'), { recursive: true })
    mkdirSync(path.join(dir, 'belgeler'))
    writeFileSync(path.join(dir, 'src', 'lib', 'yardımcı.sh'), 'echo merhaba\n')
    writeFileSync(path.join(dir, 'belgeler', 'BENİOKU.md'), '# Araç\n')
    writeFileSync(path.join(dir, 'büyük.bin'), Buffer.alloc(3 * 1024 * 1024))
    execFileSync('zip', ['-q', '-r', path.join(dir, 'arac.zip'), 'src', 'belgeler', 'büyük.bin'], { cwd: dir })
    return readFileSync(path.join(dir, 'arac.zip'))
  } finally {
    rmSync(dir, { recursive: true, force: true })
  }
}

before(async () => {
  service = await startService({ timeout: 60000 })
  await service.control('POST', '/__control/users', { username: USER, password: PASSWORD, email: 'topluluk@zemlor.test', verifiedEmail: true })
  const login = await fetch(`${service.origin}/api/auth/login`, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ username: USER, password: PASSWORD }) })
  token = (await login.json()).token
  await service.control('POST', '/__control/community/scripts', { username: USER, title: 'Kurulum aracı', description: 'Sunucu kurulum betikleri', category: 'tool', fileName: 'arac.zip', base64: zipArchive().toString('base64') })

  const app = await api('POST', '/community-apps', {
    name: 'Not Defteri',
    shortDescription: 'Hafif bir not uygulaması',
    description: '# Not Defteri\n\nHızlı **notlar**.\n\n<script>window.__hacked = 1</script><img src="x" onerror="window.__hacked = 2">[tıkla](javascript:window.__hacked=3)',
    categoryId: 1,
    repoUrl: 'javascript:window.__hacked=4',
    websiteUrl: '',
  })
  const version = await api('POST', `/community-apps/${app.body.id}/versions`, { version: '2.1.0', changelog: '- Karanlık tema' })
  const boundary = 'e2eB0undary'
  const form = Buffer.concat([
    Buffer.from(`--${boundary}\r\nContent-Disposition: form-data; name="fileType"\r\n\r\ninstaller\r\n--${boundary}\r\nContent-Disposition: form-data; name="platform"\r\n\r\nlinux\r\n`),
    Buffer.from(`--${boundary}\r\nContent-Disposition: form-data; name="file"; filename="not-defteri.AppImage"\r\nContent-Type: application/octet-stream\r\n\r\n`),
    Buffer.alloc(2048, 1),
    Buffer.from(`\r\n--${boundary}--\r\n`),
  ])
  const uploaded = await fetch(`${service.origin}/api/community-apps/versions/${version.body.id}/files`, { method: 'POST', headers: { authorization: `Bearer ${token}`, 'content-type': `multipart/form-data; boundary=${boundary}` }, body: form })
  assert.equal(uploaded.status, 200)

  project = (await api('POST', '/gamemanager/projects', { name: 'Uzay İmparatorluğu', description: 'Strateji oyunu', domain: 'oyun.zemlor.test' })).body.data
  await api('POST', `/gamemanager/projects/${project.id}/versions`, { platform: 'android', versions: [{ version: '1.0.0', domain: '', port: 7777, isDomain: true, lang: 'tr', description: '' }] })
  await api('POST', `/gamemanager/projects/${project.id}/errors`, { code: 'AUTH_FAILED', isActive: true, messages: { tr: { title: 'Giriş başarısız', description: 'Tekrar dene' } }, platforms: null, defaultLanguage: 'tr' })
})

after(async () => {
  await service?.stop()
})

const clickCss = (driver, css) => driver.executeScript('const e = document.querySelector(arguments[0]); if (e) e.click(); return !!e', css)

test('a ZIP script is previewed, an app page opened with its versions, and a game-manager project edited and tried', async () => {
  const app = await startApp({ env: { ZEMLOR_API_ORIGIN: service.origin } })
  try {
    const { driver } = app
    await openSignedIn(app, USER, PASSWORD)

    // Scripts: the ZIP's listing comes from its directory, folders first.
    await driver.get('zemlor://localhost/community/feed')
    await waitForCss(driver, '[data-test="script-card"]', 'the script card')
    assert.equal(await trimmedTextOf(driver, '[data-test="script-card"] .cm-title'), 'Kurulum aracı')
    assert.ok(await clickCss(driver, '[data-test="script-card"] [data-test="preview"]'))
    await waitForCss(driver, '[data-test="zip-entry"]', 'the ZIP listing')
    const rows = await driver.executeScript('return [...document.querySelectorAll(\'[data-test="zip-entry"]\')].map((r) => [...r.cells].map((c) => c.textContent.trim()).join("|"))')
    assert.deepEqual(rows, ['belgeler/|', 'src/|', 'src/lib/|', 'belgeler/BENİOKU.md|8.0 B', 'büyük.bin|3.0 MB', 'src/lib/yardımcı.sh|13.0 B'])
    await app.screenshot('community-zip-preview')
    await driver.executeScript('document.querySelector(".ov").click()')

    // Apps: the description is sanitised, the repository link is not offered for a javascript: address.
    await driver.get('zemlor://localhost/community/apps')
    await waitForCss(driver, '[data-test="app-card"]', 'the app card')
    await driver.findElement(By.css('[data-test="app-card"]')).click()
    await waitForCss(driver, '[data-test="app-description"] h1', 'the rendered description')
    assert.equal(await trimmedTextOf(driver, '[data-test="app-description"] strong'), 'notlar')
    assert.equal(await driver.executeScript('return document.querySelector(\'[data-test="app-description"] script, [data-test="app-description"] [onerror]\')'), null)
    assert.equal(await driver.executeScript('const a = document.querySelector(\'[data-test="app-description"] a\'); return a ? a.getAttribute("href") : null'), null)
    assert.equal(await driver.executeScript('return document.querySelector(\'[data-test="repo"]\')'), null)
    await driver.findElement(By.css('[data-test="tab-downloads"]')).click()
    await waitForCss(driver, '[data-test="app-version"]', 'the versions')
    assert.match(await trimmedTextOf(driver, '[data-test="app-version"]'), /v2\.1\.0/)
    assert.match(await trimmedTextOf(driver, '[data-test="app-file"]'), /linux · not-defteri\.AppImage · 2\.0 KB/)
    await app.screenshot('community-app-versions')
    assert.equal(await driver.executeScript('return window.__hacked ?? null'), null, 'nothing of the description ran')
    await driver.executeScript('document.querySelector(".ov").click()')

    // Game manager: open the project, edit the error message, try the check endpoint.
    await driver.get('zemlor://localhost/gamemanager')
    await waitForCss(driver, '[data-test="gm-project"]', 'the project card')
    await driver.findElement(By.css('[data-test="gm-project"]')).click()
    await waitForCss(driver, '[data-test="gm-key"]', 'the general tab')
    const shownKey = await trimmedTextOf(driver, '[data-test="gm-key"]')
    assert.equal(shownKey, `${project.apiKey.slice(0, 4)}${'•'.repeat(24)}${project.apiKey.slice(-4)}`)
    await waitFor(async () => (await driver.executeScript('return location.search')) === `?p=${project.id}`, { timeout: UI_TIMEOUT, what: 'the project in the address' })

    await driver.findElement(By.css('[data-test="gm-tab-errors"]')).click()
    await waitForCss(driver, '[data-test="message-edit"]', 'the error row')
    await driver.findElement(By.css('[data-test="message-edit"]')).click()
    const title = await waitForCss(driver, '[data-test="loc-title"]', 'the message editor')
    await title.clear()
    await title.sendKeys('Oturum açılamadı')
    await driver.findElement(By.css('[data-test="message-save"]')).click()
    await waitFor(async () => (await trimmedTextOf(driver, '[data-test="gm-notice"]')) === 'Kaydedildi', { timeout: UI_TIMEOUT, what: 'the saved notice' })
    await waitFor(async () => (await trimmedTextOf(driver, '[data-test="message-title"]')) === 'Oturum açılamadı', { timeout: UI_TIMEOUT, what: 'the edited row' })
    const stored = await api('GET', `/gamemanager/projects/${project.id}/errors`)
    assert.equal(stored.body.data[0].messages.tr.title, 'Oturum açılamadı')
    await app.screenshot('gamemanager-errors')

    await driver.findElement(By.css('[data-test="gm-tab-api"]')).click()
    await waitForCss(driver, '[data-test="api-run"]', 'the API tester')
    const shownUrl = await trimmedTextOf(driver, '[data-test="api-url"]')
    assert.ok(!shownUrl.includes(project.apiKey) && shownUrl.includes(shownKey), `the key is masked: ${shownUrl}`)
    assert.ok(!(await trimmedTextOf(driver, '[data-test="api-sample"]')).includes(project.apiKey))
    await service.control('DELETE', '/__control/requests')
    await driver.findElement(By.css('[data-test="api-run"]')).click()
    await waitFor(async () => (await trimmedTextOf(driver, '[data-test="api-status"]')) === '200', { timeout: UI_TIMEOUT, what: 'the 200 answer' })
    assert.match(await trimmedTextOf(driver, '[data-test="api-response"]'), /"valid": true/)
    const sent = (await service.requests()).filter((r) => r.path === '/api/gamemanager/check')
    assert.equal(sent.length, 1)
    assert.equal(new URLSearchParams(sent[0].query).get('key'), project.apiKey)
    await app.screenshot('gamemanager-api-tester')
  } catch (error) {
    await app.screenshot('community-failure').catch(() => {})
    throw new Error(`${error.message || error.name} ${error.stack ?? ''}\n--- program output ---\n${app.output.slice(-30).join('\n')}`)
  } finally {
    await app.stop()
  }
})
