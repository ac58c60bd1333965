// The notifications hub end to end in the real window against the stand-in service: the page connects
// anonymously, then with the user's token after sign-in; pushed events show as toasts and in the
// notification centre; a dropped connection comes back by itself (its first retry refused here, the
// next one let through); signing out closes the user's connection and leaves an anonymous one.

import assert from 'node:assert/strict'
import { after, before, test } from 'node:test'
import { By } from 'selenium-webdriver'
import { putOffPluginNotice, signIn, waitForCss } from './lib/frame.mjs'
import { startApp, waitFor } from './lib/harness.mjs'
import { texts } from './lib/page.mjs'
import { startService } from './lib/service.mjs'

const USER = 'hubkullanici'
const PASSWORD = 'parola123'
const HUB = '/hubs/notifications'

let service

before(async () => {
  service = await startService()
  await service.control('POST', '/__control/users', { username: USER, password: PASSWORD, email: 'hub@zemlor.test', verifiedEmail: true })
})

after(async () => {
  await service?.stop()
})

const connections = () => service.control('GET', '/__control/hub')
const ofUser = async (name) => (await connections()).filter((c) => (c.user?.username ?? null) === name)
const push = (username, method, ...args) => service.control('POST', '/__control/push', { username, method, args })
const hubAttempts = async () => (await service.requests()).filter((r) => r.method === 'GET' && r.path === HUB)


// Pushes until the page has taken the event: right after a (re)connection the server may not have
// finished the handshake of the newest connection yet.
async function pushDelivered(username, method, ...args) {
  return waitFor(async () => (await push(username, method, ...args)).delivered > 0, { what: `${method} delivered` })
}

test('pushed events reach the page, a dropped hub comes back, and sign-out closes it', async () => {
  const app = await startApp({ env: { ZEMLOR_API_ORIGIN: service.origin } })
  try {
    const { driver } = app
    await app.openStart()
    await waitForCss(driver, '.top-login', 'the signed-out frame')
    await putOffPluginNotice(app)

    // Signed out, the page still listens, anonymously.
    await waitFor(async () => (await ofUser(null)).length === 1, { what: 'the anonymous hub connection' })
    assert.ok((await hubAttempts()).every((r) => !('access_token' in (r.query ?? {}))))

    await signIn(driver, USER, PASSWORD)
    await waitFor(async () => (await ofUser(USER)).length === 1, { what: "the user's hub connection" })
    await waitFor(async () => (await ofUser(null)).length === 0, { what: 'the anonymous connection to close' })

    // A stored server notification pushed through the hub: a toast, then an entry of the centre.
    const stored = await service.control('POST', '/__control/notifications', {
      username: USER,
      type: 'file_share',
      title: '',
      message: 'ali sizinle bir dosya paylaştı: rapor.pdf',
    })
    await pushDelivered(USER, 'ReceiveNotification', { ...stored, timestamp: stored.createdAt })
    await waitFor(async () => (await texts(driver, '.toast-title')).includes('Yeni paylaşım'), { what: 'the toast' })
    assert.ok((await texts(driver, '.toast-message')).includes('ali sizinle bir dosya paylaştı: rapor.pdf'))
    await waitFor(async () => (await texts(driver, '.notifications-button')).join('') === '1', { what: 'the unread badge' })

    await driver.findElement(By.css('.notifications-button')).click()
    await waitForCss(driver, '.notif-panel', 'the notification centre')
    assert.deepEqual(await texts(driver, '.notif-item .notif-title'), ['Yeni paylaşım'])
    assert.deepEqual(await texts(driver, '.notif-item .notif-message'), ['ali sizinle bir dosya paylaştı: rapor.pdf'])
    await app.screenshot('hub-notification-centre')
    await driver.findElement(By.css('.top-backdrop')).click()
    await driver.wait(async () => (await driver.findElements(By.css('.notif-panel'))).length === 0, 10000)

    // A dropped connection: the first retry is refused, the next one gets through.
    const before = (await hubAttempts()).length
    const pagesBefore = (await service.requests()).filter((r) => r.path === '/api/notifications').length
    await service.control('POST', '/__control/fault', { method: 'GET', path: HUB, cut: true, times: 1 })
    const [lost] = await ofUser(USER)
    assert.equal((await service.control('POST', '/__control/hub/drop', { username: USER })).dropped, 1)
    await waitFor(async () => (await ofUser(USER)).some((c) => c.id !== lost.id), { timeout: 20000, what: 'the reconnection' })
    const attempts = (await hubAttempts()).slice(before)
    assert.equal(attempts.length, 2, 'one refused retry, then the one that got through')
    assert.ok(attempts.every((r) => r.query?.access_token), 'every retry carries the token')
    // After the reconnection the centre is fetched again.
    await waitFor(
      async () => (await service.requests()).filter((r) => r.path === '/api/notifications').length > pagesBefore,
      { what: 'the notifications refetch' },
    )

    await pushDelivered(USER, 'ReceiveToast', { type: 'success', message: 'Yeniden bağlandı' })
    await waitFor(async () => (await texts(driver, '.toast-message')).includes('Yeniden bağlandı'), { what: 'a toast after the reconnection' })

    // Signing out closes the user's connection; the page listens anonymously again.
    await driver.findElement(By.css('.sign-out')).click()
    await waitForCss(driver, '.top-login', 'the signed-out frame')
    await waitFor(async () => (await ofUser(USER)).length === 0, { what: "the user's connection to close" })
    await waitFor(async () => (await ofUser(null)).length === 1, { what: 'the anonymous connection' })
    assert.equal((await push(USER, 'ReceiveToast', { message: 'kimse duymamalı' })).delivered, 0)
    // The centre was emptied at sign-out: no badge is left.
    assert.equal((await texts(driver, '.notifications-button')).join(''), '')
  } finally {
    await app.stop()
  }
})

