// The tool views in the real window: the network view pings a TCP port that the test opens on
// 127.0.0.1, and the archive view creates ZIP and TAR.GZ archives and extracts them again. The file
// dialogs are answered by the program's test seam: with --automation, ZEMLOR_TEST_DIALOG_ANSWERS holds
// the answers of the coming dialogs, consumed in order.

import assert from 'node:assert/strict'
import { mkdirSync, readFileSync, readdirSync, statSync, writeFileSync } from 'node:fs'
import { createServer } from 'node:net'
import path from 'node:path'
import { test } from 'node:test'
import { By, until } from 'selenium-webdriver'
import { makeProfile, startApp, waitFor } from './lib/harness.mjs'

// Clicks between the page and the native side can take a while on a busy CI machine.
const UI_TIMEOUT = 20000

// Opens a tool page. Where media plug-ins are missing, the frame shows the plug-in dialog over the page
// at start; it is kept in a screenshot and put off with "Daha sonra".
async function openRoute(app, route) {
  await app.driver.get(`zemlor://localhost${route}`)
  await app.driver.wait(until.elementLocated(By.css('.tool-view')), UI_TIMEOUT)
  const deps = await app.invoke('sysdeps_check')
  assert.equal(deps.ok, true, deps.error)
  if (!deps.value.ok) {
    const later = await app.driver.wait(until.elementLocated(By.css('[data-test="sysdeps-notice"] [data-test="later"]')), UI_TIMEOUT)
    assert.equal(
      await textOf(app, '[data-test="sysdeps-notice"] .sysdeps-title'),
      'Video/ses oynatma için sistem bileşenleri eksik',
    )
    await app.screenshot('tools-sysdeps-notice')
    await later.click()
    await app.driver.wait(until.stalenessOf(later), UI_TIMEOUT)
  }
}

const find = (app, css) => app.driver.findElement(By.css(css))
const texts = async (app, css) => Promise.all((await app.driver.findElements(By.css(css))).map((e) => e.getText()))

async function textOf(app, css) {
  const found = await app.driver.findElements(By.css(css))
  return found.length ? found[0].getText() : null
}

async function waitForText(app, css, expected, what = css) {
  return waitFor(async () => {
    const text = await textOf(app, css)
    return (expected instanceof RegExp ? expected.test(text ?? '') : text === expected) && text
  }, { timeout: UI_TIMEOUT, what: `${what} to read ${expected}` })
}

async function click(app, css) {
  const element = await find(app, css)
  await app.driver.wait(until.elementIsEnabled(element), UI_TIMEOUT)
  await element.click()
}

async function type(app, css, text) {
  const input = await find(app, css)
  await input.clear()
  await input.sendKeys(text)
}

function listen() {
  return new Promise((resolve, reject) => {
    const server = createServer((socket) => socket.destroy())
    server.once('error', reject)
    server.listen(0, '127.0.0.1', () => resolve(server))
  })
}

test('the network view pings an open and a closed local port', async () => {
  const server = await listen()
  const { port } = server.address()
  const app = await startApp()
  try {
    await openRoute(app, '/tools/network')
    assert.equal(await textOf(app, '.tool-title'), 'Network Araçları')
    await click(app, '[data-tab="ping"]')
    const pane = '[data-pane="ping"]'
    await type(app, `${pane} [data-test="host"]`, '  127.0.0.1 ')
    await type(app, `${pane} [data-test="port"]`, String(port))
    await type(app, `${pane} [data-test="count"]`, '3')
    // The first tab's own-address lookup may still hold the shared busy flag; the click waits for it.
    await click(app, `${pane} [data-test="ping"]`)
    await waitForText(app, `${pane} [data-test="replies"]`, '3/3 yanıt')
    assert.equal(await textOf(app, `${pane} [data-test="target"]`), `127.0.0.1:${port}`)
    assert.equal(await find(app, `${pane} [data-test="host"]`).getAttribute('value'), '127.0.0.1')
    assert.deepEqual(await texts(app, `${pane} .bar-number`), ['#1', '#2', '#3'])
    for (const time of await texts(app, `${pane} .bar-time`)) assert.match(time, /^\d+(\.\d{1,2})?ms$/)
    assert.match(await textOf(app, `${pane} [data-test="avg"]`), /^ort \d+(\.\d{1,2})?ms$/)
    await app.screenshot('tools-network-ping')

    await new Promise((resolve) => server.close(resolve))
    await type(app, `${pane} [data-test="count"]`, '0')
    await click(app, `${pane} [data-test="ping"]`)
    // A count of 0 falls back to the view's default of four attempts.
    await waitForText(app, `${pane} [data-test="replies"]`, '0/4 yanıt')
    assert.equal(
      await textOf(app, `${pane} [data-test="no-reply"]`),
      'Yanıt yok (port kapalı veya host erişilemez).',
    )
    assert.deepEqual(await texts(app, `${pane} [data-test="bar"]`), [])
  } finally {
    server.close()
    await app.stop()
  }
})

