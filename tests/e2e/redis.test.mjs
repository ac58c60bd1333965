// The Redis page in the real window against the real Redis server that scripts/test starts
// (OSTREL_REDIS_PORT) and the stand-in service: save a connection from the form, connect from the saved
// profile, browse the key tree, edit a hash field, set a TTL, run raw commands in the console, and open
// and delete a key whose bytes are not UTF-8; save a JSON string edited by one letter as typed.

import assert from 'node:assert/strict'
import net from 'node:net'
import { after, before, test } from 'node:test'
import { By, Key } from 'selenium-webdriver'
import { signIn } from './lib/frame.mjs'
import { putOffPluginNotice, texts, typeInto, waitForCss, waitForText } from './lib/page.mjs'
import { makeProfile, startApp, waitFor } from './lib/harness.mjs'
import { startService } from './lib/service.mjs'

const USER = 'rediskullanici'
const PASSWORD = 'parola123'
const UI_TIMEOUT = 20000
const HOST = '127.0.0.1'
const PORT = Number(process.env.OSTREL_REDIS_PORT)
// Every key of this test lives below one prefix, so the page's scan sees only them.
const PREFIX = `e2eui${process.pid}`

let service

// Sends one command whose words are raw bytes on a connection of the test's own, and answers the reply's
// first line ("+OK", ":1", ...): the page's commands take texts, and this key's bytes are not UTF-8.
function rawCommand(words) {
  const parts = [Buffer.from(`*${words.length}\r\n`)]
  for (const w of words) parts.push(Buffer.from(`$${w.length}\r\n`), w, Buffer.from('\r\n'))
  return new Promise((resolve, reject) => {
    const socket = net.connect(PORT, HOST, () => socket.end(Buffer.concat(parts)))
    let reply = ''
    socket.setTimeout(5000, () => socket.destroy(new Error('no reply from Redis')))
    socket.on('data', (d) => (reply += d.toString('latin1')))
    socket.on('error', reject)
    socket.on('close', () => resolve(reply.split('\r\n')[0]))
  })
}

before(async () => {
  assert.ok(PORT, 'OSTREL_REDIS_PORT is not set: run through scripts/test, or `source scripts/lib/servers.sh && servers_start redis` first')
  service = await startService()
  await service.control('POST', '/__control/users', { username: USER, password: PASSWORD, email: 'redis@zemlor.test', verifiedEmail: true })
})

after(async () => {
  await service?.stop()
})

async function clickText(driver, css, text) {
  await waitForText(driver, css, text)
  const row = await driver.executeScript(
    'return [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim() === arguments[1])',
    css,
    text,
  )
  await row.click()
}

