// The shell's services as the page calls them in the real window: key-value store, application
// information, paths, window, scoped file access, HTTP through the shell, the opener with its link
// interception, and the signed self-update. The HTTPS peer is the stand-in of the online service
// (tests/service) on 127.0.0.1.

import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { createHash } from 'node:crypto'
import {
  chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, symlinkSync,
  writeFileSync,
} from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'
import { By, until } from 'selenium-webdriver'
import { appBinary, makeProfile, repoRoot, startApp, waitFor } from './lib/harness.mjs'
import { fakeBrowser } from './lib/page.mjs'
import { startService } from './lib/service.mjs'
import { x11 } from './lib/x11.mjs'

// The version the build gives the program (the project's own, in CMakeLists.txt).
const VERSION = /project\(zemlor_ostrel VERSION ([0-9.]+)/.exec(readFileSync(path.join(repoRoot, 'CMakeLists.txt'), 'utf8'))[1]

const work = mkdtempSync(path.join(tmpdir(), 'zemlor-services-'))
const BIG = Buffer.alloc(300 * 1024, 0)
for (let i = 0; i < BIG.length; i++) BIG[i] = (i * 7 + 3) & 0xff

// The stand-in of the online service over HTTPS, with a certificate from a throwaway authority that the
// program trusts through ZEMLOR_EXTRA_CA. Test routes of its own are faults installed through its
// control endpoints; large files and the update package are its update files (served with byte ranges).
let service
let origin

// Installs the answers of the test's own routes below /api/.
async function installRoutes() {
  const fault = (rule) => service.control('POST', '/__control/fault', rule)
  await service.control('DELETE', '/__control/fault')
  await fault({ path: '/api/echo', status: 201, headers: { 'x-reply': 'yes' }, body: 'echoed' })
  await fault({ path: '/api/stall', status: 200, headers: { 'content-type': 'application/octet-stream' }, body: 'x'.repeat(1000), hold: true })
  await fault({ path: '/api/redirect-out', status: 302, headers: { location: 'https://evil.example/collect' }, body: '' })
  await fault({ path: '/api/redirect-plain', status: 302, headers: { location: `http://127.0.0.1:${service.port}/api/echo` }, body: '' })
  await fault({ path: '/api/redirect-in', status: 302, headers: { location: '/api/echo' }, body: '' })
  await service.control('POST', '/__control/update', { files: { 'big.bin': BIG.toString('base64') } })
}

// What the update endpoint serves.
async function serveUpdate(manifest, pkg) {
  const files = pkg === undefined ? {} : { 'zemlor-ostrel': pkg.toString('base64') }
  await service.control('POST', '/__control/update', { manifest, files })
}

before(async () => {
  execFileSync(path.join(repoRoot, 'tests/service/make-test-ca'), [work])
  service = await startService({
    tls: { cert: path.join(work, 'server.pem'), key: path.join(work, 'server-key.pem'), ca: path.join(work, 'ca.pem') },
  })
  origin = service.origin
  await installRoutes()
})

after(async () => {
  await service?.stop()
  rmSync(work, { recursive: true, force: true })
})

function serviceEnv(extra = {}) {
  return { ZEMLOR_API_ORIGIN: origin, ZEMLOR_EXTRA_CA: path.join(work, 'ca.pem'), ...extra }
}

// The frame has settled once its top bar shows (signed in or not): calls made before may see the page's
// first load still going on.
async function openPage(app) {
  await app.openStart()
  await app.driver.wait(until.elementLocated(By.css('.top-login, .top-username')), 20000)
}

// Reads a shell HTTP body to its end; answers the bytes.
async function readBody(app, rid) {
  const parts = []
  for (;;) {
    const r = await app.invoke('http|fetch_read_body', { rid })
    assert.equal(r.ok, true, r.error)
    parts.push(Buffer.from(r.value.chunk, 'base64'))
    if (r.value.done) return Buffer.concat(parts)
  }
}

const b64 = (s) => Buffer.from(s).toString('base64')

describe('services of the page', () => {
  let app
  let profile
  before(async () => {
    profile = makeProfile()
    // A default browser that only writes down what it was asked to open.
    fakeBrowser(profile)
    app = await startApp({ profile, env: serviceEnv() })
    await openPage(app)
  })
  after(async () => app?.stop())

  test('application information and the deployment settings', async () => {
    assert.deepEqual(await app.invoke('app|name'), { ok: true, value: 'Zemlor Ostrel' })
    assert.deepEqual(await app.invoke('app|version'), { ok: true, value: VERSION })
    assert.deepEqual(await app.invoke('app|identifier'), { ok: true, value: 'com.zemlor.ostrel' })
    const settings = await app.invoke('app|settings')
    assert.equal(settings.value.apiOrigin, origin)
    assert.equal(settings.value.makerDomain, 'zemlor.com')
    assert.equal(typeof settings.value.supportEmail, 'string')
  })

  test('key-value store: set, save, reload, the file and its mode, refusals', async () => {
    assert.deepEqual(await app.invoke('store|get', { path: 'auth.json', key: 'authToken' }), { ok: true, value: { exists: false, value: null } })
    assert.deepEqual(await app.invoke('store|set', { path: 'auth.json', key: 'authToken', value: 'tok-1' }), { ok: true, value: null })
    assert.deepEqual(await app.invoke('store|set', { path: 'auth.json', key: 'trustToken', value: { d: [1, 2] } }), { ok: true, value: null })
    assert.deepEqual(await app.invoke('store|save', { path: 'auth.json' }), { ok: true, value: null })
    const folder = path.join(profile.data, 'com.zemlor.ostrel')
    const file = path.join(folder, 'auth.json')
    assert.deepEqual(JSON.parse(readFileSync(file, 'utf8')), { authToken: 'tok-1', trustToken: { d: [1, 2] } })
    assert.equal(statSync(file).mode & 0o777, 0o600)
    assert.equal(statSync(folder).mode & 0o777, 0o700)

    // Unsaved changes are dropped by reload; what was saved comes back.
    await app.invoke('store|set', { path: 'auth.json', key: 'authToken', value: 'unsaved' })
    assert.deepEqual(await app.invoke('store|reload', { path: 'auth.json' }), { ok: true, value: null })
    assert.deepEqual(await app.invoke('store|get', { path: 'auth.json', key: 'authToken' }), { ok: true, value: { exists: true, value: 'tok-1' } })
    assert.deepEqual(await app.invoke('store|keys', { path: 'auth.json' }), { ok: true, value: ['authToken', 'trustToken'] })
    assert.deepEqual(await app.invoke('store|entries', { path: 'auth.json' }), { ok: true, value: [['authToken', 'tok-1'], ['trustToken', { d: [1, 2] }]] })
    assert.deepEqual(await app.invoke('store|length', { path: 'auth.json' }), { ok: true, value: 2 })
    assert.deepEqual(await app.invoke('store|delete', { path: 'auth.json', key: 'trustToken' }), { ok: true, value: true })
    assert.deepEqual(await app.invoke('store|has', { path: 'auth.json', key: 'trustToken' }), { ok: true, value: false })

    // A save that cannot write rejects: a folder stands where the file should go.
    await app.invoke('store|set', { path: 'blocked.json', key: 'k', value: 1 })
    mkdirSync(path.join(folder, 'blocked.json', 'inside'), { recursive: true })
    const failed = await app.invoke('store|save', { path: 'blocked.json' })
    assert.equal(failed.ok, false)
    assert.match(failed.error, /^store blocked\.json: cannot save: /)

    assert.deepEqual(await app.invoke('store|set', { path: '../outside.json', key: 'k', value: 1 }), { ok: false, error: 'invalid store name: ../outside.json' })
    assert.deepEqual(await app.invoke('store|get', { path: 'auth.json' }), {
      ok: false,
      error: 'invalid args `key` for command `store|get`: command store|get missing required key key',
    })
  })

  test('paths and base folders', async () => {
    assert.deepEqual(await app.invoke('path|base_dir', { dir: 'home' }), { ok: true, value: profile.home })
    assert.deepEqual(await app.invoke('path|base_dir', { dir: 'appData' }), { ok: true, value: path.join(profile.data, 'com.zemlor.ostrel') })
    assert.deepEqual(await app.invoke('path|join', { parts: ['/a', 'b', '../c', 'd.txt'] }), { ok: true, value: '/a/c/d.txt' })
    assert.deepEqual(await app.invoke('path|basename', { path: '/x/rapor.pdf', ext: '.pdf' }), { ok: true, value: 'rapor' })
    assert.deepEqual(await app.invoke('path|extname', { path: '/x/a.tar.gz' }), { ok: true, value: '.gz' })
    assert.deepEqual(await app.invoke('path|base_dir', { dir: 'root' }), { ok: false, error: 'unknown base folder: root' })
  })

  test('window: queries, hide and show; closing is not granted', async () => {
    assert.deepEqual(await app.invoke('window|is_visible'), { ok: true, value: true })
    assert.deepEqual(await app.invoke('window|hide'), { ok: true, value: null })
    assert.deepEqual(await app.invoke('window|is_visible'), { ok: true, value: false })
    assert.deepEqual(await app.invoke('window|show'), { ok: true, value: null })
    assert.deepEqual(await app.invoke('window|is_visible'), { ok: true, value: true })
    assert.deepEqual(await app.invoke('window|is_minimized'), { ok: true, value: false })
    assert.deepEqual(await app.invoke('window|title'), { ok: true, value: 'Zemlor Ostrel' })
    assert.deepEqual(await app.invoke('window|close'), { ok: false, error: 'Command window|close not allowed by ACL' })
    assert.deepEqual(await app.invoke('window|set_size', {}), { ok: false, error: 'Command window|set_size not allowed by ACL' })
  })

  test('file access below home; "..", links out and other folders are refused', async () => {
    const home = profile.home
    const dir = path.join(home, 'Belgeler')
    assert.deepEqual(await app.invoke('fs|mkdir', { path: path.join(dir, 'alt'), recursive: true }), { ok: true, value: null })
    assert.deepEqual(await app.invoke('fs|write_text_file', { path: path.join(dir, 'not.txt'), text: 'merhaba dünya' }), { ok: true, value: null })
    assert.equal(readFileSync(path.join(dir, 'not.txt'), 'utf8'), 'merhaba dünya')
    assert.deepEqual(await app.invoke('fs|read_text_file', { path: path.join(dir, 'not.txt') }), { ok: true, value: 'merhaba dünya' })
    assert.deepEqual(await app.invoke('fs|exists', { path: path.join(dir, 'not.txt') }), { ok: true, value: true })
    const stat = await app.invoke('fs|stat', { path: path.join(dir, 'not.txt') })
    assert.equal(stat.value.isFile, true)
    assert.equal(stat.value.size, Buffer.byteLength('merhaba dünya'))

    // Raw bytes: a whole file (the path travels percent-encoded), and an open file written in two parts.
    const raw = await app.driver.executeAsyncScript(`
      const [file, done] = [arguments[0], arguments[arguments.length - 1]];
      window.__zemlor.invokeRaw('fs|write_file', new Uint8Array([0, 1, 2, 255]), { 'x-path': encodeURIComponent(file) })
        .then(v => done({ ok: true, value: v }), e => done({ ok: false, error: String(e) }));`, path.join(dir, 'ikili şey.bin'))
    assert.deepEqual(raw, { ok: true, value: null })
    assert.deepEqual(await app.invoke('fs|read_file', { path: path.join(dir, 'ikili şey.bin') }), { ok: true, value: Buffer.from([0, 1, 2, 255]).toString('base64') })
    const opened = await app.invoke('fs|open', { path: path.join(dir, 'parça.bin'), create: true, truncate: true })
    assert.equal(opened.ok, true, opened.error)
    const written = await app.driver.executeAsyncScript(`
      const [rid, done] = [arguments[0], arguments[arguments.length - 1]];
      (async () => {
        const a = await window.__zemlor.invokeRaw('fs|write', new TextEncoder().encode('abc'), { 'x-rid': String(rid) });
        const b = await window.__zemlor.invokeRaw('fs|write', new TextEncoder().encode('defg'), { 'x-rid': String(rid) });
        return [a, b];
      })().then(v => done({ ok: true, value: v }), e => done({ ok: false, error: String(e) }));`, opened.value.rid)
    assert.deepEqual(written, { ok: true, value: [3, 4] })
    assert.deepEqual(await app.invoke('fs|close', { rid: opened.value.rid }), { ok: true, value: null })
    assert.equal(readFileSync(path.join(dir, 'parça.bin'), 'utf8'), 'abcdefg')

    // The key-value file may be read (data folder) but not written.
    const store = path.join(profile.data, 'com.zemlor.ostrel', 'auth.json')
    assert.equal((await app.invoke('fs|read_text_file', { path: store })).ok, true)
    assert.deepEqual(await app.invoke('fs|write_text_file', { path: store, text: '{}' }), { ok: false, error: `forbidden path: ${store}` })

    symlinkSync('/etc', path.join(home, 'disari'))
    const refused = ['/etc/hostname', `${home}/../../etc/hostname`, path.join(home, 'disari', 'hostname'), 'Belgeler/not.txt']
    for (const p of refused) {
      assert.deepEqual(await app.invoke('fs|read_text_file', { path: p }), { ok: false, error: `forbidden path: ${p}` }, p)
      assert.deepEqual(await app.invoke('fs|exists', { path: p }), { ok: false, error: `forbidden path: ${p}` }, p)
    }
    assert.deepEqual(await app.invoke('fs|write_text_file', { path: path.join(home, 'disari', 'x'), text: 'x' }), {
      ok: false, error: `forbidden path: ${path.join(home, 'disari', 'x')}`,
    })
    // Removing the link removes the link, not what it points to.
    assert.deepEqual(await app.invoke('fs|remove', { path: path.join(home, 'disari') }), { ok: true, value: null })
    assert.equal(existsSync('/etc/hostname') || existsSync('/etc'), true)
    assert.deepEqual(await app.invoke('fs|remove', { path: dir, recursive: true }), { ok: true, value: null })
    assert.equal(existsSync(dir), false)
  })

  test('HTTP through the shell: head, streamed body, Range resume, abort', async () => {
    const head = await app.invoke('http|fetch', {
      method: 'POST', url: `${origin}/api/echo`, headers: [['X-Test', 'evet'], ['Content-Type', 'text/plain']], body: b64('gövde'),
    })
    assert.equal(head.ok, true, head.error)
    assert.equal(head.value.status, 201)
    assert.equal(head.value.statusText, 'Created')
    assert.equal(head.value.url, `${origin}/api/echo`)
    assert.ok(head.value.headers.some(([n, v]) => n.toLowerCase() === 'x-reply' && v === 'yes'))
    assert.equal((await readBody(app, head.value.rid)).toString('utf8'), 'echoed')
    // What the service received: the method, the page's header and the body.
    const received = (await service.requests()).filter((r) => r.path === '/api/echo').at(-1)
    assert.equal(received.method, 'POST')
    assert.equal(received.headers['x-test'], 'evet')
    assert.equal(received.body, 'gövde')

    const whole = await app.invoke('http|fetch', { method: 'GET', url: `${origin}/updates/big.bin`, headers: [] })
    assert.equal(whole.value.status, 200)
    assert.ok((await readBody(app, whole.value.rid)).equals(BIG))

    const resumed = await app.invoke('http|fetch', { method: 'GET', url: `${origin}/updates/big.bin`, headers: [['Range', 'bytes=1000-']] })
    assert.equal(resumed.value.status, 206)
    assert.ok(resumed.value.headers.some(([n, v]) => n.toLowerCase() === 'content-range' && v === `bytes 1000-${BIG.length - 1}/${BIG.length}`))
    assert.ok((await readBody(app, resumed.value.rid)).equals(BIG.subarray(1000)))

    const redirected = await app.invoke('http|fetch', { method: 'GET', url: `${origin}/api/redirect-in`, headers: [] })
    assert.equal(redirected.value.status, 201)
    assert.equal(redirected.value.url, `${origin}/api/echo`)
    await readBody(app, redirected.value.rid)

    // An abort in the middle: the first part arrives, the cancel ends the transfer, the id is gone.
    const stalled = await app.invoke('http|fetch', { method: 'GET', url: `${origin}/api/stall`, headers: [] })
    const first = await app.invoke('http|fetch_read_body', { rid: stalled.value.rid })
    assert.equal(Buffer.from(first.value.chunk, 'base64').length, 1000)
    assert.equal(first.value.done, false)
    // The waiting read and the cancel are issued from one script, so the read is surely waiting first.
    const raced = await app.driver.executeAsyncScript(`
      const [rid, done] = [arguments[0], arguments[arguments.length - 1]];
      const b = window.__zemlor;
      const read = b.invoke('http|fetch_read_body', { rid }).then(v => ({ ok: true, value: v }), e => ({ ok: false, error: String(e) }));
      b.invoke('http|fetch_cancel', { rid }).then(async c => done({ cancel: c, read: await read }), e => done({ cancel: String(e) }));`, stalled.value.rid)
    assert.deepEqual(raced, { cancel: null, read: { ok: false, error: 'request cancelled' } })
    assert.deepEqual(await app.invoke('http|fetch_read_body', { rid: stalled.value.rid }), { ok: false, error: `unknown request id ${stalled.value.rid}` })
  })

  test('HTTP scope: other hosts, plain HTTP and redirects out are refused', async () => {
    const refusals = [
      ['https://evilzemlor.com/x', 'https://evilzemlor.com/x'],
      ['https://zemlor.com.evil.net/x', 'https://zemlor.com.evil.net/x'],
      [`http://127.0.0.1:${service.port}/api/echo`, `http://127.0.0.1:${service.port}/api/echo`],
      [`https://127.0.0.1:${service.port + 1}/api/echo`, `https://127.0.0.1:${service.port + 1}/api/echo`],
      [`${origin}/api/redirect-out`, 'https://evil.example/collect'],
      [`${origin}/api/redirect-plain`, `http://127.0.0.1:${service.port}/api/echo`],
    ]
    for (const [url, named] of refusals) {
      assert.deepEqual(await app.invoke('http|fetch', { method: 'GET', url, headers: [] }), {
        ok: false, error: `url not allowed on the configured scope: ${named}`,
      }, url)
    }
  })

  const DIALOG_TIMEOUT = 30000
  test('dialogs open as windows of their own and answer when closed', async () => {
    const cases = [
      ['dialog|open', { title: 'Dosya seç', multiple: true, filters: [{ name: 'Metin', extensions: ['txt'] }] }, 'Dosya seç'],
      ['dialog|open', { title: 'Klasör seç', directory: true, defaultPath: profile.home }, 'Klasör seç'],
      // (titles stay within Latin-1, which is what the window-title helper reads)
      ['dialog|save', { title: 'Raporu kaydet', defaultPath: path.join(profile.home, 'rapor.txt') }, 'Raporu kaydet'],
      ['dialog|message', { title: 'Bilgi', message: 'İşlem tamam', kind: 'warning' }, 'Bilgi'],
    ]
    for (const [cmd, args, title] of cases) {
      await app.driver.executeScript(`window.__dialog = null;
        window.__zemlor.invoke(arguments[0], arguments[1]).then(v => { window.__dialog = { ok: true, value: v } }, e => { window.__dialog = { ok: false, error: String(e) } });`, cmd, args)
      // A file chooser reads its folder and the desktop's settings before it shows and before it takes
      // the close: with other files' programs busy beside it, that can take longer than the usual deadline.
      await waitFor(async () => (await x11('state', title)) === 'viewable', { timeout: DIALOG_TIMEOUT, what: `the ${title} window` })
      await x11('close', title)
      const answer = await waitFor(() => app.driver.executeScript('return window.__dialog'), { timeout: DIALOG_TIMEOUT, what: `the answer of ${cmd}` })
      assert.deepEqual(answer, { ok: true, value: null }, cmd)
    }
    assert.deepEqual(await app.invoke('dialog|message', { title: 'x' }), {
      ok: false, error: 'invalid args `message` for command `dialog|message`: command dialog|message missing required key message',
    })
  })

  test('opener: http(s) URLs reach the desktop handler, other schemes and paths outside are refused', async () => {
    const opened = path.join(profile.root, 'opened.txt')
    assert.deepEqual(await app.invoke('opener|open_url', { url: 'https://zemlor.com/indir' }), { ok: true, value: null })
    await waitFor(() => existsSync(opened) && readFileSync(opened, 'utf8').includes('https://zemlor.com/indir'), { what: 'the fake browser' })
    for (const url of ['mailto:destek@zemlor.com', 'tel:+905551112233', 'file:///etc/passwd']) {
      assert.deepEqual(await app.invoke('opener|open_url', { url }), { ok: false, error: `Not allowed to open url ${url}` })
    }
    assert.deepEqual(await app.invoke('opener|open_path', { path: '/etc/hostname' }), { ok: false, error: 'Not allowed to open path /etc/hostname' })

    // Link interception: a _blank link goes to the opener; a mailto link is cancelled and opened nowhere;
    // a link the page handled itself is left to the page.
    await app.driver.executeScript(`
      const add = (id, href, target) => { const a = document.createElement('a'); a.id = id; a.href = href; a.textContent = id;
        if (target) a.target = target; a.style.display = 'block'; document.body.prepend(a); return a; };
      add('out', 'https://example.org/blank', '_blank');
      add('mail', 'mailto:destek@zemlor.com', '_blank');
      add('own', 'https://example.org/handled', '_blank').addEventListener('click', e => e.preventDefault());`)
    const startHref = await app.driver.executeScript('return location.origin + location.pathname')
    assert.ok(startHref.startsWith('zemlor://localhost/'))
    await app.driver.findElement(By.id('own')).click()
    await app.driver.findElement(By.id('mail')).click()
    await app.driver.findElement(By.id('out')).click()
    await waitFor(() => readFileSync(opened, 'utf8').includes('https://example.org/blank'), { what: 'the intercepted link' })
    const lines = readFileSync(opened, 'utf8').trim().split('\n')
    assert.deepEqual(lines, ['https://zemlor.com/indir', 'https://example.org/blank'])
    // The page stayed where it was (the frame's own start route), inside the application's origin.
    assert.equal(await app.driver.executeScript('return location.origin + location.pathname'), startHref)
  })
})

test('process|exit ends the program', async () => {
  const app = await startApp({ env: serviceEnv() })
  try {
    await openPage(app)
    const alive = (pid) => {
      try {
        process.kill(pid, 0)
        return true
      } catch {
        return false
      }
    }
    // This session's program only: other files run programs of the same file at the same time.
    const ofThisProfile = (pid) => {
      try {
        return readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`XDG_RUNTIME_DIR=${app.profile.runtime}`)
      } catch {
        return false // ended meanwhile
      }
    }
    const pids = execFileSync('pgrep', ['-f', `^${app.binary ?? appBinary} --automation`]).toString().trim().split('\n').map(Number).filter(ofThisProfile)
    assert.ok(pids.length >= 1)
    // Called after this script has answered, so that the driver gets its answer first.
    await app.driver.executeScript(`setTimeout(() => window.__zemlor.invoke('process|exit', { code: 0 }), 200); return true`)
    await waitFor(() => pids.every((pid) => !alive(pid)), { what: 'the program to end' })
  } finally {
    await app.stop()
  }
})

