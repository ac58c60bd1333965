// The sync view in the real window against the stand-in: a signed-in user registers this device through
// the set-up dialog, adds a folder chosen in the folder dialog (the program's test seam answers it),
// sees the status bar, browses the service's tree of that folder with its states and opens a file's
// history with a rendered preview; the devices and settings tabs read the service.

import assert from 'node:assert/strict'
import { mkdirSync } from 'node:fs'
import path from 'node:path'
import { after, before, test } from 'node:test'
import { By, Key } from 'selenium-webdriver'
import { putOffPluginNotice, signIn, waitForCss } from './lib/frame.mjs'
import { clickCss as click, foldedTexts as texts, textOf, waitText } from './lib/page.mjs'
import { makeProfile, startApp, waitFor } from './lib/harness.mjs'
import { startService } from './lib/service.mjs'
import { addFolder } from './lib/sync.mjs'

const USER = 'senkroncu'
const PASSWORD = 'parola123'
const UI_TIMEOUT = 20000

let service

before(async () => {
  service = await startService()
  await service.control('POST', '/__control/users', { username: USER, password: PASSWORD, email: 'senkron@zemlor.test', verifiedEmail: true })
})

after(async () => {
  await service?.stop()
})

test('register this device, add a folder and browse its tree and history in the sync view', async () => {
  const profile = makeProfile()
  const folder = path.join(profile.home, 'Projeler')
  mkdirSync(folder, { recursive: true })
  const app = await startApp({ profile, env: { ZEMLOR_API_ORIGIN: service.origin, ZEMLOR_TEST_DIALOG_ANSWERS: JSON.stringify([folder]) } })
  try {
    const { driver } = app
    await app.setWindowSize(1280, 800)
    await driver.get('zemlor://localhost/home')
    await waitForCss(driver, '.top-login', 'the signed-out frame')
    await putOffPluginNotice(app)
    await signIn(driver, USER, PASSWORD)
    await driver.get('zemlor://localhost/storage/sync')
    await putOffPluginNotice(app)

    // Nothing is registered yet: the welcome panel with the set-up dialog on its naming screen.
    await waitForCss(driver, '[data-test="setup-name"]', 'the naming screen of the set-up dialog')
    assert.equal(await textOf(driver, '[data-test="sync-welcome"] h2'), 'Senkronizasyon ve Pano')
    const name = await driver.findElement(By.css('[data-test="setup-name"]'))
    await name.clear()
    await name.sendKeys('E2E Masaüstü')
    await click(driver, '[data-test="setup-save"]')
    await waitText(driver, '[data-test="flash"]', 'Cihaz kaydedildi')
    const config = (await app.invoke('sync_config')).value
    assert.equal(typeof config.deviceId, 'number', 'the device is registered natively')
    assert.equal(config.deviceKey, '***')
    assert.equal(config.name, 'E2E Masaüstü')
    await waitText(driver, '[data-test="sync-state"]', /^(Güncel|Eşitleniyor|Duraklatıldı|Çevrimdışı|Hata)$/, 'the status bar')
    assert.deepEqual(await texts(driver, '[data-test="sync-tabs"] button'), [
      'Dosyalar',
      'Çakışmalar',
      'Silinenler',
      'Etkinlik',
      'Cihazlarım',
      'Pano',
      'Paylaşımlar',
      'Ayarlar',
    ])
    await waitText(driver, '[data-test="device-entry"] .sync-device-name', 'E2E Masaüstü')

    // Add the folder chosen in the folder dialog.
    await addFolder(driver, folder)
    await waitText(driver, '[data-test="root-name"]', 'Projeler')
    const roots = (await app.invoke('sync_config')).value.roots
    assert.equal(roots.length, 1)
    assert.deepEqual([roots[0].localPath, roots[0].kind, roots[0].mode, roots[0].enabled], [folder, 'dir', 'rw', true])
    const relPath = roots[0].relPath
    assert.ok(relPath.endsWith('Projeler') && !relPath.startsWith('/'), relPath)

    // Files the service holds for this folder (as if another pass had committed them), browsed in the tree.
    const seed = (file, content, extra = {}) =>
      service.control('POST', '/__control/sync/web/files', { username: USER, deviceId: config.deviceId, path: `${relPath}/${file}`, content, ...extra })
    const notes = await seed('notlar.md', '# Plan\n\nilk taslak')
    await seed('notlar.md', '# Plan\n\n**ikinci** taslak <script>window.__owned = 1</script>')
    await seed('Alt/ek.txt', 'ek dosya')
    await click(driver, '[data-test="root-expand"]')
    await waitFor(async () => (await texts(driver, '[data-test="tree-name"]')).length === 2, { timeout: UI_TIMEOUT, what: 'two tree rows' })
    assert.deepEqual(await texts(driver, '[data-test="tree-name"]'), ['Alt', 'notlar.md'])
    assert.deepEqual(await texts(driver, '[data-test="tree-state"]'), ['Eşit', 'Bulutta'])
    await app.screenshot('sync-view-tree')

    // The history of the file: both versions, the newest selected, its Markdown rendered without scripts.
    await driver.executeScript(
      `[...document.querySelectorAll('[data-test="tree-row"]')].find((r) => r.textContent.includes('notlar.md')).querySelector('[data-test="tree-history"]').click()`,
    )
    await waitForCss(driver, '[data-test="history-panel"]', 'the history drawer')
    await waitFor(async () => (await texts(driver, '[data-test="history-version"] .sync-version-head')).length === 2, {
      timeout: UI_TIMEOUT,
      what: 'two versions',
    })
    assert.deepEqual(await texts(driver, '[data-test="history-version"] .sync-version-head'), ['v2 güncel', 'v1'])
    await waitForCss(driver, '[data-test="preview-markdown"] strong', 'the rendered preview')
    assert.equal(await textOf(driver, '[data-test="preview-markdown"] strong'), 'ikinci')
    assert.equal(await driver.executeScript('return window.__owned === undefined && !document.querySelector("[data-test=preview-markdown] script")'), true)
    await app.screenshot('sync-view-history')

    // Restoring the first version makes a third one on the service.
    await driver.executeScript(`document.querySelectorAll('[data-test="history-version"]')[1].click()`)
    await waitText(driver, '[data-test="history-restore"]', 'Bu sürüme dön')
    await click(driver, '[data-test="history-restore"]')
    await waitForCss(driver, '.dialog-actions .btn-primary', 'the restore question')
    await click(driver, '.dialog-actions .btn-primary')
    await waitFor(async () => (await texts(driver, '[data-test="history-version"] .sync-version-head')).length === 3, {
      timeout: UI_TIMEOUT,
      what: 'a third version',
    })
    const versions = await fetch(`${service.origin}/api/sync/nodes/${notes.nodeId}/versions`, {
      headers: { authorization: `Bearer ${await signedInToken(app)}` },
    }).then((r) => r.json())
    assert.equal(versions[0].hash, versions[2].hash, 'the new head carries the first version’s content')
    // The drawer is the keyboard's while open: the focus is in it, Tab stays in it, Escape closes it;
    // the tree's chevron buttons are named.
    const inDrawer = () => driver.executeScript('return !!document.activeElement?.closest(\'[data-test="history-drawer"] [role="dialog"]\')')
    await waitFor(inDrawer, { what: 'the focus in the history drawer' })
    for (let i = 0; i < 12; i++) {
      await driver.actions().sendKeys(Key.TAB).perform()
      assert.ok(await inDrawer(), `Tab ${i + 1} stays in the drawer`)
    }
    await driver.actions().sendKeys(Key.ESCAPE).perform()
    await waitFor(async () => !(await driver.executeScript('return !!document.querySelector(\'[data-test="history-drawer"]\')')), { what: 'the drawer closed by Escape' })
    assert.deepEqual(await driver.executeScript('return [...document.querySelectorAll(\'[data-test="tree-chevron"]\')].map((b) => b.getAttribute("aria-label"))'), ['Alt: genişlet'])

    // The devices tab names this device; the settings tab shows the service's defaults.
    await click(driver, '[data-test="tab-devices"]')
    await waitText(driver, '[data-test="device-row"] [data-test="device-name"]', 'E2E Masaüstü')
    await click(driver, '[data-test="tab-settings"]')
    await waitForCss(driver, '[data-test="setting-keepVersions"]', 'the retention form')
    await waitFor(async () => (await driver.executeScript('return document.querySelector(\'[data-test="setting-trashDays"]\').value')) === '30', {
      timeout: UI_TIMEOUT,
      what: 'the trash days',
    })
    await app.screenshot('sync-view-settings')
  } finally {
    await app.stop()
  }
})

async function signedInToken(app) {
  const answer = await app.invoke('store|get', { path: 'auth.json', key: 'authToken' })
  assert.ok(answer.ok, JSON.stringify(answer))
  return answer.value.value
}
