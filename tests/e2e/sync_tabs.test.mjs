// The tabs and dialogs of the sync view worked in the real window against the stand-in, with the real
// native engine syncing this device's folder: a file changed here and on another device of the user is
// a conflict that is settled by keeping both; a file deleted here is restored from the deleted items;
// the retention settings save with an empty field as no limit and this device's ignore rules keep a
// file local; a file of the tree is shared with a friend and a friend's share is mirrored; the devices
// tab sets mirrors (a mirrored device's file arrives here), renames a device and demotes it with the
// code the service sends. The other device ("Tablet") is registered through the service's REST API,
// and its commits are seeded through the stand-in's control routes.
//
// The tests share one program and build on each other's state in order.

import assert from 'node:assert/strict'
import { mkdirSync, rmSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { after, before, test } from 'node:test'
import { By, Key } from 'selenium-webdriver'
import { waitForCss } from './lib/frame.mjs'
import { waitFor } from './lib/harness.mjs'
import { clickCss, foldedTexts, textOf, typeInto, waitText } from './lib/page.mjs'
import { startService } from './lib/service.mjs'
import { SYNC_TIMEOUT, choose, clickInRow, openTab, selectDevice, sha, sharedSyncApp, syncKit, waitTree } from './lib/sync.mjs'

const USER = 'sekmeci'
const FRIEND = 'paydas'
const PASSWORD = 'parola123'
const WINDOW_NAME = 'Masaüstü'
const OTHER_NAME = 'Tablet'

const { folder, getApp, start } = sharedSyncApp()
mkdirSync(path.join(folder, 'Alt'), { recursive: true })

let service
let kit
let setUp
let friendship

before(async () => {
  service = await startService()
  kit = syncKit({ service, user: USER, password: PASSWORD })
  start(service)
  for (const username of [USER, FRIEND])
    await service.control('POST', '/__control/users', { username, password: PASSWORD, email: `${username}@zemlor.test`, verifiedEmail: true })
  // Friends before the page first loads, as a user who made the friendship earlier.
  const [token, friendToken] = [await kit.login(), await kit.login(FRIEND)]
  const [me, friend] = [await kit.api(token, 'GET', '/auth/me'), await kit.api(friendToken, 'GET', '/auth/me')]
  const { requestId } = await kit.api(token, 'POST', '/friends/requests', { userId: friend.id })
  await kit.api(friendToken, 'POST', `/friends/requests/${requestId}/accept`)
  friendship = { me, friend, friendToken }
})

after(async () => {
  await service?.stop()
})

// The program signed in on the sync view. The first call sets the scene: this device registered with
// its folder holding two synced files, and the other device registered on the service.
async function syncView() {
  const app = await getApp()
  await kit.openSyncView(app)
  const first = setUp === undefined
  setUp ??= (async () => {
    const device = await kit.setUpWindowDevice(app, WINDOW_NAME, folder)
    const token = await kit.login()
    const report = Buffer.from('çeyrek raporu\n')
    const attachment = Buffer.from(Array.from({ length: 5000 }, (_, i) => (i * 13) & 0xff))
    writeFileSync(path.join(folder, 'rapor.txt'), report)
    writeFileSync(path.join(folder, 'Alt', 'ek.bin'), attachment)
    await kit.waitServiceBytes(token, device.deviceId, `${device.relPath}/rapor.txt`, report)
    await kit.waitServiceBytes(token, device.deviceId, `${device.relPath}/Alt/ek.bin`, attachment)
    const other = await kit.api(token, 'POST', '/sync/devices', { name: OTHER_NAME, platform: 'android', fingerprint: sha('tablet') })
    return { ...device, token, otherId: other.device.id, attachment }
  })()
  const scene = await setUp
  if (!first) await waitForCss(app.driver, '[data-test="sync-tabs"]', 'the sync view of the set-up device')
  return { app, driver: app.driver, ...scene }
}

test('a file changed here and on another device is a conflict in the conflicts tab, and keeping both settles it here', async () => {
  const { app, driver, deviceId, relPath, token, otherId } = await syncView()
  const rel = `${relPath}/rapor.txt`
  const theirs = Buffer.from('tabletin düzeltmesi\n')
  const mine = Buffer.from('bu cihazın düzeltmesi\n')
  // This device does not read the change feed meanwhile, so it commits against the head it knew.
  await service.control('POST', '/__control/fault', { method: 'GET', path: '/api/sync/changes', status: 503, body: { error: 'bakımda' } })
  try {
    await service.control('POST', '/__control/sync/web/files', { username: USER, deviceId, path: rel, content: theirs.toString(), authorDeviceId: otherId })
    writeFileSync(path.join(folder, 'rapor.txt'), mine)
    await waitText(driver, '[data-test="conflict-badge"]', '1', 'the conflict badge', SYNC_TIMEOUT)
  } finally {
    await service.control('DELETE', '/__control/fault')
  }
  const conflicts = (await app.invoke('sync_conflicts')).value
  assert.equal(conflicts.length, 1, JSON.stringify(conflicts))
  assert.equal(conflicts[0].path, rel)
  assert.notEqual(conflicts[0].versionId, 0, 'the conflict names the version this device sent')

  await openTab(driver, 'conflicts')
  await waitText(driver, '[data-test="conflict-row"] b', 'rapor.txt')
  assert.equal(await textOf(driver, '[data-test="conflict-row"] .sync-muted'), `${WINDOW_NAME} (v3) ile ${USER} · ${OTHER_NAME} (v2) aynı anda değiştirdi`)
  await app.screenshot('sync-conflicts')
  await clickCss(driver, '[data-test="conflict-resolve"]')
  await waitForCss(driver, '[data-test="conflict-dialog"]')
  assert.match(await textOf(driver, '[data-test="conflict-mine"]'), new RegExp(`${WINDOW_NAME}.*v3`))
  assert.match(await textOf(driver, '[data-test="conflict-theirs"]'), new RegExp(`${USER} · ${OTHER_NAME}.*v2`))
  assert.match(await textOf(driver, '[data-test="conflict-dialog"]'), new RegExp(`benimki "rapor \\(${WINDOW_NAME}\\)\\.txt" adıyla saklanır`))
  await app.screenshot('sync-conflict-dialog')
  await clickCss(driver, '[data-test="conflict-apply"]')
  await waitText(driver, '[data-test="flash"]', 'Çakışma çözüldü')
  await waitText(driver, '[data-test="conflicts-tab"]', 'Çakışma yok.')
  assert.equal((await driver.findElements(By.css('[data-test="conflict-badge"]'))).length, 0)
  assert.deepEqual((await app.invoke('sync_conflicts')).value, [])

  // The service keeps the other device's version as the head and this device's as a copy; this
  // device's folder ends with both.
  await kit.waitServiceBytes(token, deviceId, `${relPath}/rapor (${WINDOW_NAME}).txt`, mine)
  const settled = await kit.serviceNode(deviceId, rel)
  assert.equal(settled.hash, sha(theirs))
  assert.equal(settled.hasConflict, false)
  await kit.waitWindowFile(path.join(folder, `rapor (${WINDOW_NAME}).txt`), mine, 'the conflict copy')
  // The push of the resolution can reach the window before the head it names is in place; the engine's
  // next pull brings it then.
  await kit.waitWindowFile(path.join(folder, 'rapor.txt'), theirs, 'the head after the conflict', SYNC_TIMEOUT)
})

test('a file deleted in the folder is listed under deleted items and comes back when restored', async () => {
  const { app, driver, deviceId, relPath, attachment } = await syncView()
  const rel = `${relPath}/Alt/ek.bin`
  rmSync(path.join(folder, 'Alt', 'ek.bin'))
  await waitFor(async () => (await kit.serviceNode(deviceId, rel)) === null, { timeout: SYNC_TIMEOUT, what: 'the deletion on the service' })

  await openTab(driver, 'deleted')
  const cells = () =>
    driver.executeScript(
      `return [...document.querySelectorAll('[data-test="deleted-row"]')].map((r) => [...r.querySelectorAll('td')].map((c) => c.textContent.replace(/\\s+/g, ' ').trim()))`,
    )
  await waitFor(async () => (await cells()).some((r) => r[0] === 'ek.bin'), { what: 'the deleted row' })
  const [name, where, by, when, count, button] = (await cells()).find((r) => r[0] === 'ek.bin')
  assert.deepEqual([name, where, by, count, button], ['ek.bin', rel, `${USER} · ${WINDOW_NAME}`, '1', 'Geri yükle'])
  assert.match(when, /^(şimdi|\d+ dk önce)$/)
  await app.screenshot('sync-deleted')
  await clickInRow(driver, '[data-test="deleted-row"]', 'ek.bin', '[data-test="deleted-restore"]')
  await waitForCss(driver, '[data-test="restore-dialog"]')
  await waitFor(async () => (await foldedTexts(driver, '[data-test="restore-version"] option')).length === 1, { what: 'the version to restore' })
  assert.match((await foldedTexts(driver, '[data-test="restore-version"] option'))[0], new RegExp(`^v1 · .+ · ${USER} / ${WINDOW_NAME} · `))
  await clickCss(driver, '[data-test="restore-confirm"]')
  await waitText(driver, '[data-test="flash"]', 'ek.bin geri yüklendi')
  await waitFor(async () => (await cells()).every((r) => r[0] !== 'ek.bin'), { what: 'the restored item out of the list' })

  assert.equal((await kit.serviceNode(deviceId, rel))?.hash, sha(attachment))
  // The page asked the engine for a pull: the file is back byte for byte.
  await kit.waitWindowFile(path.join(folder, 'Alt', 'ek.bin'), attachment, 'the restored ek.bin')
})

test('the settings tab saves the retention with an empty field as no limit, and this device’s ignore rules keep a file local', async () => {
  const { app, driver, deviceId, relPath, token } = await syncView()
  await openTab(driver, 'settings')
  const value = (key) => driver.executeScript(`return document.querySelector('[data-test="setting-${key}"]').value`)
  await waitFor(async () => (await value('trashDays')) === '30' && (await value('keepVersions')) === '20', { what: 'the retention form' })
  // Emptied as a user does it, so that the page sees the field change.
  await (await driver.findElement(By.css('[data-test="setting-keepVersions"]'))).sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE)
  assert.equal(await value('keepVersions'), '')
  await typeInto(driver, '[data-test="setting-keepDays"]', '90')
  await typeInto(driver, '[data-test="setting-trashDays"]', '14')
  await service.control('DELETE', '/__control/requests')
  await clickCss(driver, '[data-test="settings-save"]')
  await waitText(driver, '[data-test="flash"]', 'Ayarlar kaydedildi')
  const saved = { keepVersions: null, keepDays: 90, trashDays: 14, clipboardKeepItems: 200, clipboardKeepDays: 30 }
  const put = (await service.requests()).find((r) => r.method === 'PUT' && r.path === '/api/sync/settings')
  assert.deepEqual(JSON.parse(put.body), saved)
  assert.deepEqual(await kit.api(token, 'GET', '/sync/settings'), saved)

  // This device's rules, blank lines and the spaces around them dropped.
  await waitText(driver, '[data-test="settings-ignore"]', new RegExp(`Bu cihaz \\(${WINDOW_NAME}\\)`))
  await typeInto(driver, '[data-test="ignore-device"]', '\n  *.gizli  \n\n')
  await clickCss(driver, '[data-test="ignore-device-save"]')
  await waitText(driver, '[data-test="flash"]', 'Bu cihazın kuralları kaydedildi')
  assert.deepEqual((await kit.api(token, 'GET', `/sync/ignore?deviceId=${deviceId}`)).device, ['*.gizli'])
  await app.screenshot('sync-settings')

  // The service announces the change; the page starts the engine again, which reads the rules anew.
  await service.control('DELETE', '/__control/requests')
  await waitFor(async () => (await service.control('POST', '/__control/push', { username: USER, method: 'SyncIgnoreChanged', args: [] })).delivered > 0, {
    what: 'the announcement delivered to the window',
  })
  await waitFor(
    async () => (await service.requests()).some((r) => r.method === 'GET' && r.path === '/api/sync/ignore' && r.headers['x-sync-device'] === String(deviceId)),
    { timeout: 20000, what: 'the engine reading its rules again' },
  )
  writeFileSync(path.join(folder, 'anahtar.gizli'), 'yerelde kalır')
  const later = Buffer.from('kurallardan sonra\n')
  writeFileSync(path.join(folder, 'sonra.txt'), later)
  await kit.waitServiceBytes(token, deviceId, `${relPath}/sonra.txt`, later)
  assert.equal(await kit.serviceNode(deviceId, `${relPath}/anahtar.gizli`), null, 'the ignored file stays on this device')
})

