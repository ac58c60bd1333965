// The first run of scripts/run: its own start-up path of the local stand-in (scripts/lib/demo-service.sh)
// with the demo account, the program pointed at it, the printed account signing in, and a second start
// of the stand-in finding the same account in its state folder.

import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { mkdtempSync, rmSync, statSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { test } from 'node:test'
import { By, Key, until } from 'selenium-webdriver'
import { repoRoot, startApp, waitFor } from './lib/harness.mjs'
import { waitForCss, waitForText } from './lib/page.mjs'

// Starts the stand-in exactly as scripts/run does and returns its origin and a stop function.
async function startDemoService(stateDir) {
  const child = spawn('bash', ['-c', `source scripts/lib/demo-service.sh
    trap 'stop_demo_service; exit 0' TERM
    start_demo_service "$1" || exit 1
    echo "ORIGIN $ZEMLOR_API_ORIGIN USER $DEMO_USERNAME PASSWORD $DEMO_PASSWORD"
    wait "$DEMO_SERVICE_PID"`, 'demo', stateDir], { cwd: repoRoot, stdio: ['ignore', 'pipe', 'inherit'] })
  let out = ''
  child.stdout.on('data', (d) => (out += d))
  const line = await waitFor(() => out.split('\n').find((l) => l.startsWith('ORIGIN ')), { timeout: 30000, what: 'the demo service' })
  const [, origin, , username, , password] = line.trim().split(' ')
  return {
    origin,
    username,
    password,
    stop: () => new Promise((resolve) => {
      child.once('exit', resolve)
      child.kill('SIGTERM')
    }),
  }
}

async function signInThroughTheForm(app, username, password) {
  const { driver } = app
  await driver.get('zemlor://localhost/login')
  await driver.wait(until.elementLocated(By.css('form.auth-form')), 20000)
  const check = await app.invoke('sysdeps_check')
  if (check.ok && !check.value.ok) {
    const later = await driver.wait(until.elementLocated(By.css('[data-test="sysdeps-notice"] [data-test="later"]')), 20000)
    await later.click()
  }
  await driver.findElement(By.css('input[name="username"]')).sendKeys(username)
  await driver.findElement(By.css('input[name="password"]')).sendKeys(password)
  await driver.findElement(By.css('button[type="submit"]')).click()
  await driver.wait(until.elementLocated(By.css('.top-username')), 20000)
  return waitFor(
    async () => (await driver.executeScript(`return document.querySelector('.top-username')?.textContent.trim()`)) === username,
    { what: 'the signed-in user name' },
  )
}

test('the demo account of the first run signs in, and a second run finds it again', async () => {
  const stateDir = mkdtempSync(path.join(tmpdir(), 'zemlor-demo-state-'))
  try {
    let service = await startDemoService(stateDir)
    assert.equal(service.username, 'demo')
    assert.match(service.origin, /^http:\/\/127\.0\.0\.1:\d+$/)
    assert.equal(statSync(stateDir).mode & 0o777, 0o700)
    const app = await startApp({ env: { ZEMLOR_API_ORIGIN: service.origin, ZEMLOR_TEST_AUDIO: 'paced' } })
    try {
      await signInThroughTheForm(app, service.username, service.password)
      assert.equal(await app.driver.executeScript('return location.pathname'), '/home')
      await app.screenshot('first-run-signed-in')

      // Voice chat works in the demo: the page finds the demo's voice server where it looks for one.
      await app.driver.get('zemlor://localhost/community/voice')
      await (await waitForCss(app.driver, '[data-test="open-create"]', 'the voice page')).click()
      const name = await waitForCss(app.driver, '[data-test="new-room-name"]', 'the create dialog')
      await name.sendKeys('Demo odası', Key.ENTER)
      await waitForText(app.driver, '[data-test="side-room"]', 'demo-odası')
      await waitForText(app.driver, '[data-test="user-name"]', 'demo (sen)')
    } finally {
      await app.stop()
      await service.stop()
    }

    // The second run: the same state folder, the same account (a new port).
    service = await startDemoService(stateDir)
    try {
      const login = await fetch(`${service.origin}/api/auth/login`, {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ username: service.username, password: service.password, deviceName: 'e2e', platform: 'linux' }),
      })
      assert.equal(login.status, 200)
      const body = await login.json()
      assert.equal(body.user.username, 'demo')
      assert.equal(body.user.id, 1)
    } finally {
      await service.stop()
    }
  } finally {
    rmSync(stateDir, { recursive: true, force: true })
  }
})