test('a saved Redis connection: browse keys, edit a hash field, set a TTL, run raw commands', async () => {
  const app = await startApp({ env: { ZEMLOR_API_ORIGIN: service.origin } })
  const redis = (args) => app.invoke('redis_command', { sessionId: 'e2e-seed', args })
  try {
    const { driver } = app
    await app.openStart()
    await waitForCss(driver, '.top-login', 'the signed-out frame')
    await putOffPluginNotice(app)

    // The test's own session prepares the keys the page will show.
    const seed = { sessionId: 'e2e-seed', host: HOST, port: PORT, username: null, password: null, db: 0, cluster: false, nodes: [] }
    assert.deepEqual(await app.invoke('redis_connect', seed), { ok: true, value: null })
    const old = await redis(['KEYS', `${PREFIX}:*`])
    if (old.value.length) await redis(['DEL', ...old.value])
    await redis(['HSET', `${PREFIX}:user:1`, 'name', 'Ada', 'city', 'İzmir'])
    await redis(['SET', `${PREFIX}:doc`, '{"a":1,"b":[true,null]}'])
    await redis(['RPUSH', `${PREFIX}:queue`, 'bir', 'iki'])

    await signIn(driver, USER, PASSWORD)
    await driver.get('zemlor://localhost/server/redis')
    await waitForCss(driver, '[data-test="rd-host"]', 'the new-connection form')
    assert.deepEqual(await texts(driver, '.sc-empty'), ['Kayıtlı bağlantı yok.'])

    await typeInto(driver, '[data-test="rd-host"]', HOST)
    await typeInto(driver, '[data-test="rd-port"]', String(PORT))
    await driver.findElement(By.css('[data-test="rd-save"]')).click()
    await waitForText(driver, '[data-test="flash"]', 'Bağlantı kaydedildi')
    await waitForText(driver, '[data-test="profile-line"]', `${HOST}:${PORT} · db 0`)

    await driver.findElement(By.css('[data-test="profile"]')).click()
    await waitForCss(driver, '[data-test="rd-bar"]', 'the connection bar')
    await typeInto(driver, '[data-test="rd-pattern"]', `${PREFIX}:*`)
    await driver.findElement(By.css('[data-test="rd-pattern"]')).sendKeys(Key.ENTER)
    await waitForText(driver, '[data-test="key-count"]', 'Anahtarlar (3)')

    // The tree: one folder for the prefix, a folder "user" inside it with the hash.
    await clickText(driver, '[data-test="key-folder"] .kt-name', PREFIX)
    await waitForText(driver, '[data-test="key-leaf"] .kt-name', 'doc')
    assert.deepEqual(
      await texts(driver, '[data-test="key-leaf"] .kt-badge'),
      ['STR', 'LIST'],
      'the string and the list carry their badges',
    )
    await clickText(driver, '[data-test="key-folder"] .kt-name', 'user')
    await clickText(driver, '[data-test="key-leaf"] .kt-name', '1')
    await waitForText(driver, '[data-test="key-type"]', 'hash')
    assert.deepEqual(await texts(driver, '[data-test="key-ttl"]'), ['TTL: ∞'])

    // Edit the field "name": the change commits when the field is left.
    const nameInput = await waitFor(async () => {
      for (const input of await driver.findElements(By.css('[data-test="hash-value"]'))) {
        if ((await input.getAttribute('value')) === 'Ada') return input
      }
      return null
    }, { timeout: UI_TIMEOUT, what: 'the hash field "name"' })
    // Replaced as a user replaces it, by selecting all of it and typing over it. WebDriver's clear()
    // commits the emptied field at once (it fires change and leaves the field): that saved an empty name,
    // whose reload then emptied the field again under the first letters typed.
    await nameInput.click()
    await driver.executeScript('arguments[0].select()', nameInput)
    await nameInput.sendKeys('Grace Hopper', Key.TAB)
    await waitForText(driver, '[data-test="flash"]', 'Kaydedildi')
    assert.deepEqual(await redis(['HGET', `${PREFIX}:user:1`, 'name']), { ok: true, value: 'Grace Hopper' })

    await typeInto(driver, '[data-test="ttl-field"]', '300')
    await driver.findElement(By.css('[data-test="ttl-apply"]')).click()
    await waitForText(driver, '[data-test="flash"]', 'TTL güncellendi')
    const ttl = await redis(['TTL', `${PREFIX}:user:1`])
    assert.ok(ttl.value > 0 && ttl.value <= 300, `the key expires in ${ttl.value} s`)
    await waitForText(driver, '[data-test="key-ttl"]', /^TTL: \d+s$/)
    await app.screenshot('redis-hash')

    // The console: a quoted argument stays one, a write rescans the key list, an error is shown as such.
    await typeInto(driver, '[data-test="console-input"]', `SET ${PREFIX}:greeting "merhaba dünya"`)
    await driver.findElement(By.css('[data-test="console-input"]')).sendKeys(Key.ENTER)
    await waitForText(driver, '[data-test="console-entry"] pre', 'OK')
    await waitForText(driver, '[data-test="key-count"]', 'Anahtarlar (4)')
    await typeInto(driver, '[data-test="console-input"]', `GET ${PREFIX}:greeting`)
    await driver.findElement(By.css('[data-test="console-run"]')).click()
    await waitForText(driver, '[data-test="console-entry"] pre', 'merhaba dünya')
    await typeInto(driver, '[data-test="console-input"]', `LRANGE ${PREFIX}:queue 0 -1`)
    await driver.findElement(By.css('[data-test="console-input"]')).sendKeys(Key.ENTER)
    await waitForText(driver, '[data-test="console-entry"] pre', '[\n  "bir",\n  "iki"\n]')
    await typeInto(driver, '[data-test="console-input"]', 'NOSUCHCOMMAND')
    await driver.findElement(By.css('[data-test="console-input"]')).sendKeys(Key.ENTER)
    await waitForText(driver, '[data-test="console-entry"] pre.error', /unknown command/i)
    await app.screenshot('redis-console')

    // A key and a value that are not UTF-8: listed with U+FFFD, read-only, deleted by the key's bytes.
    const binKey = Buffer.concat([Buffer.from(`${PREFIX}:bin`), Buffer.from([0xff])])
    assert.equal(await rawCommand([Buffer.from('SET'), binKey, Buffer.from([0x50, 0xfe, 0x4e])]), '+OK')
    await driver.findElement(By.css('[data-test="rd-scan"]')).click()
    await waitForText(driver, '[data-test="key-count"]', 'Anahtarlar (5)')
    await clickText(driver, '[data-test="key-folder"] .kt-name', PREFIX)
    await clickText(driver, '[data-test="key-leaf"] .kt-name', 'bin\uFFFD')
    await waitForText(driver, '[data-test="lossy-note"]', 'Bu değer UTF-8 değil — düzenlenemez')
    const binText = await driver.findElement(By.css('[data-test="string-text"]'))
    assert.equal(await binText.getAttribute('value'), 'P\uFFFDN')
    assert.equal(await binText.getAttribute('readonly'), 'true')
    await driver.findElement(By.css('[data-test="key-delete"]')).click()
    await clickText(driver, 'button', 'Sil')
    await waitForText(driver, '[data-test="flash"]', 'Silindi')
    assert.equal(await rawCommand([Buffer.from('EXISTS'), binKey]), ':0', 'the key named by its bytes is gone')
    await waitForText(driver, '[data-test="key-count"]', 'Anahtarlar (4)')

    await driver.findElement(By.css('[data-test="rd-disconnect"]')).click()
    await waitForText(driver, '.rd-empty', 'Soldan bir bağlantı seç ya da yeni bağlantı kur.')
    const left = await redis(['KEYS', `${PREFIX}:*`])
    if (left.value.length) await redis(['DEL', ...left.value])
  } catch (error) {
    await app.screenshot('redis-failure').catch(() => {})
    throw error
  } finally {
    await app.stop()
  }
})

