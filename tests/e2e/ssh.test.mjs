// The SSH page in the real window against the local OpenSSH server that scripts/test starts
// (OSTREL_SSH_*) and the stand-in service: save a connection, open it in a terminal pane, type a command
// and read its output, resize the window and see the terminal follow, then open the SFTP panel over the
// terminal, download a file and upload one. The upload's file dialog is answered through the test seam
// (ZEMLOR_TEST_DIALOG_ANSWERS).

import assert from 'node:assert/strict'
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { after, before, test } from 'node:test'
import { By, Key } from 'selenium-webdriver'
import { openSignedIn } from './lib/frame.mjs'
import { typeInto, waitForCss, waitForText } from './lib/page.mjs'
import { makeProfile, startApp, waitFor } from './lib/harness.mjs'
import { startService } from './lib/service.mjs'
import { memoryMiB, screenText, typeInTerminal, webProcessOf } from './lib/terminal.mjs'

const USER = 'sshkullanici'
const PASSWORD = 'parola123'
const UI_TIMEOUT = 20000
const ssh = {
  host: process.env.OSTREL_SSH_HOST,
  port: Number(process.env.OSTREL_SSH_PORT),
  user: process.env.OSTREL_SSH_PASSWORD_USER,
  password: process.env.OSTREL_SSH_PASSWORD,
  home: process.env.OSTREL_SSH_PASSWORD_HOME,
}
const DOWNLOAD_NAME = `indir-beni-${process.pid}.txt`
const UPLOAD_NAME = `yuklendi-${process.pid}.txt`

let service

before(async () => {
  assert.ok(
    ssh.host && ssh.port && ssh.user && ssh.password && ssh.home,
    'OSTREL_SSH_* are not set: run through scripts/test, or `source scripts/lib/servers.sh && servers_start sshd` first',
  )
  service = await startService()
  await service.control('POST', '/__control/users', { username: USER, password: PASSWORD, email: 'ssh@zemlor.test', verifiedEmail: true })
})

after(async () => {
  await service?.stop()
  for (const name of [DOWNLOAD_NAME, UPLOAD_NAME]) rmSync(path.join(ssh.home ?? '/nonexistent', name), { force: true })
})

// Signed in, on the SSH page, with the new-connection form filled in for the test server.
async function openConnectionForm(app) {
  const { driver } = app
  await openSignedIn(app, USER, PASSWORD)
  await driver.get('zemlor://localhost/server/ssh')
  await waitForCss(driver, '[data-test="ssh-host"]', 'the new-connection form')
  await typeInto(driver, '[data-test="ssh-host"]', ssh.host)
  await typeInto(driver, '[data-test="ssh-username"]', ssh.user)
  await typeInto(driver, '[data-test="ssh-port"]', String(ssh.port))
  await typeInto(driver, '[data-test="ssh-password"]', ssh.password)
}

async function waitForScreen(driver, pattern, what) {
  return waitFor(async () => (await screenText(driver)).match(pattern), { timeout: UI_TIMEOUT, what })
}

