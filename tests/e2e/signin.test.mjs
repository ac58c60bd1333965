// Sign-in end to end in the real window against the stand-in service: a wrong password, signing in,
// landing on the home page, the frame at a wide and a narrow size, a reload that keeps the session,
// and signing out.

import assert from 'node:assert/strict'
import { after, before, test } from 'node:test'
import { By } from 'selenium-webdriver'
import { startApp, waitFor } from './lib/harness.mjs'
import { putOffPluginNotice, trimmedTextOf, typeInto, waitForCss } from './lib/page.mjs'
import { startService } from './lib/service.mjs'

let service

before(async () => {
  service = await startService()
  await service.control('POST', '/__control/users', {
    username: 'ayse',
    password: 'parola123',
    email: 'ayse@zemlor.test',
    verifiedEmail: true,
  })
})

after(async () => {
  await service?.stop()
})

const fill = (driver, name, value) => typeInto(driver, `input[name="${name}"]`, value)

test('sign in, move through the frame, reload, sign out', async () => {
  const app = await startApp({ env: { ZEMLOR_API_ORIGIN: service.origin } })
  try {
    const { driver } = app
    await app.openStart()
    await waitForCss(driver, '.top-login', 'the signed-out frame')
    assert.equal(await driver.executeScript('return location.pathname'), '/home')
    await putOffPluginNotice(app)
    await app.waitForOutput(/^\[zemlor-js\] \[page\] ready linux-/)

    await driver.findElement(By.css('.top-login')).click()
    await waitForCss(driver, 'form.auth-form', 'the sign-in page')
    assert.equal(await trimmedTextOf(driver, 'h1'), 'Giriş Yap')

    await fill(driver, 'username', 'ayse')
    await fill(driver, 'password', 'yanlis-parola')
    await driver.findElement(By.css('button[type="submit"]')).click()
    await waitForCss(driver, '.auth-error', 'the error text')
    assert.equal(await trimmedTextOf(driver, '.auth-error'), 'Kullanıcı adı veya şifre hatalı')

    await fill(driver, 'password', 'parola123')
    await driver.findElement(By.css('button[type="submit"]')).click()
    await waitForCss(driver, '.top-username', 'the signed-in frame')
    await waitFor(async () => (await trimmedTextOf(driver, '.top-username')) === 'ayse', { what: 'the user name in the top bar' })
    assert.equal(await driver.executeScript('return location.pathname'), '/home')
    assert.match(await trimmedTextOf(driver, '.home-greeting'), /, ayse 👋$/)

    const logins = (await service.requests())
      .filter((r) => r.method === 'POST' && r.path === '/api/auth/login')
      .map((r) => (typeof r.body === 'string' ? JSON.parse(r.body) : r.body))
    assert.equal(logins.length, 2)
    assert.equal(logins[1].platform, 'linux')
    assert.ok(logins[1].deviceName)

    // The tools section is one of the pages the desktop offers; its first page opens from the top bar.
    await driver.findElement(By.css('[data-section="tools"]')).click()
    await waitFor(async () => (await driver.executeScript('return location.pathname')) === '/tools/network', { what: '/tools/network' })
    await driver.findElement(By.css('[data-section="home"]')).click()
    await waitForCss(driver, '.home-greeting')
    await app.screenshot('frame-1280x800')

    await app.setWindowSize(360, 600)
    await waitForCss(driver, '.mobile-nav', 'the narrow layout')
    assert.ok((await driver.executeScript('return window.innerWidth')) <= 640)
    await app.screenshot('frame-360x600')
    await app.setWindowSize(1280, 800)
    await waitForCss(driver, '.top-bar', 'the wide layout again')

    await driver.navigate().refresh()
    await waitForCss(driver, '.top-username', 'the session after a reload')
    await putOffPluginNotice(app)
    await waitFor(async () => (await trimmedTextOf(driver, '.top-username')) === 'ayse', { what: 'the user name after a reload' })

    await driver.findElement(By.css('.sign-out')).click()
    await waitForCss(driver, '.top-login', 'the signed-out frame')
    await driver.navigate().refresh()
    await waitForCss(driver, '.top-login', 'the signed-out frame after a reload')
    await putOffPluginNotice(app)
    assert.equal((await driver.findElements(By.css('.top-username'))).length, 0)
  } finally {
    await app.stop()
  }
})
