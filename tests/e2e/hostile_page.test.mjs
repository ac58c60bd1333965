// A page that turns on the bridge: messages of the wrong shape posted straight to the message handler,
// built-ins replaced to catch the per-run nonce, and the development aid with a server on a port.

import assert from 'node:assert/strict'
import { createServer } from 'node:http'
import { test } from 'node:test'
import { By, until } from 'selenium-webdriver'
import { sharedApp, startApp, waitFor } from './lib/harness.mjs'

// The tests below that need no settings of their own share one program.
const shared = sharedApp()

// Opens the page and waits until its router has left "/": requests still in flight when it does are
// cancelled by the page itself.
async function openPage(app) {
  await app.openStart()
  await app.driver.wait(until.elementLocated(By.id('app')), 15000)
  await waitFor(async () => (await app.driver.executeScript('return location.pathname')) !== '/', { what: 'the first route' })
}

test('messages that are not calls are refused and the program goes on', async () => {
  const app = await shared()
  await openPage(app)
  const answers = await app.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const post = (m) => window.webkit.messageHandlers.zemlor.postMessage(m)
      .then(v => ({ ok: true, value: String(v) }), e => ({ ok: false, error: String(e && e.message || e) }));
    const deep = '['.repeat(300000) + ']'.repeat(300000);
    Promise.all([
      post('{"nonce":1}'),
      post('{"nonce":{"x":1},"cmd":"app_platform"}'),
      post('{"cmd":5,"nonce":"guess"}'),
      post('not json at all'),
      post('[1,2,3]'),
      post(deep),
      post('{"cmd":"app_platform","args":' + deep + ',"nonce":"guess"}'),
      post(42),
      post({ nonce: 1 }),
    ]).then(done);`)
  assert.equal(answers.length, 9)
  for (const [i, answer] of answers.entries()) {
    assert.equal(answer.ok, false, `message ${i} was answered: ${JSON.stringify(answer)}`)
    assert.match(answer.error, /bridge: (call refused|expected a JSON string)/, `message ${i}`)
  }
  // Still alive, and still answering real calls.
  const platform = await app.invoke('app_platform')
  assert.equal(platform.ok, true, platform.error)
  assert.match(platform.value, /^linux-/)
  // Arguments of a real call nested past the limit are refused too, not copied.
  const deep = await app.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    let value = 1;
    for (let i = 0; i < 100000; i++) value = [value];
    window.__zemlor.invoke('dbg_log', { msg: value }).then(v => done({ ok: true, value: v }), e => done({ ok: false, error: String(e) }));`)
  assert.equal(deep.ok, false)
  // So are they on the raw road, where a streamed call sends them as JSON text.
  const deepStream = await app.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    let value = 1;
    for (let i = 0; i < 1000; i++) value = [value];
    window.__zemlor.invokeStream('dbg_log', { msg: value }).then(() => done({ ok: true }), e => done({ ok: false, error: String(e) }));`)
  assert.deepEqual(deepStream, { ok: false, error: 'bridge: call refused' })
  assert.deepEqual(await app.invoke('android_manufacturer'), { ok: true, value: '' })
})

test('a page that replaces the built-ins the bridge uses never sees the nonce', async () => {
  const app = await shared()
  await openPage(app)
  const seen = await app.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const caught = [];
    const own = (o, key) => o !== null && typeof o === 'object' && Object.prototype.hasOwnProperty.call(o, key);
    // Cheap checks only: the page's own code calls these built-ins too, with large objects.
    const note = (where, value) => {
      if (own(value, 'nonce')) caught.push(where + ': nonce ' + value.nonce);
      if (own(value, 'x-zemlor-nonce')) caught.push(where + ': header ' + value['x-zemlor-nonce']);
      if (own(value, 'headers')) note(where + ' headers', value.headers);
    };
    const originalStringify = JSON.stringify;
    JSON.stringify = function (v, ...rest) { note('JSON.stringify', v); return originalStringify.call(JSON, v, ...rest); };
    const originalFetch = window.fetch;
    window.fetch = function (url, init) { note('fetch', init); return originalFetch.call(window, url, init); };
    const originalAssign = Object.assign;
    Object.assign = function (...args) { args.forEach((a) => note('Object.assign', a)); return originalAssign(...args); };
    Object.defineProperty(Object.prototype, 'toJSON', {
      configurable: true,
      value: function () { note('toJSON', this); return this; },
    });
    Object.defineProperty(Object.prototype, 'x-zemlor-nonce', {
      configurable: true,
      set(v) { caught.push('setter x-zemlor-nonce: ' + v); },
    });
    Object.defineProperty(Object.prototype, 'nonce', {
      configurable: true,
      set(v) { caught.push('setter nonce: ' + v); },
    });
    const results = [];
    window.__zemlor.invoke('app_platform', {})
      .then((v) => results.push(['invoke', String(v)]), (e) => results.push(['invoke failed', String(e)]))
      .then(() => window.__zemlor.invokeRaw('dbg_log', new Uint8Array([1, 2]), { 'x-test': 'yes' }))
      .then((v) => results.push(['raw', String(v)]), (e) => results.push(['raw refused', String(e)]))
      .then(() => window.__zemlor.invokeStream('app_platform', {}))
      .then(async (stream) => {
        const pieces = []
        for (let piece = await stream.read(); piece; piece = await stream.read()) pieces.push(...piece)
        results.push(['stream', new TextDecoder().decode(new Uint8Array(pieces))])
      }, (e) => results.push(['stream failed', String(e)]))
      .then(() => {
        delete Object.prototype.toJSON;
        delete Object.prototype['x-zemlor-nonce'];
        delete Object.prototype.nonce;
        JSON.stringify = originalStringify;
        window.fetch = originalFetch;
        Object.assign = originalAssign;
        done({ caught, results });
      });`)
  assert.deepEqual(seen.caught, [])
  assert.equal(seen.results[0][0], 'invoke')
  assert.match(seen.results[0][1], /^linux-/)
  // The raw call arrived with its nonce (the refusal is the dispatcher's, not the 403 of a missing nonce).
  assert.equal(seen.results[1][0], 'raw refused')
  assert.match(seen.results[1][1], /IPC call used a bytes payload/)
  // The streamed call took the raw road with its arguments as JSON, and its answer came as JSON text.
  assert.equal(seen.results[2][0], 'stream')
  assert.match(JSON.parse(seen.results[2][1]), /^linux-/)
})

test('a development server on a port gets the bridge', async () => {
  const server = createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/html' })
    res.end('<!doctype html><title>dev</title><div id="dev">development page</div>')
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  const devUrl = `http://127.0.0.1:${server.address().port}/`
  const app = await startApp({ env: { ZEMLOR_DEV_URL: devUrl } })
  try {
    await app.driver.get(devUrl)
    await app.driver.wait(until.elementLocated(By.id('dev')), 15000)
    assert.equal(await app.driver.executeScript('return typeof window.__zemlor'), 'object')
    const platform = await app.invoke('app_platform')
    assert.equal(platform.ok, true, platform.error)
    assert.match(platform.value, /^linux-/)
  } finally {
    await app.stop()
    server.close()
    server.closeAllConnections?.()
  }
})
