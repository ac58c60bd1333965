// The voice page in the real window against the stand-in's voice server: create a room and join it, see
// yourself in it, hear a second client (the headless command runner) speak and see the RTT, mute and
// unmute, switch the microphone, leave. The program runs with the paced test devices (ZEMLOR_TEST_AUDIO=paced, honoured only
// with --automation), since the test machine has no sound card. The page reaches the voice server at the
// API host's port 7777, so the stand-in takes a loopback address of its own with its voice server there.

import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import path from 'node:path'
import { after, before, test } from 'node:test'
import { By, Key } from 'selenium-webdriver'
import { openSignedIn, waitForCss } from './lib/frame.mjs'
import { makeProfile, repoRoot, startApp, waitFor } from './lib/harness.mjs'
import { startService } from './lib/service.mjs'

const USER = 'sesli'
const PASSWORD = 'parola123'
const OTHER = 'bora'
const UI_TIMEOUT = 20000
const runnerBinary = path.join(repoRoot, 'build/tests/command-runner')

let service

before(async () => {
  const host = `127.0.${2 + Math.floor(Math.random() * 250)}.${2 + Math.floor(Math.random() * 250)}`
  service = await startService({ host, args: ['--voice-port', '7777'] })
  for (const username of [USER, OTHER])
    await service.control('POST', '/__control/users', { username, password: PASSWORD, email: `${username}@zemlor.test`, verifiedEmail: true })
})

after(async () => {
  await service?.stop()
})

const texts = (driver, css) =>
  driver.executeScript('return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim())', css)

async function waitForText(driver, css, expected, what = `${css} to read ${expected}`) {
  return waitFor(async () => (await texts(driver, css)).some((t) => (expected instanceof RegExp ? expected.test(t) : t === expected)), {
    timeout: UI_TIMEOUT,
    what,
  })
}

// A second voice client: the headless command runner with the paced test devices.
function startRunner() {
  const child = spawn(runnerBinary, ['--voice-test-audio'], { stdio: ['pipe', 'pipe', 'inherit'] })
  const answers = new Map()
  const events = []
  let buffer = ''
  child.stdout.on('data', (chunk) => {
    buffer += chunk.toString()
    let nl
    while ((nl = buffer.indexOf('\n')) >= 0) {
      const line = JSON.parse(buffer.slice(0, nl))
      buffer = buffer.slice(nl + 1)
      if ('id' in line) answers.set(line.id, line)
      else events.push(line)
    }
  })
  let next = 1
  return {
    async call(cmd, args = {}) {
      const id = next++
      child.stdin.write(JSON.stringify({ id, cmd, args }) + '\n')
      return waitFor(() => answers.get(id), { timeout: 20000, what: `the runner's answer to ${cmd}` })
    },
    // The events seen so far ({event, payload} lines), from index `from` on.
    events: (from = 0) => events.slice(from),
    stop: () => child.kill('SIGTERM'),
  }
}

async function tokenOf(username) {
  const login = await fetch(`${service.origin}/api/auth/login`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ username, password: PASSWORD }),
  })
  const { token } = await login.json()
  const answer = await fetch(`${service.origin}/api/voicechat/web/token`, { headers: { authorization: `Bearer ${token}` } })
  return (await answer.json()).data
}

