// Small things a user notices, each checked once in the real window: the database page's connection
// fields are as tall and as large as the SSH and Redis pages' own; the assistant's active tab reads at
// 4.5:1 or better; the file manager's bar and quota keep away from the window's edges at both sizes.

import assert from 'node:assert/strict'
import { after, before, test } from 'node:test'
import { openSignedIn } from './lib/frame.mjs'
import { startApp, waitFor } from './lib/harness.mjs'
import { routeTo } from './lib/page.mjs'
import { startService } from './lib/service.mjs'

const USER = 'ayrinti'
const PASSWORD = 'parola123'

let service
let app

before(async () => {
  service = await startService()
  await service.control('POST', '/__control/users', { username: USER, password: PASSWORD, email: 'ayrinti@zemlor.test', verifiedEmail: true })
  await service.control('POST', '/__control/storage/files', { username: USER, name: 'rapor.pdf', size: 1536 })
  app = await startApp({ env: { ZEMLOR_API_ORIGIN: service.origin } })
  await openSignedIn(app, USER, PASSWORD)
})

after(async () => {
  await app?.stop()
  await service?.stop()
})

async function atSize(width, height) {
  await app.setWindowSize(width, height)
  await waitFor(async () => (await app.driver.executeScript('return window.innerWidth')) <= width, { what: `a ${width} px window` })
}

async function goTo(route) {
  if ((await app.driver.executeScript('return location.pathname')) !== route) await routeTo(app.driver, route)
}

const fieldLook = async (route, css) => {
  await goTo(route)
  await waitFor(() => app.driver.executeScript('return !!document.querySelector(arguments[0])', css), { timeout: 20000, what: css })
  return app.driver.executeScript(
    'const e = document.querySelector(arguments[0]); const s = getComputedStyle(e); return { height: Math.round(e.getBoundingClientRect().height), font: s.fontSize }',
    css,
  )
}

test('the database page’s connection fields look like the SSH and Redis pages’ fields', async () => {
  await atSize(1280, 800)
  const database = await fieldLook('/server/database', '[data-test="db-host"]')
  const ssh = await fieldLook('/server/ssh', '[data-test="ssh-host"]')
  const redis = await fieldLook('/server/redis', '[data-test="rd-host"]')
  await app.screenshot('details-database-form-1280x800')
  assert.deepEqual(ssh, redis, 'the SSH and Redis fields agree')
  assert.deepEqual(database, ssh, `the database fields match them: ${JSON.stringify({ database, ssh })}`)
})

test('the assistant’s active tab reads at 4.5:1 or better', async () => {
  await atSize(1280, 800)
  await goTo('/assistant')
  await waitFor(() => app.driver.executeScript('return !!document.querySelector(".av-chat.active")'), { timeout: 20000, what: 'the assistant page' })
  const ratio = await app.driver.executeScript(`
    const rgb = (text) => text.match(/[\\d.]+/g).map(Number)
    const background = (el) => {
      for (let e = el; e; e = e.parentElement) {
        const [r, g, b, a = 1] = rgb(getComputedStyle(e).backgroundColor)
        if (a > 0) return [r, g, b]
      }
      return [255, 255, 255]
    }
    const lum = ([r, g, b]) => {
      const c = [r, g, b].map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4 })
      return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]
    }
    const tab = document.querySelector('.av-chat.active')
    const [l1, l2] = [lum(rgb(getComputedStyle(tab).color)), lum(background(tab))].sort((a, b) => b - a)
    return (l1 + 0.05) / (l2 + 0.05)
  `)
  await app.screenshot('details-assistant-tab-1280x800')
  assert.ok(ratio >= 4.5, `the "Sohbet" tab's contrast is ${ratio.toFixed(2)}:1`)
})

for (const [width, height] of [[1280, 800], [360, 600]]) {
  test(`${width}×${height}: the file manager’s bar and quota keep away from the window's edges`, async () => {
    await atSize(width, height)
    await goTo('/storage/files')
    await waitFor(() => app.driver.executeScript('return !!document.querySelector(\'[data-test="quota"] .storage-muted\')'), { timeout: 20000, what: 'the quota' })
    const seen = await app.driver.executeScript(`
      const page = document.querySelector('main.app-page').getBoundingClientRect()
      const text = document.querySelector('[data-test="quota"] .storage-muted')
      const t = text.getBoundingClientRect()
      const buttons = [...document.querySelectorAll('.storage-bar .btn')].filter((b) => b.getClientRects().length).map((b) => b.getBoundingClientRect())
      return {
        width: window.innerWidth,
        page: { top: page.top, right: page.right },
        quota: { right: t.right, clipped: text.scrollWidth > text.clientWidth + 0.5, text: text.textContent },
        buttons: { right: Math.max(...buttons.map((b) => b.right)), top: Math.min(...buttons.map((b) => b.top)) },
      }
    `)
    await app.screenshot(`details-storage-edges-${width}x${height}`)
    assert.equal(seen.quota.clipped, false, `the quota text is whole: ${JSON.stringify(seen)}`)
    assert.ok(seen.quota.right <= seen.page.right - 4, `the quota text keeps off the right edge: ${JSON.stringify(seen)}`)
    assert.ok(seen.buttons.right <= seen.page.right - 4, `the bar's buttons keep off the right edge: ${JSON.stringify(seen)}`)
    assert.ok(seen.buttons.top >= seen.page.top + 4, `the bar's buttons keep off the top edge: ${JSON.stringify(seen)}`)
  })
}