test('the shares tab shares a file of the tree with a friend, changes its mode, mirrors a share made with the user and ends both', async () => {
  const { app, driver, relPath, token } = await syncView()
  // The friend shares a file of a device of its own with the user.
  const { me, friend, friendToken } = friendship
  const friendDevice = await kit.api(friendToken, 'POST', '/sync/devices', { name: "Ada's Mac Mini", platform: 'macos', fingerprint: sha('paydas-makinesi') })
  const seeded = await service.control('POST', '/__control/sync/web/files', { username: FRIEND, deviceId: friendDevice.device.id, path: 'Ortak/plan.txt', content: 'ortak plan' })
  const theirShare = await kit.api(friendToken, 'POST', '/sync/shares', { nodeId: seeded.nodeId, friendUserId: me.id, mode: 'rw' })

  // The share button of a tree row opens the shares tab with the create dialog for that file.
  await selectDevice(driver, WINDOW_NAME)
  await waitTree(driver, 'Belgeler', ['Alt Eşit', `rapor (${WINDOW_NAME}).txt Eşit`, 'rapor.txt Eşit', 'sonra.txt Eşit'])
  await clickInRow(driver, '[data-test="tree-row"]', 'sonra.txt', '[data-test="tree-share"]')
  await waitForCss(driver, '[data-test="share-create"]', 'the create dialog')
  assert.equal(await textOf(driver, '[data-test="share-create"] code'), `${relPath}/sonra.txt`)
  await waitFor(async () => (await foldedTexts(driver, '[data-test="share-friend"] option')).includes(FRIEND), { what: 'the friend in the list' })
  await choose(driver, '[data-test="share-friend"]', String(friend.id))
  await choose(driver, '[data-test="share-create-mode"]', 'rw')
  await clickCss(driver, '[data-test="share-create-save"]')
  await waitText(driver, '[data-test="flash"]', 'Paylaşıldı')
  await waitText(driver, '[data-test="share-by-me"] .sync-muted', `${FRIEND} ile · ${WINDOW_NAME}`)
  assert.equal(await textOf(driver, '[data-test="share-by-me"] b'), `${relPath}/sonra.txt`)
  let shares = await kit.api(token, 'GET', '/sync/shares')
  assert.deepEqual(shares.byMe.map((s) => [s.path, s.friendUsername, s.mode]), [[`${relPath}/sonra.txt`, FRIEND, 'rw']])

  await choose(driver, '[data-test="share-mode"]', 'ro')
  await waitText(driver, '[data-test="flash"]', 'Mod güncellendi')
  shares = await kit.api(token, 'GET', '/sync/shares')
  assert.equal(shares.byMe[0].mode, 'ro')

  // The friend's share, mirrored on this device under the owner and the device's slug.
  await clickCss(driver, '[data-test="shares-refresh"]')
  await waitText(driver, '[data-test="share-with-me"] .sync-muted', `${FRIEND} · Ada's Mac Mini · yazılabilir · v1'den itibaren`)
  await clickCss(driver, '[data-test="share-mirror"]')
  await waitText(driver, '[data-test="flash"]', 'Ortak/plan.txt yerelde aynalanacak')
  assert.deepEqual((await app.invoke('sync_config')).value.shareMirrors, [
    { shareId: theirShare.id, ownerUsername: FRIEND, deviceId: theirShare.deviceId, deviceSlug: 'ada-s-mac-mini', path: 'Ortak/plan.txt', kind: 'file', mode: 'rw', enabled: true },
  ])
  await app.screenshot('sync-shares')

  // Ending both: the question, then the service holds neither.
  for (const [row, button] of [
    ['share-by-me', 'share-cancel'],
    ['share-with-me', 'share-leave'],
  ]) {
    await clickCss(driver, `[data-test="${row}"] [data-test="${button}"]`)
    await waitForCss(driver, '.dialog-actions .btn-danger', 'the remove question')
    await clickCss(driver, '.dialog-actions .btn-danger')
    await waitText(driver, '[data-test="flash"]', 'Paylaşım kaldırıldı')
    await waitFor(async () => (await driver.findElements(By.css(`[data-test="${row}"]`))).length === 0, { what: `no ${row} row` })
  }
  assert.deepEqual(await kit.api(token, 'GET', '/sync/shares'), { byMe: [], withMe: [] })
})

