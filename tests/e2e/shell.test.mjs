// The window shell end to end: the embedded page, the bridge both ways, the fallback rule on reload and
// local storage across a restart.

import assert from 'node:assert/strict'
import { test } from 'node:test'
import { By, until } from 'selenium-webdriver'
import { makeProfile, startApp } from './lib/harness.mjs'

test('the page calls app_platform and dbg_log through the bridge', async () => {
  const app = await startApp()
  try {
    const { driver } = app
    await driver.get('zemlor://localhost/')
    await driver.wait(until.elementLocated(By.css('.home-greeting')), 15000)
    // The page asked app_platform and reported it back through dbg_log.
    await app.waitForOutput(/^\[zemlor-js\] \[page\] ready linux-(x86_64|aarch64)/)
    await app.screenshot('shell-first-page')
  } finally {
    await app.stop()
  }
})

test('bridge answers: commands, refusals and raw bytes', async () => {
  const app = await startApp()
  try {
    await app.driver.get('zemlor://localhost/')
    await app.driver.wait(until.elementLocated(By.css('.home-greeting')), 15000)
    assert.deepEqual(await app.invoke('android_manufacturer'), { ok: true, value: '' })
    assert.deepEqual(await app.invoke('App_show'), { ok: false, error: 'Command App_show not found' })
    assert.deepEqual(await app.invoke('android_bg_service', {}), {
      ok: false,
      error: 'invalid args `enable` for command `android_bg_service`: command android_bg_service missing required key enable',
    })
    assert.deepEqual(await app.invoke('window|close'), { ok: false, error: 'Command window|close not allowed by ACL' })
    const raw = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      window.__zemlor.invokeRaw('dbg_log', new Uint8Array([1, 2, 3]), { 'x-test': 'yes' })
        .then(v => done({ ok: true, value: v }), e => done({ ok: false, error: String(e) }));`)
    assert.deepEqual(raw, {
      ok: false,
      error: 'invalid args `msg` for command `dbg_log`: command dbg_log expected a value for key msg but the IPC call used a bytes payload',
    })
  } finally {
    await app.stop()
  }
})

test('a reload on a deep route is served by the fallback rule, and local storage survives a restart', async () => {
  const profile = makeProfile()
  let app = await startApp({ profile })
  try {
    await app.driver.get('zemlor://localhost/tools/network')
    await app.driver.wait(until.elementLocated(By.id('app')), 15000)
    await app.driver.executeScript(`localStorage.setItem('e2e.kept', 'yes')`)
    await app.driver.navigate().refresh()
    await app.driver.wait(until.elementLocated(By.id('app')), 15000)
    assert.equal(await app.driver.executeScript('return location.pathname'), '/tools/network')
  } finally {
    await app.stop({ keepProfile: true })
  }
  app = await startApp({ profile })
  try {
    await app.driver.get('zemlor://localhost/')
    await app.driver.wait(until.elementLocated(By.id('app')), 15000)
    assert.equal(await app.driver.executeScript(`return localStorage.getItem('e2e.kept')`), 'yes')
  } finally {
    await app.stop()
  }
})
