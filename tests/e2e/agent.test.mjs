// The device agent and the assistant in the real window against the stand-in and the run's PostgreSQL
// server (OSTREL_PG_*): this device is registered and tells the hub so on reconnection; the access panel
// switches the agent on for one saved connection (saved natively, with the device's own headers); a job
// pushed by the hub runs natively, shows in the running-jobs list and in the history, and posts its
// result; a job on a connection this device did not allow is refused here. Then one assistant round
// with a confirmation whose subject the user edits.

import assert from 'node:assert/strict'
import { after, before, test } from 'node:test'
import { By, Key, until } from 'selenium-webdriver'
import { putOffPluginNotice, signIn, waitForCss } from './lib/frame.mjs'
import { trimmedTextOf } from './lib/page.mjs'
import { startApp, waitFor } from './lib/harness.mjs'
import { startService } from './lib/service.mjs'
import { testPostgres } from './lib/servers.mjs'

const USER = 'ajane2e'
const PASSWORD = 'parola123'
const UI_TIMEOUT = 20000

// A saved connection names its user "username".
const { user: pgUser, ...pgRest } = testPostgres
const pg = { ...pgRest, username: pgUser }

let service
let token

async function api(method, route, body) {
  const answer = await fetch(`${service.origin}/api${route}`, {
    method,
    headers: { 'content-type': 'application/json', authorization: `Bearer ${token}` },
    body: body === undefined ? undefined : JSON.stringify(body),
  })
  const text = await answer.text()
  return { status: answer.status, body: text ? JSON.parse(text) : null }
}

before(async () => {
  assert.ok(pg.host && pg.port, 'OSTREL_PG_HOST and OSTREL_PG_PORT are not set: run through scripts/test, or source scripts/lib/servers.sh && servers_start postgres')
  service = await startService()
  await service.control('POST', '/__control/users', { username: USER, password: PASSWORD, email: 'ajan@zemlor.test', verifiedEmail: true })
  const login = await fetch(`${service.origin}/api/auth/login`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ username: USER, password: PASSWORD }),
  })
  token = (await login.json()).token
  assert.equal(typeof token, 'string', 'sign-in at the stand-in')
})

after(async () => {
  await service?.stop()
})

const navigate = (driver, path) =>
  driver.executeScript(`history.pushState({}, '', arguments[0]); dispatchEvent(new PopStateEvent('popstate'))`, path)