test('create a room, join it, see yourself and a second speaker with the RTT, mute and unmute, switch the microphone, leave', async () => {
  const app = await startApp({ profile: makeProfile(), env: { ZEMLOR_API_ORIGIN: service.origin, ZEMLOR_TEST_AUDIO: 'paced' } })
  const runner = startRunner()
  try {
    const { driver } = app
    await openSignedIn(app, USER, PASSWORD)

    await driver.get('zemlor://localhost/community/voice')
    await waitForText(driver, '.voice-empty', 'Şu an açık oda yok. İlk odayı sen kur.')
    await (await driver.findElement(By.css('[data-test="open-create"]'))).click()
    const name = await waitForCss(driver, '[data-test="new-room-name"]', 'the create dialog')
    await name.sendKeys('  E2E  Odası ')
    const capacity = await driver.findElement(By.css('[data-test="room-capacity"]'))
    await capacity.clear()
    await capacity.sendKeys('4')
    await name.sendKeys(Key.ENTER)

    // In the room: its id from the name, myself in it, the room listed with one of four.
    await waitForText(driver, '[data-test="side-room"]', 'e2e-odası', 'the room on the side panel')
    await waitForText(driver, '[data-test="user-name"]', `${USER} (sen)`, 'myself in the room')
    await waitForText(driver, '[data-test="room-count"]', '1/4')
    const devices = await app.invoke('voice_devices')
    assert.equal(devices.value.default_input, 'Test mikrofonu', JSON.stringify(devices))
    // The paced microphone's tone lights my row.
    await waitFor(async () => (await texts(driver, '[data-test="user-row"].speaking [data-test="user-name"]')).includes(`${USER} (sen)`), {
      timeout: UI_TIMEOUT,
      what: 'my row lit by the microphone',
    })

    // A second client joins and speaks; the page shows it speaking, and the RTT after the first ping.
    const other = await tokenOf(OTHER)
    const host = new URL(service.origin).hostname
    const connected = await runner.call('voice_connect', { host, port: 7777, ...other })
    assert.equal(connected.ok, true, JSON.stringify(connected))
    const joined = await runner.call('voice_join', { roomId: 'e2e-odası', password: null, maxUsers: 4 })
    assert.equal(joined.ok, true, JSON.stringify(joined))
    await waitForText(driver, '[data-test="user-name"]', OTHER, 'the second speaker in the room')
    await waitFor(async () => (await texts(driver, '[data-test="user-row"].speaking [data-test="user-name"]')).includes(OTHER), {
      timeout: UI_TIMEOUT,
      what: 'the second speaker shown speaking',
    })
    await waitForText(driver, '[data-test="rtt"]', /^\d+ ms$/, 'the RTT')
    await app.screenshot('voice-room')

    // Muting: my row goes dark with the muted mark, and the other client hears me stop speaking.
    const me = (await tokenOf(USER)).userId
    const heardBefore = runner.events().length
    const mute = await driver.findElement(By.css('[data-test="mute"]'))
    assert.equal(await mute.getAttribute('title'), 'Sustur')
    await mute.click()
    await waitFor(async () => (await driver.findElement(By.css('[data-test="mute"]')).getAttribute('title')) === 'Mikrofonu aç', { what: 'the unmute title' })
    await waitFor(
      async () =>
        (await driver.executeScript(
          "return [...document.querySelectorAll('[data-test=\"user-row\"]')].some((r) => r.textContent.includes(arguments[0]) && r.querySelector('[data-test=\"user-muted\"]') && !r.classList.contains('speaking'))",
          `${USER} (sen)`,
        )) === true,
      { timeout: UI_TIMEOUT, what: 'my row muted and dark' },
    )
    await waitFor(
      () => runner.events(heardBefore).some((e) => e.event === 'voice:speaking' && e.payload.user_id === me && e.payload.speaking === false),
      { timeout: UI_TIMEOUT, what: 'the other client hearing me stop' },
    )
    await app.screenshot('voice-muted')
    const heardMuted = runner.events().length
    await (await driver.findElement(By.css('[data-test="mute"]'))).click()
    await waitFor(async () => (await driver.findElement(By.css('[data-test="mute"]')).getAttribute('title')) === 'Sustur', { what: 'the mute title again' })
    await waitFor(
      () => runner.events(heardMuted).some((e) => e.event === 'voice:speaking' && e.payload.user_id === me && e.payload.speaking === true),
      { timeout: UI_TIMEOUT, what: 'the other client hearing me again after unmuting' },
    )

    // Another microphone: the session goes on in the room without an error.
    await (await driver.findElement(By.css('[data-test="open-devices"]'))).click()
    const input = await waitForCss(driver, '[data-test="input-device"]', 'the devices dialog')
    await waitForText(driver, '[data-test="input-device"] option', 'Varsayılan (Test mikrofonu)')
    await input.findElement(By.css('option[value="Test mikrofonu 44.1 kHz"]')).click()
    await waitFor(async () => (await driver.executeScript("return document.querySelector('[data-test=\"input-device\"]').value")) === 'Test mikrofonu 44.1 kHz', {
      what: 'the chosen microphone',
    })
    await app.screenshot('voice-devices')
    await (await driver.findElement(By.css('[data-test="close-devices"]'))).click()
    await waitFor(async () => (await texts(driver, '[data-test="user-row"].speaking [data-test="user-name"]')).includes(`${USER} (sen)`), {
      timeout: UI_TIMEOUT,
      what: 'my row lit by the other microphone',
    })
    // Checked once the other microphone is heard, when a failed switch would long have said so.
    assert.deepEqual(await texts(driver, '[data-test="flash"]'), [], 'switching the microphone showed an error')
    const record = await service.control('GET', '/__control/voice')
    const mine = record.clients.find((c) => c.displayName === USER)
    assert.ok(mine && mine.room === 'e2e-odası', JSON.stringify(record.clients))

    // Leaving: the side panel offers to join again and the server counts one member.
    await (await driver.findElement(By.css('[data-test="leave"]'))).click()
    await waitForText(driver, '.voice-side .voice-empty', 'Bir odaya katıl ya da yeni oda kur.')
    await waitForText(driver, '[data-test="room-count"]', '1/4')
  } finally {
    runner.stop()
    await app.stop()
  }
})
