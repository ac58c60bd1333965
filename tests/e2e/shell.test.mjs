// The window shell end to end: the embedded page, the bridge both ways, the fallback rule on reload and
// local storage across a restart.

import assert from 'node:assert/strict'
import { createServer } from 'node:http'
import { test } from 'node:test'
import { By, until } from 'selenium-webdriver'
import { makeProfile, sharedApp, startApp, waitFor } from './lib/harness.mjs'

// The tests below that need no profile of their own share one program. Its log records are printed, so
// that a test can wait for the window's own word that it refused something.
const shared = sharedApp({ env: { G_MESSAGES_DEBUG: 'all' } })

test('the page calls app_platform and dbg_log through the bridge', async () => {
  const app = await shared()
  const { driver } = app
  await app.openStart()
  await driver.wait(until.elementLocated(By.css('.home-greeting')), 15000)
  // The page asked app_platform and reported it back through dbg_log.
  await app.waitForOutput(/^\[zemlor-js\] \[page\] ready linux-(x86_64|aarch64)/)
  await app.screenshot('shell-first-page')
})

test('bridge answers: commands, refusals and raw bytes', async () => {
  const app = await shared()
  await app.openStart()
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
})

// What the page runs to post a message to the bridge's handler directly, as a script without the bridge
// would: {ok, value} or {ok: false, error}.
const POST_RAW_MESSAGE = `
  const [frameScript, message, done] = arguments;
  const target = frameScript ? document.querySelector('iframe').contentWindow : window;
  target.webkit.messageHandlers.zemlor.postMessage(message)
    .then(v => done({ ok: true, value: v }), e => done({ ok: false, error: String(e && e.message || e) }));`

test('the bridge refuses calls without the nonce, from a sub-frame and to /ipc/ without the nonce', async () => {
  const app = await shared()
  const { driver } = app
  await app.openStart()
  await driver.wait(until.elementLocated(By.css('.home-greeting')), 15000)
  const refused = { ok: false, error: 'bridge: call refused' }

  // The handler itself is reachable from any script of the page; without the nonce nothing runs.
  for (const message of [
    JSON.stringify({ cmd: 'dbg_log', args: { msg: 'no nonce' } }),
    JSON.stringify({ cmd: 'dbg_log', args: { msg: 'guessed nonce' }, nonce: '0'.repeat(32) }),
  ])
    assert.deepEqual(await driver.executeAsyncScript(POST_RAW_MESSAGE, false, message), refused, message)

  // A sub-frame gets no bridge, and its own messages are refused like any other without the nonce.
  await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const frame = document.createElement('iframe');
    frame.srcdoc = '<p>frame</p>';
    frame.onload = () => done();
    document.body.appendChild(frame);`)
  assert.equal(await driver.executeScript("return typeof document.querySelector('iframe').contentWindow.__zemlor"), 'undefined')
  assert.deepEqual(
    await driver.executeAsyncScript(POST_RAW_MESSAGE, true, JSON.stringify({ cmd: 'dbg_log', args: { msg: 'from the frame' } })),
    refused,
  )

  // A raw-bytes call straight to /ipc/ without the nonce (or with a wrong one) is forbidden.
  const statuses = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const post = (headers) => fetch('zemlor://localhost/ipc/dbg_log', { method: 'POST', body: new Uint8Array([104, 105]), headers })
      .then(r => r.status, e => 'failed: ' + e);
    Promise.all([post({}), post({ 'x-zemlor-nonce': 'wrong' })]).then(done);`)
  assert.deepEqual(statuses, [403, 403])

  // The page's own bridge still works, and none of the refused calls reached the command.
  assert.deepEqual(await app.invoke('dbg_log', { msg: 'after the refusals' }), { ok: true, value: null })
  await app.waitForOutput(/^\[zemlor-js\] after the refusals$/)
  assert.equal(app.output.filter((l) => /no nonce|guessed nonce|from the frame|^\[zemlor-js\] hi/.test(l)).length, 0)
})

