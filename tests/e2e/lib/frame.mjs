// Steps in the application frame that several end-to-end tests take: waiting for an element, putting
// off the media plug-in notice, signing in through the sign-in page.

import { By, until } from 'selenium-webdriver'

export async function waitForCss(driver, css, what = css, timeout = 20000) {
  return driver.wait(until.elementLocated(By.css(css)), timeout, `waiting for ${what}`)
}

// On a machine without the media plug-ins the frame opens with their notice; put it off, as a user would.
export async function putOffPluginNotice(app) {
  const check = await app.invoke('sysdeps_check')
  if (!check.ok || check.value.ok) return
  const later = await waitForCss(app.driver, '[data-test="sysdeps-notice"] [data-test="later"]', 'the plug-in notice')
  await later.click()
  await app.driver.wait(async () => (await app.driver.findElements(By.css('[data-test="sysdeps-notice"]'))).length === 0, 10000)
}

// Signs in from the signed-out frame and waits for the signed-in one.
export async function signIn(driver, username, password) {
  await driver.findElement(By.css('.top-login')).click()
  await waitForCss(driver, 'form.auth-form', 'the sign-in page')
  for (const [name, value] of [['username', username], ['password', password]]) {
    const input = await driver.findElement(By.css(`input[name="${name}"]`))
    await input.clear()
    await input.sendKeys(value)
  }
  await driver.findElement(By.css('button[type="submit"]')).click()
  await waitForCss(driver, '.top-username', 'the signed-in frame')
  await signInChecked(driver)
}

// The frame shows the user from the sign-in's answer; the account's own record comes after it, and a
// test that ends the session (from another device, say) before that record is in ends the sign-in
// itself. This waits for the record (its two-factor flag is the field that only it carries).
export async function signInChecked(driver, timeout = 20000) {
  await driver.wait(
    () => driver.executeScript("const u = document.getElementById('app')?.__vue_app__?.config.globalProperties.$pinia?.state.value.auth?.user; return typeof u?.twoFactorEnabled === 'boolean'"),
    timeout,
    'waiting for the account record after the sign-in',
  )
}

// The start most tests share: the window at its default size, the signed-out frame, the plug-in notice
// put off, then signed in as the user.
export async function openSignedIn(app, username, password) {
  await app.openStart()
  await waitForCss(app.driver, '.top-login', 'the signed-out frame')
  await putOffPluginNotice(app)
  await signIn(app.driver, username, password)
}
