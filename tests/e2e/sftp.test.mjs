// The SFTP panel in the real window against the local OpenSSH server that scripts/test starts
// (OSTREL_SSH_*), reached through a relay of this test that can make the link slow: a download removed
// from the downloads list while it runs ("Kaldır") ends, and leaves no partial file behind.

import assert from 'node:assert/strict'
import { randomBytes } from 'node:crypto'
import { readdirSync, rmSync, statSync, writeFileSync } from 'node:fs'
import net from 'node:net'
import path from 'node:path'
import { after, before, test } from 'node:test'
import { By } from 'selenium-webdriver'
import { openSignedIn } from './lib/frame.mjs'
import { typeInto, waitForCss, waitForText } from './lib/page.mjs'
import { makeProfile, startApp, waitFor } from './lib/harness.mjs'
import { startService } from './lib/service.mjs'

const USER = 'sftpkullanici'
const PASSWORD = 'parola123'
const UI_TIMEOUT = 20000
const ssh = {
  host: process.env.OSTREL_SSH_HOST,
  port: Number(process.env.OSTREL_SSH_PORT),
  user: process.env.OSTREL_SSH_PASSWORD_USER,
  password: process.env.OSTREL_SSH_PASSWORD,
  home: process.env.OSTREL_SSH_PASSWORD_HOME,
}
const BIG_NAME = `buyuk-${process.pid}.bin`
// 16 MiB at 256 KiB a second take a minute: far longer than the test waits for the stop to show.
const BIG_SIZE = 16 * 1024 * 1024
const SLOW_RATE = 256 * 1024

// A TCP relay to the SSH server that counts the connections open through it and, once slowed, passes
// the server's bytes on at about `rate` bytes a second.
function startRelay(targetPort) {
  const open = new Set()
  let rate = 0
  const server = net.createServer((client) => {
    const upstream = net.connect(targetPort, '127.0.0.1')
    open.add(client)
    const end = () => {
      open.delete(client)
      client.destroy()
      upstream.destroy()
    }
    client.on('error', end).on('close', end)
    upstream.on('error', end).on('close', end)
    client.pipe(upstream)
    upstream.on('data', (chunk) => {
      client.write(chunk)
      if (!rate) return
      upstream.pause()
      setTimeout(() => upstream.resume(), (chunk.length / rate) * 1000)
    })
  })
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () =>
      resolve({
        port: server.address().port,
        open: () => open.size,
        slowDown: (bytesPerSecond) => (rate = bytesPerSecond),
        stop: () => {
          for (const c of open) c.destroy()
          return new Promise((done) => server.close(done))
        },
      }),
    ),
  )
}

let service
let relay

before(async () => {
  assert.ok(
    ssh.host && ssh.port && ssh.user && ssh.password && ssh.home,
    'OSTREL_SSH_* are not set: run through scripts/test, or `source scripts/lib/servers.sh && servers_start sshd` first',
  )
  service = await startService()
  await service.control('POST', '/__control/users', { username: USER, password: PASSWORD, email: 'sftp@zemlor.test', verifiedEmail: true })
  relay = await startRelay(ssh.port)
})

after(async () => {
  await relay?.stop()
  await service?.stop()
  rmSync(path.join(ssh.home ?? '/nonexistent', BIG_NAME), { force: true })
})

// The files in the download folder that belong to the download: the file itself or its partial file.
const filesOf = (localPath) =>
  readdirSync(path.dirname(localPath)).filter((n) => n === path.basename(localPath) || n.startsWith(`${path.basename(localPath)}.`))

test('a download removed from the list while it runs ends and leaves no partial file', async () => {
  writeFileSync(path.join(ssh.home, BIG_NAME), randomBytes(BIG_SIZE), { mode: 0o644 })
  const app = await startApp({ profile: makeProfile(), env: { ZEMLOR_API_ORIGIN: service.origin } })
  try {
    const { driver } = app
    await openSignedIn(app, USER, PASSWORD)
    await driver.get('zemlor://localhost/server/ssh')
    await waitForCss(driver, '[data-test="ssh-host"]', 'the new-connection form')
    await typeInto(driver, '[data-test="ssh-host"]', '127.0.0.1')
    await typeInto(driver, '[data-test="ssh-username"]', ssh.user)
    await typeInto(driver, '[data-test="ssh-port"]', String(relay.port))
    await typeInto(driver, '[data-test="ssh-password"]', ssh.password)
    await driver.findElement(By.css('[data-test="ssh-save"]')).click()
    await waitForText(driver, '[data-test="flash"]', 'Bağlantı kaydedildi')
    await waitForText(driver, '[data-test="ssh-profile"] .sc-sub', `${ssh.user}@127.0.0.1:${relay.port}`)
    await driver.findElement(By.css('[data-test="profile"]')).click()
    await waitForCss(driver, '[data-test="ssh-pane"][data-status="connected"]', 'a connected terminal pane')
    await driver.findElement(By.css('[data-test="sftp-tab"]')).click()
    await waitForText(driver, '[data-test="sftp-name"]', BIG_NAME)
    const before = relay.open()  // the terminal's and the panel's own connections

    relay.slowDown(SLOW_RATE)
    const row = await driver.findElement(By.xpath(`//*[@data-test="sftp-entry"][.//*[@data-test="sftp-name" and text()="${BIG_NAME}"]]`))
    await row.findElement(By.css('[data-test="sftp-download"]')).click()
    await waitForCss(driver, '[data-test="download-row"][data-status="downloading"]', 'a running download')
    const localPath = await driver.findElement(By.css('[data-test="download-row"] .sd-name')).getAttribute('title')
    // The first bytes are on the disk: the transfer is under way.
    await waitFor(() => filesOf(localPath).some((n) => statSync(path.join(path.dirname(localPath), n)).size > 0), {
      timeout: UI_TIMEOUT,
      what: 'the first bytes of the download on the disk',
    })
    await app.screenshot('sftp-downloading')

    await driver.findElement(By.css('[data-test="download-row"] [title="Kaldır"]')).click()
    await waitFor(async () => (await driver.findElements(By.css('[data-test="download-row"]'))).length === 0, {
      timeout: UI_TIMEOUT,
      what: 'the row to leave the list',
    })
    // The transfer ends: its connection closes long before the file could be through, and nothing of
    // it stays on the disk.
    await waitFor(() => relay.open() <= before, { timeout: UI_TIMEOUT, what: 'the transfer connection to close' })
    await waitFor(() => filesOf(localPath).length === 0, { timeout: UI_TIMEOUT, what: `no file left of ${localPath}` })
    await app.screenshot('sftp-stopped')

    // The panel goes on serving: a listing answers.
    relay.slowDown(0)
    await driver.findElement(By.css('[data-test="sftp-refresh"]')).click()
    await waitForText(driver, '[data-test="sftp-name"]', BIG_NAME)
  } catch (error) {
    await app.screenshot('sftp-failure').catch(() => {})
    throw error
  } finally {
    await app.stop()
  }
})