test('an SSH connection: a command in the terminal, a resize, and a download and an upload over SFTP', async () => {
  const profile = makeProfile()
  const uploadPath = path.join(profile.home, UPLOAD_NAME)
  writeFileSync(uploadPath, 'yerelden gelen satır\n')
  writeFileSync(path.join(ssh.home, DOWNLOAD_NAME), 'sunucudaki içerik ğüşiöç\n', { mode: 0o644 })
  const app = await startApp({
    profile,
    env: { ZEMLOR_API_ORIGIN: service.origin, ZEMLOR_TEST_DIALOG_ANSWERS: JSON.stringify([[uploadPath]]) },
  })
  try {
    const { driver } = app
    await openConnectionForm(app)
    await driver.findElement(By.css('[data-test="ssh-save"]')).click()
    await waitForText(driver, '[data-test="flash"]', 'Bağlantı kaydedildi')
    await waitForText(driver, '[data-test="ssh-profile"] .sc-sub', `${ssh.user}@${ssh.host}:${ssh.port}`)

    await driver.findElement(By.css('[data-test="profile"]')).click()
    await waitForCss(driver, '[data-test="ssh-pane"][data-status="connected"]', 'a connected terminal pane')
    await waitForScreen(driver, new RegExp(`✓ ${ssh.user}@${ssh.host}`), 'the connected line')

    // A command typed into the terminal runs on the server; its output comes back on the screen.
    await typeInTerminal(driver, 'echo "toplam=$((6*7))"\n')
    await waitForScreen(driver, /toplam=42/, 'the output of echo')
    await typeInTerminal(driver, 'stty size\n')
    const [, rowsBefore, colsBefore] = await waitForScreen(driver, /^(\d+) (\d+)\s*$/m, 'the terminal size')
    await app.screenshot('ssh-terminal')

    // A smaller window gives a smaller terminal, and the server hears of it.
    await app.setWindowSize(1000, 640)
    await typeInTerminal(driver, 'clear; stty size\n')
    await waitFor(
      async () => {
        const m = (await screenText(driver)).match(/^(\d+) (\d+)\s*$/m)
        return m && (m[1] !== rowsBefore || m[2] !== colsBefore)
      },
      { timeout: UI_TIMEOUT, what: `the terminal size to change from ${rowsBefore} ${colsBefore}` },
    )
    await app.setWindowSize(1280, 800)

    // The SFTP panel opens at the user's home folder.
    await driver.findElement(By.css('[data-test="sftp-tab"]')).click()
    await waitForText(driver, '[data-test="sftp-name"]', DOWNLOAD_NAME)
    const row = await driver.findElement(By.xpath(`//*[@data-test="sftp-entry"][.//*[@data-test="sftp-name" and text()="${DOWNLOAD_NAME}"]]`))
    await row.findElement(By.css('[data-test="sftp-download"]')).click()
    await waitForCss(driver, '[data-test="download-row"][data-status="done"]', 'a finished download')
    const localPath = await driver.findElement(By.css('[data-test="download-row"] .sd-name')).getAttribute('title')
    assert.equal(path.basename(path.dirname(localPath)), 'ostrel', `the download lands in the "ostrel" folder: ${localPath}`)
    assert.equal(readFileSync(localPath, 'utf8'), 'sunucudaki içerik ğüşiöç\n')

    await driver.findElement(By.css('[data-test="sftp-upload"]')).click()
    await waitForText(driver, '[data-test="sftp-flash"]', 'Yüklendi')
    await waitForText(driver, '[data-test="sftp-name"]', UPLOAD_NAME)
    await waitFor(() => existsSync(path.join(ssh.home, UPLOAD_NAME)), { timeout: UI_TIMEOUT, what: 'the uploaded file on the server' })
    assert.equal(readFileSync(path.join(ssh.home, UPLOAD_NAME), 'utf8'), 'yerelden gelen satır\n')
    await app.screenshot('ssh-sftp')

    // Closing the panel gives the terminal back, still connected.
    await driver.findElement(By.css('[data-test="sftp-close"]')).click()
    await typeInTerminal(driver, `ls ${UPLOAD_NAME}\n`)
    await waitForScreen(driver, new RegExp(`^${UPLOAD_NAME.replace(/[.]/g, '\\.')}\\s*$`, 'm'), 'the uploaded file in ls')

    await typeInTerminal(driver, 'exit\n')
    await waitForScreen(driver, /— Bağlantı kapandı —/, 'the closed line')
    await waitForCss(driver, '[data-test="ssh-pane"][data-status="closed"]', 'the closed pane')
  } catch (error) {
    await app.screenshot('ssh-failure').catch(() => {})
    throw error
  } finally {
    await app.stop()
  }
})

// A flood larger than xterm.js holds pending (about 50 MB, past which it drops writes) reaches its end only
// when the native side sends no faster than the terminal writes.
test('a terminal flood reaches its end on the screen while the window keeps answering', async () => {
  // 40 MB from the shell, 60 MB on the terminal (the terminal's line discipline sends "y\r\n").
  const FLOOD_BYTES = 40 * 1000 * 1000
  const profile = makeProfile()
  const app = await startApp({ profile, env: { ZEMLOR_API_ORIGIN: service.origin } })
  try {
    const { driver } = app
    await openSignedIn(app, USER, PASSWORD)
    await driver.get('zemlor://localhost/server/ssh')
    await typeInto(driver, '[data-test="ssh-host"]', ssh.host)
    await typeInto(driver, '[data-test="ssh-username"]', ssh.user)
    await typeInto(driver, '[data-test="ssh-port"]', String(ssh.port))
    await typeInto(driver, '[data-test="ssh-password"]', ssh.password)
    await driver.findElement(By.css('[data-test="ssh-connect"]')).click()
    await waitForCss(driver, '[data-test="ssh-pane"][data-status="connected"]', 'a connected terminal pane')
    await typeInTerminal(driver, 'echo "hazir=$((6*7))"\n')
    await waitForScreen(driver, /hazir=42/, 'the shell to answer')

    const web = webProcessOf(profile)
    assert.ok(web, 'the web process of the window')
    // The page's script engine collects on the program's budget, which holds the flood's garbage down.
    assert.ok(readFileSync(`/proc/${web}/environ`, 'utf8').split('\0').includes('JSC_gcMaxHeapSize=33554432'), 'the engine setting reaches the web process')
    const idle = memoryMiB(web, 'VmRSS')
    writeFileSync(`/proc/${web}/clear_refs`, '5') // the peak starts afresh at the present size

    // The marker is computed by the shell, so the typed command's echo does not match it.
    await typeInTerminal(driver, `yes | head -c ${FLOOD_BYTES}; echo "son=$((1000+337))"\n`)
    await waitForScreen(driver, /^y\s*$/m, 'the flood on the screen')
    // The fast renderer is what keeps up with a flood; a window without WebGL would draw with the DOM's.
    assert.ok(
      await driver.executeScript("return !!document.querySelector('.xterm-screen canvas') && !document.querySelector('.xterm-rows')"),
      'the terminal draws with WebGL',
    )
    // A round trip of the bridge made while the terminal is busy is answered.
    const asked = Date.now()
    const answer = await app.invoke('ssh_resize', { sessionId: 'baska-bir-oturum', cols: 80, rows: 24 })
    const roundTrip = Date.now() - asked
    assert.deepEqual(answer, { ok: true, value: null })
    const stillFlooding = !(await screenText(driver)).includes('son=1337')

    await waitFor(async () => /^son=1337\s*$/m.test(await screenText(driver)), {
      timeout: 270000,
      interval: 500,
      what: 'the end marker after the flood',
    })
    // For the record (bench/terminal measures it beside ssh -tt): the web process's peak.
    const peak = memoryMiB(web, 'VmHWM')
    console.log(`flood: round trip ${roundTrip} ms${stillFlooding ? ' during the flood' : ''}; web process ${idle.toFixed(0)} MiB idle, ${peak.toFixed(0)} MiB peak`)
    // The terminal still takes input after the flood.
    await typeInTerminal(driver, 'echo "sonra=$((40+2))"\n')
    await waitForScreen(driver, /^sonra=42\s*$/m, 'a command after the flood')
  } catch (error) {
    await app.screenshot('ssh-flood-failure').catch(() => {})
    throw error
  } finally {
    await app.stop()
  }
})