// A string holding JSON that a double cannot hold, edited by one letter in the JSON editor, is saved
// with only that letter changed; formatting it keeps every digit.
test('a JSON string is saved as typed, and formatted without losing a digit', async () => {
  const app = await startApp({ env: { ZEMLOR_API_ORIGIN: service.origin } })
  const key = `${PREFIX}json:doc`
  const redis = (args) => app.invoke('redis_command', { sessionId: 'e2e-json', args })
  const stored = '{"id":12345678901234567890,"price":1.10,"big":1e400,"9":1,"name":"kalem"}'
  try {
    const { driver } = app
    await app.openStart()
    await waitForCss(driver, '.top-login', 'the signed-out frame')
    await putOffPluginNotice(app)
    const seed = { sessionId: 'e2e-json', host: HOST, port: PORT, username: null, password: null, db: 0, cluster: false, nodes: [] }
    assert.deepEqual(await app.invoke('redis_connect', seed), { ok: true, value: null })
    await redis(['SET', key, stored])

    await signIn(driver, USER, PASSWORD)
    await driver.get('zemlor://localhost/server/redis')
    await typeInto(driver, '[data-test="rd-host"]', HOST)
    await typeInto(driver, '[data-test="rd-port"]', String(PORT))
    await driver.findElement(By.css('[data-test="rd-connect"]')).click()
    await waitForCss(driver, '[data-test="rd-bar"]', 'the connection bar')
    await typeInto(driver, '[data-test="rd-pattern"]', `${PREFIX}json:*`)
    await driver.findElement(By.css('[data-test="rd-pattern"]')).sendKeys(Key.ENTER)
    await waitForText(driver, '[data-test="key-count"]', 'Anahtarlar (1)')
    await clickText(driver, '[data-test="key-folder"] .kt-name', `${PREFIX}json`)
    await clickText(driver, '[data-test="key-leaf"] .kt-name', 'doc')
    const editorText = () => driver.executeScript('return [...document.querySelectorAll(".cm-line")].map((l) => l.textContent).join("\\n")')
    await waitFor(async () => (await editorText()) === stored, { timeout: UI_TIMEOUT, what: 'the stored text in the editor' })

    // One letter added before the closing quote of "kalem".
    const content = await driver.findElement(By.css('.cm-content'))
    await content.click()
    await content.sendKeys(Key.chord(Key.CONTROL, Key.END))
    await content.sendKeys(Key.ARROW_LEFT, Key.ARROW_LEFT)
    await content.sendKeys('x')
    const edited = stored.replace('"kalem"', '"kalemx"')
    await waitFor(async () => (await editorText()) === edited, { timeout: UI_TIMEOUT, what: 'the typed letter in the editor' })
    await driver.findElement(By.css('[data-test="string-save"]')).click()
    await waitForText(driver, '[data-test="flash"]', 'Kaydedildi')
    assert.deepEqual(await redis(['GET', key]), { ok: true, value: edited })

    await driver.findElement(By.css('[data-test="json-format"]')).click()
    const formatted = '{\n  "id": 12345678901234567890,\n  "price": 1.10,\n  "big": 1e400,\n  "9": 1,\n  "name": "kalemx"\n}'
    await waitFor(async () => (await editorText()) === formatted, { timeout: UI_TIMEOUT, what: 'the formatted text' })
    await redis(['DEL', key])
  } catch (error) {
    await app.screenshot('redis-json-failure').catch(() => {})
    throw error
  } finally {
    await app.stop()
  }
})