test('the devices tab sets the mirrors of this and the other device, renames the other device and demotes it with the code', async () => {
  const { app, driver, deviceId, token, otherId } = await syncView()
  await openTab(driver, 'devices')
  await waitFor(async () => (await foldedTexts(driver, '[data-test="device-row"] [data-test="device-name"]')).length === 2, { what: 'both devices' })
  assert.deepEqual(await foldedTexts(driver, '[data-test="device-row"] [data-test="device-name"]'), [WINDOW_NAME, OTHER_NAME])
  await app.screenshot('sync-devices')

  // This device mirrors the whole of the other one: a file the other device committed arrives here.
  await clickInRow(driver, '[data-test="device-row"]', WINDOW_NAME, '[data-test="device-mirrors"]')
  await waitForCss(driver, '[data-test="mirror-row"]', 'the candidate devices')
  assert.equal(await textOf(driver, '[data-test="mirrors-dialog"] h3'), `${WINDOW_NAME} şunları aynalasın`)
  await clickCss(driver, '[data-test="mirror-row"] [data-test="mirror-on"]')
  await waitForCss(driver, '[data-test="mirror-row"] [data-test="mirror-path"]')
  await app.screenshot('sync-mirrors-dialog')
  await clickCss(driver, '[data-test="mirrors-save"]')
  await waitText(driver, '[data-test="flash"]', `${WINDOW_NAME} aynaları güncellendi, indirme başlıyor`)
  assert.deepEqual((await app.invoke('sync_config')).value.mirrors, [{ sourceDeviceId: otherId, sourcePath: '', enabled: true }])
  const note = 'tabletteki not\n'
  await service.control('POST', '/__control/sync/web/files', { username: USER, deviceId: otherId, path: 'Notlar/not.txt', content: note })
  // Below the mirror root, in the folder named by the device's slug.
  const place = path.join((await app.invoke('sync_default_mirror_root')).value, 'tablet', 'Notlar', 'not.txt')
  await kit.waitWindowFile(place, Buffer.from(note), 'the mirrored not.txt')
  assert.equal((await app.invoke('sync_local_path', { deviceId: otherId, path: 'Notlar/not.txt' })).value, place)

  // The other device has never been online: its list is kept by the service until it comes.
  await clickInRow(driver, '[data-test="device-row"]', OTHER_NAME, '[data-test="device-mirrors"]')
  await waitForCss(driver, '[data-test="mirror-row"]', 'the candidate devices')
  assert.match(await textOf(driver, '[data-test="mirrors-offline"]'), new RegExp(`^${OTHER_NAME} şu an kapalı \\(son görülme .+\\)\\. Ayarı kaydedebilirsin`))
  await clickCss(driver, '[data-test="mirror-row"] [data-test="mirror-on"]')
  await waitForCss(driver, '[data-test="mirror-row"] [data-test="mirror-path"]')
  await typeInto(driver, '[data-test="mirror-row"] [data-test="mirror-path"]', '/Alt/')
  await clickCss(driver, '[data-test="mirrors-save"]')
  await waitText(driver, '[data-test="flash"]', `${OTHER_NAME} kapalı; açılınca indirmeye başlayacak`)
  assert.deepEqual(await kit.api(token, 'GET', `/sync/devices/${otherId}/mirrors`), [{ sourceDeviceId: deviceId, sourcePath: 'Alt', enabled: true }])

  // Renaming the other device.
  await clickInRow(driver, '[data-test="device-row"]', OTHER_NAME, '[data-test="device-rename"]')
  await waitForCss(driver, '[data-test="rename-input"]')
  await typeInto(driver, '[data-test="rename-input"]', 'Eski Tablet')
  await clickCss(driver, '[data-test="rename-save"]')
  await waitFor(async () => (await foldedTexts(driver, '[data-test="device-row"] [data-test="device-name"]')).includes('Eski Tablet'), { what: 'the new name' })
  assert.equal((await kit.api(token, 'GET', '/sync/devices')).find((d) => d.id === otherId).name, 'Eski Tablet')

  // Demoting it: a code goes out by mail, five digits keep the button off, the code demotes.
  await clickInRow(driver, '[data-test="device-row"]', 'Eski Tablet', '[data-test="device-demote"]')
  await waitForCss(driver, '[data-test="demote-request"]')
  await clickCss(driver, '[data-test="demote-request"]')
  await waitText(driver, '[data-test="demote-code-text"]', `${USER[0]}***@zemlor.test adresine 6 haneli kod gönderildi.`)
  const code = (await service.control('GET', '/__control/sync/web')).revokeCodes[String(otherId)]
  await typeInto(driver, '[data-test="demote-code"]', code.slice(0, 5))
  assert.equal(await driver.executeScript(`return document.querySelector('[data-test="demote-confirm"]').disabled`), true)
  await typeInto(driver, '[data-test="demote-code"]', code)
  await clickCss(driver, '[data-test="demote-confirm"]')
  await waitText(driver, '[data-test="flash"]', 'Eski Tablet düşürüldü')
  await waitFor(
    () =>
      driver.executeScript(
        `const row = [...document.querySelectorAll('[data-test="device-row"]')].find((r) => r.textContent.includes('Eski Tablet'));
         return row && row.querySelector('[data-test="device-role"]').textContent.trim() === 'sadece görüntüle' && !row.querySelector('[data-test="device-demote"]') && !row.querySelector('[data-test="device-mirrors"]')`,
      ),
    { what: 'the demoted device with the viewing role and without its buttons' },
  )
  assert.equal((await kit.api(token, 'GET', '/sync/devices')).find((d) => d.id === otherId).status, 'revoked')
  await app.screenshot('sync-devices-demoted')
})