const KEY_DIR = `klavye-klasoru-${process.pid}`

test('the terminal keeps Tab and Escape for the shell, and Ctrl+Tab or Ctrl+Shift+Tab take the focus out, as its hint says', async () => {
  mkdirSync(path.join(ssh.home, KEY_DIR), { recursive: true })
  const app = await startApp({ env: { ZEMLOR_API_ORIGIN: service.origin } })
  try {
    const { driver } = app
    await openConnectionForm(app)
    await driver.findElement(By.css('[data-test="ssh-connect"]')).click()
    await waitForCss(driver, '[data-test="ssh-pane"][data-status="connected"]', 'a connected terminal pane')
    const inTerminal = () => driver.executeScript('return !!document.activeElement?.closest(\'[data-test="terminal"]\')')
    await waitFor(inTerminal, { what: 'the focus in the terminal after connecting' })
    const hint = await driver.executeScript('const h = document.querySelector(\'[data-test="terminal-hint"]\'); return h && h.getClientRects().length ? h.textContent : null')
    assert.match(hint ?? '', /Ctrl\+Tab/, `the pane says the way out while the terminal has the focus: ${hint}`)
    // The shell's keys stay the shell's.
    for (const keys of [[Key.TAB], [Key.SHIFT, Key.TAB], [Key.ESCAPE], [Key.ESCAPE, Key.ESCAPE]]) {
      await driver.actions().keyDown(keys[0]).sendKeys(...keys.slice(1)).keyUp(keys[0]).perform()
      assert.ok(await inTerminal(), `${keys.length} key(s) stay in the terminal`)
    }
    // Ctrl+Tab leaves forward, Ctrl+Shift+Tab from the terminal leaves backward; neither reaches the shell.
    await driver.actions().keyDown(Key.CONTROL).sendKeys(Key.TAB).keyUp(Key.CONTROL).perform()
    await waitFor(async () => !(await inTerminal()), { timeout: 5000, what: 'Ctrl+Tab out of the terminal' })
    const after = await driver.executeScript('const e = document.activeElement; return e !== document.body && e.matches(":focus-visible")')
    assert.ok(after, 'the control after the terminal has the focus, with its ring')
    await driver.actions().keyDown(Key.SHIFT).sendKeys(Key.TAB).keyUp(Key.SHIFT).perform()
    await waitFor(inTerminal, { timeout: 5000, what: 'Shift+Tab back into the terminal' })
    await driver.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys(Key.TAB).keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform()
    await waitFor(async () => !(await inTerminal()), { timeout: 5000, what: 'Ctrl+Shift+Tab out of the terminal' })
    const before = await driver.executeScript('return document.activeElement?.closest(\'[data-test="ssh-pane"]\') ? document.activeElement.getAttribute("title") : document.activeElement?.tagName')
    assert.ok(before, `the control before the terminal has the focus: ${before}`)

    // The SFTP panel's folders open with Enter, not only by a double click.
    await driver.findElement(By.css('[data-test="sftp-tab"]')).click()
    const row = `[data-test="sftp-entry"][aria-label="${KEY_DIR}"]`
    await waitForCss(driver, row, 'the folder in the SFTP panel')
    assert.ok(await driver.executeScript('return document.querySelector(arguments[0]).tabIndex >= 0', row), 'Tab reaches the folder row')
    await driver.executeScript('document.querySelector(arguments[0]).focus()', row)
    await driver.actions().sendKeys(Key.ENTER).perform()
    await waitFor(async () => (await driver.executeScript('return [...document.querySelectorAll(\'[data-test="sftp-crumb"]\')].map((c) => c.textContent.trim())')).includes(KEY_DIR), {
      timeout: UI_TIMEOUT,
      what: 'the folder opened by Enter',
    })
  } finally {
    await app.stop()
    rmSync(path.join(ssh.home, KEY_DIR), { recursive: true, force: true })
  }
})