test('the access panel, a hub-delivered job and an assistant round with a confirmation', async () => {
  const allowed = (await api('POST', '/connections', { type: 'database', name: 'E2E PG', connectionData: { ...pg, dbType: 'postgresql' } })).body
  const other = (await api('POST', '/connections', { type: 'database', name: 'Başka DB', connectionData: { ...pg, dbType: 'postgresql' } })).body

  const app = await startApp({ env: { ZEMLOR_API_ORIGIN: service.origin } })
  const { driver } = app
  try {
    await waitForCss(driver, '.top-login', 'the signed-out frame')
    await putOffPluginNotice(app)
    await signIn(driver, USER, PASSWORD)

    // Register this device, then let the hub connection come back: it tells the hub which device it is.
    const registered = await app.invoke('sync_register', {
      token, api: service.origin, name: 'E2E PC', platform: 'linux', replaceDeviceId: null, roots: [], mirrorRoot: null,
    })
    assert.ok(registered.ok, registered.error)
    const deviceId = registered.value.deviceId
    await service.control('POST', '/__control/hub/drop', { username: USER })
    await waitFor(
      async () => (await service.control('GET', '/__control/hub')).some((c) => c.attributes?.agentDeviceId === String(deviceId)),
      { timeout: 30000, what: 'the device registered on the new hub connection' },
    )

    // The access panel: off by default; switching on and ticking one connection is saved natively.
    await navigate(driver, '/device-agent')
    const section = `.aa-device[data-device="${deviceId}"]`
    await waitForCss(driver, section, 'this device in the access panel')
    assert.match(await trimmedTextOf(driver, section), /bu cihaz/)
    await app.screenshot('agent-access-off')
    await driver.findElement(By.css(`${section} .aa-enabled`)).click()
    await driver.wait(async () => (await trimmedTextOf(driver, '.aav-flash')) === 'Asistan erişimi kaydedildi', UI_TIMEOUT, 'the saved flash')
    const tick = await driver.wait(until.elementLocated(By.css(`${section} [data-connection="${allowed.id}"]`)), UI_TIMEOUT)
    // The flash goes after a while; the connections must stay where they are, or a click meant for one
    // lands on the next.
    const placed = await tick.getRect()
    await driver.wait(async () => !(await trimmedTextOf(driver, '.aav-flash')), UI_TIMEOUT, 'the flash to go')
    assert.deepEqual(await tick.getRect(), placed)
    await tick.click()
    await waitFor(async () => {
      const device = (await api('GET', '/device-agent/devices')).body.find((d) => d.deviceId === deviceId)
      return device?.enabled === true && device.allowAll === false && JSON.stringify(device.connectionIds) === JSON.stringify([allowed.id])
    }, { timeout: UI_TIMEOUT, what: 'the settings saved on the service' })
    const puts = (await service.requests()).filter((r) => r.method === 'PUT' && r.path === `/api/device-agent/devices/${deviceId}`)
    assert.ok(puts.length >= 2 && puts.every((r) => r.headers['x-sync-device'] === String(deviceId)), 'saved with the device headers')
    await app.screenshot('agent-access-on')

    // A job pushed by the hub runs natively; while it runs it is listed with the running jobs.
    const slow = await service.control('POST', '/__control/agent/jobs', {
      username: USER, deviceId, kind: 'db_query', connectionId: allowed.id, connectionName: 'E2E PG',
      args: { query: 'select 41 + 1 as answer from pg_sleep(3)' },
    })
    assert.equal(slow.delivered, 1)
    await waitForCss(driver, '.rail-job[data-job-path="/profile?tab=agent"]', 'the running job in the side rail')
    const jobLabel = await driver.executeScript("return document.querySelector('.rail-job-button').getAttribute('aria-label')")
    assert.equal(jobLabel, "Asistan: E2E PG'da sorgu çalıştırıyor")
    await app.screenshot('agent-job-running')
    await waitFor(async () => (await service.control('GET', `/__control/agent/jobs/${slow.jobId}`)).status === 'done', { timeout: 30000, what: 'the job done' })
    const record = await service.control('GET', `/__control/agent/jobs/${slow.jobId}`)
    assert.deepEqual(record.posts.map((p) => p.body), [
      '{"status":"running"}',
      '{"status":"done","result":{"columns":["answer"],"rows":[[42]],"rowCount":1,"truncated":false}}',
    ])

    // A connection this device did not allow is refused here, whatever the service sent.
    const refused = await service.control('POST', '/__control/agent/jobs', {
      username: USER, deviceId, kind: 'db_tables', connectionId: other.id, connectionName: 'Başka DB',
    })
    await waitFor(async () => (await service.control('GET', `/__control/agent/jobs/${refused.jobId}`)).status === 'error', { timeout: 30000, what: 'the refused job' })
    assert.equal((await service.control('GET', `/__control/agent/jobs/${refused.jobId}`)).error, 'Bu bağlantı asistana bu cihazda açık değil')

    // The history shows both, newest first.
    await driver.findElement(By.css('.aa-refresh')).click()
    await driver.wait(async () => (await driver.findElements(By.css('.aa-table tbody tr'))).length === 2, UI_TIMEOUT, 'two history rows')
    const rows = await driver.executeScript(
      "return [...document.querySelectorAll('.aa-table tbody tr')].map(r => [...r.children].slice(0, 4).map(td => td.textContent.trim()))",
    )
    assert.deepEqual(rows, [
      ['DB tablolar', 'Başka DB', '—', 'hata'],
      ['DB sorgu', 'E2E PG', 'select 41 + 1 as answer from pg_sleep(3)', 'tamam'],
    ])
    await app.screenshot('agent-history')

    // One assistant round: a progress step, a confirmation whose subject is edited, then the answer.
    await service.control('POST', '/__control/assistant/script', {
      username: USER,
      steps: [
        { answer: { status: 'continue', message: 'Taslak hazırlanıyor' } },
        { answer: { status: 'confirmation', message: 'Bu mail gönderilsin mi?', resumeToken: 'r1', preview: { to: 'ayse@zemlor.test', subject: 'Merhaba', body: 'Toplantı 10:00' } } },
        { answer: { status: 'final', message: '**Gönderildi.** <img src=x onerror="document.title=1">' } },
      ],
    })
    await navigate(driver, '/assistant')
    const input = await waitForCss(driver, '.ac-input', 'the chat input')
    await input.sendKeys('Ayşe’ye toplantı maili at', Key.ENTER)
    await waitForCss(driver, '.ac-confirm', 'the confirmation card')
    assert.equal(await driver.findElement(By.css('.ac-input')).getAttribute('placeholder'), 'Önce yukarıdaki onayı yanıtla…')
    const subject = await driver.findElement(By.css('.ac-edit-subject'))
    await subject.sendKeys(' Ayşe')
    await app.screenshot('assistant-confirmation')
    await driver.findElement(By.css('.ac-approve')).click()
    await driver.wait(async () => (await trimmedTextOf(driver, '.ac-msg.assistant:last-of-type .ac-md strong')) === 'Gönderildi.', UI_TIMEOUT, 'the final answer')
    assert.equal(await driver.executeScript('return document.querySelector("[onerror]")'), null)
    const asked = (await service.requests()).filter((r) => r.path === '/api/ai/agent').map((r) => JSON.parse(r.body))
    assert.equal(asked.length, 3)
    assert.equal(asked[0].message, 'Ayşe’ye toplantı maili at')
    assert.deepEqual(Object.keys(asked[1]).sort(), ['clientTime', 'conversationId', 'timeZone'])
    assert.deepEqual({ resumeToken: asked[2].resumeToken, confirm: asked[2].confirm, edits: asked[2].edits }, {
      resumeToken: 'r1', confirm: true, edits: { subject: 'Merhaba Ayşe', body: 'Toplantı 10:00' },
    })
    assert.match(asked[2].clientTime, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d$/)
    await app.screenshot('assistant-done')
  } catch (e) {
    await app.screenshot('agent-failure').catch(() => {})
    throw new Error(`${e.message}\n--- program output ---\n${app.output.slice(-40).join('\n')}`)
  } finally {
    await app.stop()
  }
})
