// The notification test signs in first, with the fault in place before the list is asked for; the
// pages' test goes on in the same session.
//
// A page whose data did not come, in the real window against the stand-in: while the service answers its
// list with an error or does not answer at all, the page says the load failed and offers "Tekrar dene"
// instead of its empty state; once the service is back the page shows what the user has, by the retry
// button and by itself.

import assert from 'node:assert/strict'
import { after, before, test } from 'node:test'
import { By, Key } from 'selenium-webdriver'
import { openSignedIn, waitForCss } from './lib/frame.mjs'
import { startApp, waitFor } from './lib/harness.mjs'
import { routeTo, textOf } from './lib/page.mjs'
import { startService } from './lib/service.mjs'

const USER = 'yuklenemeyen'
const PASSWORD = 'parola123'
const FOLDER = 'Vergi belgeleri'
const NOTE = 'Alışveriş listesi'
const NOTICE = 'Yedekleme tamamlandı'

let service
let app
let token

before(async () => {
  service = await startService()
  await service.control('POST', '/__control/users', { username: USER, password: PASSWORD, email: 'yuk@zemlor.test', verifiedEmail: true })
  token = (await service.signInAs(USER, PASSWORD)).token
  await service.api(token, 'POST', '/storage/folders', { name: FOLDER, parentId: null })
  await service.api(token, 'POST', '/notes', { title: NOTE, content: 'süt, ekmek', color: '#2DD4BF' })
  await service.control('POST', '/__control/notifications', { username: USER, type: 'system', title: NOTICE, message: 'Her şey yerinde' })
  app = await startApp({ env: { ZEMLOR_API_ORIGIN: service.origin } })
})

after(async () => {
  await app?.stop()
  await service?.stop()
})

const shown = (css) =>
  app.driver.executeScript('return [...document.querySelectorAll(arguments[0])].some((e) => e.getClientRects().length > 0)', css)

// Waits for the failure notice and checks that the page's empty state is not shown beside it.
async function failureShown(what, emptyTexts) {
  await waitFor(() => shown('[data-test="load-failed"]'), { timeout: 30000, what: `the failure notice on ${what}` })
  const notice = await textOf(app.driver, '[data-test="load-failed"]')
  assert.match(notice, /Yüklenemedi/, `the notice says the load failed: ${notice}`)
  assert.match(notice, /Tekrar dene/, `the notice offers a retry: ${notice}`)
  const page = await app.driver.executeScript('return document.body.innerText')
  for (const empty of emptyTexts) assert.ok(!page.includes(empty), `${what} shows no empty state "${empty}" while its load failed`)
}

const FAULTS = [
  { name: '500', fault: { status: 500, body: { error: 'Sunucu hatası' } } },
  { name: 'no answer', fault: { cut: true } },
]

const PAGES = [
  { name: 'the file manager', route: '/storage/files', path: '/api/storage/items', empty: ['Bu klasör boş'], present: FOLDER },
  { name: 'the notes page', route: '/storage/notes', path: '/api/notes', empty: ['Henüz not yok'], present: NOTE },
  { name: 'the community scripts', route: '/community/feed', path: '/api/community', empty: ['Henüz script yok'], present: null },
  { name: 'the community apps', route: '/community/apps', path: '/api/community-apps', empty: ['Uygulama yok'], present: null },
]

test('the notification list that did not come says so instead of "Henüz bildirim yok"', async () => {
  await service.control('DELETE', '/__control/fault')
  await service.control('POST', '/__control/fault', { method: 'GET', path: '/api/notifications', status: 500, body: { error: 'Sunucu hatası' } })
  await openSignedIn(app, USER, PASSWORD)
  await waitFor(async () => (await service.requests()).some((r) => r.method === 'GET' && r.path === '/api/notifications'), { timeout: 30000, what: 'the notification list asked for' })
  await (await waitForCss(app.driver, '.notifications-button')).click()
  await failureShown('the notification list', ['Henüz bildirim yok'])
  await service.control('DELETE', '/__control/fault')
  await waitFor(async () => (await textOf(app.driver, '.notif-panel'))?.includes(NOTICE), { timeout: 60000, what: 'the notification once the service answers' })
})

test('a list page whose load fails says so, offers "Tekrar dene" and recovers when the service is back', async () => {
  await app.driver.actions().sendKeys(Key.ESCAPE).perform()
  await waitFor(async () => !(await shown('.notif-panel')), { what: 'the notification popover closed' })
  for (const [index, page] of PAGES.entries()) {
    const { name, fault } = FAULTS[index % FAULTS.length]
    await service.control('DELETE', '/__control/fault')
    if ((await app.driver.executeScript('return location.pathname')) !== '/home') await routeTo(app.driver, '/home')
    await service.control('POST', '/__control/fault', { method: 'GET', path: page.path, ...fault })
    await routeTo(app.driver, page.route)
    await failureShown(`${page.name} (${name})`, page.empty)
    await app.screenshot(`load-failed-${page.route.replaceAll('/', '-').slice(1)}`)
    await service.control('DELETE', '/__control/fault')
    // Every other page recovers by itself; the first one the user's press brings back.
    if (index === 0) await app.driver.findElement(By.css('[data-test="load-retry"]')).click()
    await waitFor(async () => !(await shown('[data-test="load-failed"]')), { timeout: 60000, what: `${page.name} back once the service answers` })
    if (page.present) {
      await waitFor(async () => (await app.driver.executeScript('return document.body.innerText')).includes(page.present), {
        timeout: 20000,
        what: `${page.present} on ${page.name}`,
      })
    }
  }
})