// A restart whose new process cannot start (here: the program's file is gone) answers why, and the
// program keeps running with its page and its single-instance socket.
test('a restart that cannot start the new process is reported and the program keeps running', async () => {
  const binaryDir = mkdtempSync(path.join(tmpdir(), 'zemlor-bin-'))
  const binary = path.join(binaryDir, 'zemlor-ostrel')
  copyFileSync(appBinary, binary)
  chmodSync(binary, 0o755)
  const app = await startApp({ env: serviceEnv(), binary })
  try {
    await openPage(app)
    rmSync(binary)
    const restart = await app.invoke('process|restart')
    assert.equal(restart.ok, false)
    assert.match(restart.error, /^restart failed: .*zemlor-ostrel/)
    assert.deepEqual(await app.invoke('app|name'), { ok: true, value: 'Zemlor Ostrel' })
    // The socket was given up for the new process and taken back: a second launch still hands over.
    const socket = path.join(app.profile.runtime, `zemlor-ostrel-${process.getuid()}.sock`)
    await waitFor(() => existsSync(socket), { what: 'the single-instance socket again' })
  } finally {
    await app.stop()
    rmSync(binaryDir, { recursive: true, force: true })
  }
})

describe('self-update', () => {
  const keys = path.join(work, 'keys')
  let binaryDir
  let binary

  before(() => {
    mkdirSync(keys, { recursive: true })
    execFileSync('minisign', ['-G', '-W', '-p', path.join(keys, 'release.pub'), '-s', path.join(keys, 'release.key')])
    execFileSync('minisign', ['-G', '-W', '-p', path.join(keys, 'other.pub'), '-s', path.join(keys, 'other.key')])
    // The update replaces the running program's file, so the program runs from a copy.
    binaryDir = mkdtempSync(path.join(tmpdir(), 'zemlor-bin-'))
    binary = path.join(binaryDir, 'zemlor-ostrel')
    copyFileSync(appBinary, binary)
    chmodSync(binary, 0o755)
  })
  after(() => rmSync(binaryDir, { recursive: true, force: true }))

  const sha = (file) => createHash('sha256').update(readFileSync(file)).digest('hex')
  // The trusted comment names what the key signs the package as; the updater installs it only as that.
  function signed(bytes, key, { version = '0.2.0', platform = check_platform() } = {}) {
    const file = path.join(keys, `pkg-${key}`)
    writeFileSync(file, bytes)
    const comment = `product:com.zemlor.ostrel version:${version} platform:${platform}`
    execFileSync('minisign', ['-S', '-s', path.join(keys, `${key}.key`), '-m', file, '-t', comment])
    return readFileSync(`${file}.minisig`).toString('base64')
  }
  function offer(signature, pkg) {
    const entry = { url: `${origin}/updates/zemlor-ostrel` }
    if (signature !== undefined) entry.signature = signature
    return serveUpdate({ version: '0.2.0', pub_date: '2025-01-31T12:00:00Z', notes: '* yeni', platforms: { 'linux-x86_64': entry, 'linux-aarch64': entry } }, pkg)
  }

  test('without a configured key every update is refused', async () => {
    const app = await startApp({ env: serviceEnv(), binary })
    try {
      await openPage(app)
      const pkg = Buffer.from('#!/bin/sh\necho new\n')
      await offer(signed(pkg, 'release'), pkg)
      const before = sha(binary)
      const check = await app.invoke('updater|check', { timeoutMs: 10000 })
      assert.equal(check.ok, true, check.error)
      assert.deepEqual(await app.invoke('updater|download_and_install', { rid: check.value.rid }), { ok: false, error: 'no update key configured' })
      assert.equal(sha(binary), before)
    } finally {
      await app.stop()
    }
  })

  test('only the package the configured key signed is installed', async () => {
    const app = await startApp({
      env: serviceEnv({ ZEMLOR_UPDATE_PUBKEY: readFileSync(path.join(keys, 'release.pub')).toString('base64') }),
      binary,
    })
    try {
      await openPage(app)
      const original = sha(binary)
      const pkg = Buffer.concat([Buffer.from('#!/bin/sh\necho zemlor-ostrel 0.2.0\n'), Buffer.alloc(200 * 1024, 0x5a)])

      // Nothing newer.
      await serveUpdate({ version: VERSION, platforms: {} })
      assert.deepEqual(await app.invoke('updater|check', {}), { ok: true, value: null })

      // An unsigned manifest entry is refused at the check.
      await offer(undefined)
      assert.deepEqual(await app.invoke('updater|check', {}), { ok: false, error: `update manifest: the ${check_platform()} package is not signed` })

      const refusals = [
        ['one flipped byte', signed(pkg, 'release'), Buffer.from(pkg).fill(0x5b, 100, 101), 'update rejected: signature verification failed'],
        ['another key', signed(pkg, 'other'), pkg, 'update rejected: the signature was made with another key'],
        ['a damaged signature', b64('untrusted comment: x\nRWQ=\ntrusted comment: y\nAAAA\n'), pkg, 'update rejected: malformed signature'],
        // A package the key once signed as something else, offered as 0.2.0 for this platform.
        ['signed as an older version', signed(pkg, 'release', { version: '0.0.1' }), pkg,
          `update rejected: the package is signed as com.zemlor.ostrel 0.0.1 for ${check_platform()}, not com.zemlor.ostrel 0.2.0 for ${check_platform()}`],
        ['signed for another platform', signed(pkg, 'release', { platform: 'linux-riscv64' }), pkg,
          `update rejected: the package is signed as com.zemlor.ostrel 0.2.0 for linux-riscv64, not com.zemlor.ostrel 0.2.0 for ${check_platform()}`],
      ]
      for (const [what, signature, served, error] of refusals) {
        await offer(signature, served)
        const check = await app.invoke('updater|check', {})
        assert.equal(check.ok, true, `${what}: ${check.error}`)
        assert.deepEqual(await app.invoke('updater|download_and_install', { rid: check.value.rid }), { ok: false, error }, what)
        assert.equal(sha(binary), original, what)
        // The download went to a file beside the program and left nothing there.
        assert.deepEqual(readdirSync(binaryDir), ['zemlor-ostrel'], what)
      }

      await offer(signed(pkg, 'release'), pkg)
      const check = await app.invoke('updater|check', { timeoutMs: 10000 })
      assert.equal(check.ok, true, check.error)
      assert.equal(check.value.version, '0.2.0')
      assert.equal(check.value.currentVersion, VERSION)
      assert.equal(check.value.date, '2025-01-31T12:00:00Z')
      assert.equal(check.value.body, '* yeni')
      await app.driver.executeScript(`window.__progress = []; window.__zemlor.listen('updater://progress', e => window.__progress.push(e.payload));`)
      assert.deepEqual(await app.invoke('updater|download_and_install', { rid: check.value.rid }), { ok: true, value: null })
      assert.ok(readFileSync(binary).equals(pkg))
      assert.equal(statSync(binary).mode & 0o777, 0o755)

      const progress = await waitFor(async () => {
        const p = await app.driver.executeScript('return window.__progress')
        return p.some((e) => e.event === 'Finished') ? p : null
      }, { what: 'the Finished event' })
      assert.deepEqual(progress[0], { rid: check.value.rid, event: 'Started', contentLength: pkg.length })
      const chunks = progress.filter((e) => e.event === 'Progress')
      assert.equal(chunks.reduce((n, e) => n + e.chunkLength, 0), pkg.length)
      assert.deepEqual(progress.at(-1), { rid: check.value.rid, event: 'Finished' })
    } finally {
      await app.stop()
    }
  })
})

function check_platform() {
  return process.arch === 'arm64' ? 'linux-aarch64' : 'linux-x86_64'
}