// Fails unless the program serves file dialogs from ZEMLOR_TEST_DIALOG_ANSWERS: the first answer is a
// probe that only that test switch can give. A broken switch fails here, with what came back, instead of
// hanging on a real dialog later.
async function assertDialogAnswersServed(app, probe) {
  const answer = await app.driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const timer = setTimeout(() => done({ timeout: true }), 5000);
     window.__zemlor.invoke('dialog|open', { title: 'probe' }).then(
       (v) => { clearTimeout(timer); done({ value: v }) },
       (e) => { clearTimeout(timer); done({ error: String(e) }) });`,
  )
  assert.deepEqual(answer, { value: probe }, 'file dialogs are not answered from ZEMLOR_TEST_DIALOG_ANSWERS')
}

function tree(root) {
  const out = []
  const walk = (dir, rel) => {
    for (const name of readdirSync(dir).sort()) {
      const full = path.join(dir, name)
      const relative = rel ? `${rel}/${name}` : name
      if (statSync(full).isDirectory()) {
        out.push(`${relative}/`)
        walk(full, relative)
      } else out.push(`${relative}=${readFileSync(full, 'utf8')}`)
    }
  }
  walk(root, '')
  return out
}

test('the archive view creates a ZIP and a TAR.GZ and extracts them again', async () => {
  const profile = makeProfile()
  const work = path.join(profile.root, 'work')
  const source = path.join(work, 'source')
  mkdirSync(path.join(source, 'photos', 'sub'), { recursive: true })
  writeFileSync(path.join(source, 'notes.txt'), 'not defteri')
  writeFileSync(path.join(source, 'photos', 'a.jpg'), 'jpeg bytes')
  writeFileSync(path.join(source, 'photos', 'sub', 'b.txt'), 'içerik')
  const zip = path.join(work, 'arsiv.zip')
  const tarGz = path.join(work, 'arsiv.tar.gz')
  const zipOut = path.join(work, 'out-zip')
  const tarOut = path.join(work, 'out-tar')
  const probe = path.join(work, 'probe')
  const answers = [
    probe,
    [path.join(source, 'notes.txt')], // Dosya Ekle
    path.join(source, 'photos'), // Klasör Ekle
    zip, // Arşivi kaydet (ZIP)
    tarGz, // Arşivi kaydet (TAR.GZ)
    zip, // Arşiv seç
    zipOut, // Çıkarılacak klasör
    tarGz, // Arşiv seç
    tarOut, // Çıkarılacak klasör
  ]
  const app = await startApp({ profile, env: { ZEMLOR_TEST_DIALOG_ANSWERS: JSON.stringify(answers) } })
  try {
    await openRoute(app, '/tools/archive')
    assert.equal(await textOf(app, '.tool-title'), 'Archive')
    await app.screenshot('tools-archive')
    await assertDialogAnswersServed(app, probe)

    await click(app, '[data-tab="create"]')
    const create = '[data-pane="create"]'
    await click(app, `${create} [data-test="add-files"]`)
    await click(app, `${create} [data-test="add-folder"]`)
    await waitFor(async () => (await texts(app, `${create} [data-test="item-path"]`)).length === 2, {
      timeout: UI_TIMEOUT,
      what: 'two items in the list',
    })
    assert.deepEqual(await texts(app, `${create} [data-test="item-path"]`), [
      path.join(source, 'notes.txt'),
      path.join(source, 'photos'),
    ])
    await click(app, `${create} [data-test="create"]`)
    await waitForText(app, '[data-test="flash"]', 'Arşiv oluşturuldu')
    await app.screenshot('tools-archive-create')

    await waitFor(async () => (await textOf(app, '[data-test="flash"]')) === null, { timeout: UI_TIMEOUT, what: 'the flash to end' })
    await find(app, `${create} [data-test="format"] option[value="tar.gz"]`).click()
    await click(app, `${create} [data-test="create"]`)
    await waitFor(() => statSync(tarGz, { throwIfNoEntry: false })?.size > 0, { timeout: UI_TIMEOUT, what: 'the TAR.GZ' })
    await waitForText(app, '[data-test="flash"]', 'Arşiv oluşturuldu')

    await click(app, '[data-tab="extract"]')
    const extract = '[data-pane="extract"]'
    await click(app, `${extract} [data-test="choose"]`)
    await waitForText(app, `${extract} [data-test="count"]`, '· 5 öğe')
    // Items are packed in list order; a folder's own entries follow in the order the system lists them.
    const names = await texts(app, `${extract} [data-test="entry-name"]`)
    assert.deepEqual(names.slice(0, 2), ['notes.txt', 'photos/'])
    assert.deepEqual([...names].sort(), ['notes.txt', 'photos/', 'photos/a.jpg', 'photos/sub/', 'photos/sub/b.txt'])
    await click(app, `${extract} [data-test="extract"]`)
    await waitForText(app, '[data-test="flash"]', '5 öğe çıkarıldı')
    assert.ok(await find(app, `${extract} [data-test="open-folder"]`))
    await app.screenshot('tools-archive-extract')
    const expected = ['notes.txt=not defteri', 'photos/', 'photos/a.jpg=jpeg bytes', 'photos/sub/', 'photos/sub/b.txt=içerik']
    assert.deepEqual(tree(zipOut), expected)

    await click(app, `${extract} [data-test="choose"]`)
    await waitForText(app, `${extract} [data-test="archive"] b`, 'arsiv.tar.gz')
    await click(app, `${extract} [data-test="extract"]`)
    await waitForText(app, '[data-test="flash"]', 'Çıkarıldı')
    assert.deepEqual(tree(tarOut), expected)
  } finally {
    await app.stop()
  }
})