test('an update announced through the hub opens the update dialog, with its notes as text', async () => {
  await service.control('POST', '/__control/update', { check: { updateAvailable: false }, manifest: null })
  const app = await startApp({ env: { ZEMLOR_API_ORIGIN: service.origin } })
  try {
    const { driver } = app
    await app.openStart()
    await waitForCss(driver, '.top-login', 'the signed-out frame')
    await putOffPluginNotice(app)
    await waitFor(async () => (await ofUser(null)).length === 1, { what: 'the anonymous hub connection' })
    assert.equal((await driver.findElements(By.css('.upd-box'))).length, 0)

    // The service now offers a version whose package the update manifest does not have.
    await service.control('POST', '/__control/update', {
      check: { updateAvailable: true, version: '9.9.9', notes: 'Düzeltmeler\n\n<script>window.__ran = 1</script>', hard: false },
    })
    await pushDelivered(null, 'AppUpdateAvailable')
    await waitForCss(driver, '.upd-box', 'the update dialog')
    await waitFor(async () => (await texts(driver, '.upd-error')).length === 1, { what: 'the missing package text' })
    assert.deepEqual(await texts(driver, '.upd-heading'), ['Yeni sürüm: 9.9.9'])
    const notes = (await texts(driver, '.upd-notes'))[0]
    assert.match(notes, /<script>window.__ran = 1<\/script>/)
    assert.equal(await driver.executeScript('return window.__ran ?? null'), null)
    assert.equal(await driver.executeScript('return document.querySelectorAll(".upd-notes script").length'), 0)
    assert.deepEqual(await texts(driver, '.upd-actions button'), ['Sonra', 'Tekrar dene', 'Şimdi güncelle'])
    await app.screenshot('hub-update-dialog')

    await driver.findElement(By.xpath("//div[@class='upd-actions']/button[normalize-space()='Sonra']")).click()
    await driver.wait(async () => (await driver.findElements(By.css('.upd-box'))).length === 0, 10000)
  } finally {
    await app.stop()
    await service.control('POST', '/__control/update', { check: { updateAvailable: false } })
  }
})