test('a top-level navigation to an outside address is refused and the page stays', async () => {
  const requests = []
  const outside = createServer((req, res) => {
    requests.push(req.url)
    res.end('<p id="outside">outside</p>')
  })
  await new Promise((r) => outside.listen(0, '127.0.0.1', r))
  const origin = `http://127.0.0.1:${outside.address().port}`
  const target = `${origin}/outside`
  const app = await shared()
  // The window logs each navigation it refuses, at the moment it decides; one let through would have
  // started loading at that same moment instead.
  const refusals = () => app.output.filter((l) => l.endsWith(`shell: refused a navigation to ${origin}`)).length
  try {
    const { driver } = app
    await app.openStart()
    await driver.wait(until.elementLocated(By.css('.home-greeting')), 15000)
    for (const how of ['window.location.href = arguments[0]', "const a = document.createElement('a'); a.href = arguments[0]; document.body.appendChild(a); a.click()"]) {
      const before = refusals()
      await driver.executeScript(how, target)
      await waitFor(() => refusals() > before, { what: `the window to refuse ${how}` })
      assert.match(await driver.executeScript('return location.href'), /^zemlor:\/\/localhost\//, how)
      // The page that stayed still has its bridge.
      const platform = await app.invoke('app_platform')
      assert.equal(platform.ok, true, how)
      assert.match(platform.value, /^linux-/)
    }
    assert.deepEqual(requests, [], 'the outside server was never asked')
    assert.equal((await driver.findElements(By.css('.home-greeting'))).length, 1)
  } finally {
    outside.close()
  }
})

// The UI's font stack, as its style sheet writes it.
const SANS_STACK = '-apple-system, BlinkMacSystemFont, "Segoe UI", Roboto, "Helvetica Neue", Arial, sans-serif'

// The font stack the page's document sets, and the widths of a line of text drawn with it and with the
// whole stack, at the weights and sizes the UI uses.
async function fontStackOfPage(driver) {
  return driver.executeScript(`
    const full = arguments[0]
    const narrowed = getComputedStyle(document.documentElement).getPropertyValue('--font-sans').trim()
    const ctx = document.createElement('canvas').getContext('2d')
    const text = 'Giriş Yap — Şifremi unuttum, İndirildi: 0123456789 WMiığüşöç'
    const widths = []
    for (const weight of [400, 500, 600, 700])
      for (const size of [12, 14, 20]) {
        const measure = (stack) => { ctx.font = weight + ' ' + size + 'px ' + stack; return ctx.measureText(text).width }
        widths.push({ weight, size, full: measure(full), narrowed: measure(narrowed) })
      }
    return { narrowed, widths }`, SANS_STACK)
}

test('the page is served the font stack without the families this machine lacks, and draws its text the same', async () => {
  // A program of its own: its first document is the one it loads itself, the reload's comes through the
  // scheme.
  const app = await startApp()
  try {
    for (const load of ['first load', 'reload']) {
      if (load === 'reload') await app.driver.navigate().refresh()
      await app.driver.wait(until.elementLocated(By.css('.home-greeting')), 15000)
      const { narrowed, widths } = await fontStackOfPage(app.driver)
      // Only whole entries leave, in order; the generic family stays last.
      const entries = (stack) => stack.split(',').map((e) => e.trim())
      const kept = entries(narrowed)
      assert.deepEqual(kept, entries(SANS_STACK).filter((e) => kept.includes(e)), `${load}: ${narrowed}`)
      assert.equal(kept.at(-1), 'sans-serif', load)
      // No Linux machine, this one included, has these three.
      for (const absent of ['-apple-system', 'BlinkMacSystemFont', '"Segoe UI"'])
        assert.ok(!kept.includes(absent), `${load}: ${narrowed}`)
      for (const w of widths)
        assert.equal(w.narrowed, w.full, `${load}, ${w.weight} ${w.size}px: the narrowed stack draws another font`)
    }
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
    await app.openStart()
    await app.driver.wait(until.elementLocated(By.id('app')), 15000)
    assert.equal(await app.driver.executeScript(`return localStorage.getItem('e2e.kept')`), 'yes')
  } finally {
    await app.stop()
  }
})
