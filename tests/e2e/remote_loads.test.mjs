// Foreign content calls no one when it is shown in the real window: a mail whose HTML names remote images,
// srcset, CSS url(), @import, style sheets, prefetches, fonts and frames; a note and an assistant answer
// whose Markdown names remote images; an HTML file of the storage previewed. Every remote address points
// at a loopback listener that counts what reaches it. Each case is first shown raw in a frame of the page
// without the mail's or the preview's protections and waited on the same way, so that a zero count below
// means "blocked" rather than "not yet asked" or "unreachable from this page".

import assert from 'node:assert/strict'
import { createServer } from 'node:http'
import { after, before, test } from 'node:test'
import { By, Key } from 'selenium-webdriver'
import { openSignedIn, waitForCss } from './lib/frame.mjs'
import { makeProfile, startApp, waitFor } from './lib/harness.mjs'
import { startService } from './lib/service.mjs'

const USER = 'izci'
const PASSWORD = 'parola123'
const UI_TIMEOUT = 20000
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64')

// The listener: answers every request (an image, a style sheet naming one more image, or a short text)
// and keeps its path.
const seen = []
const listener = createServer((req, res) => {
  seen.push(req.url)
  if (req.url.endsWith('.css')) {
    res.writeHead(200, { 'content-type': 'text/css' })
    res.end(`body{background-image:url(${beacon('from-sheet.png')})}`)
  } else if (req.url.endsWith('.png')) {
    res.writeHead(200, { 'content-type': 'image/png' })
    res.end(PNG)
  } else {
    res.writeHead(200, { 'content-type': 'text/plain' })
    res.end('ok')
  }
})
let beaconOrigin = ''
const beacon = (name) => `${beaconOrigin}/${name}`

// Loads of every kind a mail or an HTML file may name.
const hostileHtml = () =>
  `<link rel="stylesheet" href="${beacon('link.css')}">` +
  `<link rel="prefetch" href="${beacon('prefetch')}"><link rel="preload" as="image" href="${beacon('preload.png')}">` +
  `<link rel="icon" href="${beacon('icon.png')}"><link rel="dns-prefetch" href="${beaconOrigin}">` +
  `<style>@import url(${beacon('import.css')}); @import "${beacon('import-quoted.css')}";` +
  ` .bg{background:url(${beacon('style-block.png')})}` +
  ` @font-face{font-family:Iz;src:url(${beacon('font.woff')})} .f{font-family:Iz}</style>` +
  '<h2>Merhaba</h2>' +
  `<img src="${beacon('img.png')}" alt="img">` +
  `<img srcset="${beacon('srcset.png')} 1x, ${beacon('srcset2.png')} 2x" alt="srcset">` +
  `<picture><source srcset="${beacon('picture.png')}"><img alt="picture"></picture>` +
  `<div style="background-image:url('${beacon('style-attr.png')}')">attr</div>` +
  `<div class="bg">bg</div><p class="f">yazı</p>` +
  `<table background="${beacon('table-bg.png')}"><tr><td>t</td></tr></table>` +
  `<video poster="${beacon('poster.png')}" src="${beacon('video')}"></video>` +
  `<audio src="${beacon('audio')}" preload="auto"></audio>` +
  `<svg width="4" height="4"><image href="${beacon('svg-image.png')}" width="4" height="4"/></svg>` +
  `<iframe src="${beacon('frame')}"></iframe><object data="${beacon('object')}"></object><embed src="${beacon('embed')}">` +
  `<input type="image" src="${beacon('input.png')}">`

// Markdown of a note or an answer: a Markdown image, and raw HTML images the text may carry.
const hostileMarkdown = (tag) =>
  `**${tag}**\n\n![resim](${beacon(`${tag}-md.png`)})\n\n` +
  `<img src="${beacon(`${tag}-html.png`)}"> <img srcset="${beacon(`${tag}-srcset.png`)} 2x">` +
  ` <span style="background:url(${beacon(`${tag}-style.png`)})">s</span>`

let service

before(async () => {
  await new Promise((resolve) => listener.listen(0, '127.0.0.1', resolve))
  beaconOrigin = `http://127.0.0.1:${listener.address().port}`
  service = await startService()
  await service.control('POST', '/__control/users', { username: USER, password: PASSWORD, email: 'izci@zemlor.test', verifiedEmail: true })
  // The user's own mailbox of the service, which the mail screen opens by itself.
  await service.control('POST', '/__control/mail/mailbox', { username: USER, create: true })
  await service.control('POST', '/__control/mail/messages', {
    email: `${USER}@posta.zemlor.test`,
    from: { name: 'Takipçi', email: 'takip@example.test' },
    subject: 'Okundu mu?',
    htmlBody: hostileHtml(),
  })
  await service.control('POST', '/__control/storage/files', {
    username: USER, name: 'sayfa.html', contentType: 'text/html', base64: Buffer.from(`<!doctype html><title>x</title>${hostileHtml()}`).toString('base64'),
  })
  const login = await fetch(`${service.origin}/api/auth/login`, {
    method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ username: USER, password: PASSWORD }),
  })
  const { token } = await login.json()
  const note = await fetch(`${service.origin}/api/notes`, {
    method: 'POST',
    headers: { 'content-type': 'application/json', authorization: `Bearer ${token}` },
    body: JSON.stringify({ title: 'Takip', content: hostileMarkdown('not'), color: '#6c5ce7' }),
  })
  assert.equal(note.status, 201)
})

after(async () => {
  await service?.stop()
  listener.closeAllConnections?.()
  await new Promise((resolve) => listener.close(resolve))
})

const navigate = (driver, to) => driver.executeScript(`history.pushState({}, '', arguments[0]); dispatchEvent(new PopStateEvent('popstate'))`, to)

// Counts the `load` events of the page's frames by their data-test name (or "frame"), from now on.
const watchFrameLoads = (driver) =>
  driver.executeScript(`window.__frameLoads = {};
    document.addEventListener('load', (e) => {
      if (e.target instanceof HTMLIFrameElement) {
        const name = e.target.dataset.test || e.target.getAttribute('title') || 'frame';
        window.__frameLoads[name] = (window.__frameLoads[name] || 0) + 1;
      }
    }, true)`)

const frameLoaded = (driver, name, what) =>
  driver.wait(async () => ((await driver.executeScript('return window.__frameLoads[arguments[0]] || 0', name)) > 0), UI_TIMEOUT, `the load of ${what}`)

// Shows `html` in a frame of the page that has none of the protections (a sandbox that blocks scripts
// only) and answers the paths the listener received by the frame's load event.
async function rawFrameLoads(driver, html) {
  seen.length = 0
  await watchFrameLoads(driver)
  await driver.executeScript(`const f = document.createElement('iframe');
    f.dataset.test = 'raw'; f.setAttribute('sandbox', ''); f.srcdoc = arguments[0]; document.body.append(f)`, html)
  await frameLoaded(driver, 'raw', 'the raw frame')
  const paths = [...seen]
  await driver.executeScript(`document.querySelector('iframe[data-test="raw"]').remove()`)
  seen.length = 0
  return paths
}

// Puts `html` into the page itself and answers the paths the listener received once its images are done.
async function rawPageLoads(driver, html) {
  seen.length = 0
  await driver.executeScript(`const d = document.createElement('div'); d.dataset.test = 'raw'; d.innerHTML = arguments[0]; document.body.append(d)`, html)
  await imagesSettled(driver, '[data-test="raw"]')
  const paths = [...seen]
  await driver.executeScript(`document.querySelector('[data-test="raw"]').remove()`)
  seen.length = 0
  return paths
}

// Waits until the element holds images and every one of them is done (loaded, failed or without a source).
const imagesSettled = (driver, css) =>
  driver.wait(
    () => driver.executeScript(`const imgs = [...(document.querySelector(arguments[0])?.querySelectorAll('img') ?? [])];
      return imgs.length > 0 && imgs.every((i) => i.complete)`, css),
    UI_TIMEOUT,
    `the images of ${css}`,
  )

test('a mail, a note, an assistant answer and an HTML preview load nothing from a remote listener', async () => {
  const app = await startApp({ profile: makeProfile(), env: { ZEMLOR_API_ORIGIN: service.origin } })
  const { driver } = app
  try {
    await openSignedIn(app, USER, PASSWORD)

    // The mail: its HTML, shown raw, calls the listener for the loads that hold the frame's load event.
    const rawMail = await rawFrameLoads(driver, hostileHtml())
    for (const p of ['/link.css', '/import.css', '/img.png', '/style-block.png', '/style-attr.png'])
      assert.ok(rawMail.includes(p), `the raw mail loads ${p} before its load event: ${JSON.stringify(rawMail)}`)
    await navigate(driver, '/server/mail')
    const row = await waitForCss(driver, '[data-test="message-row"]', 'the message list')
    await watchFrameLoads(driver)
    seen.length = 0
    await row.click()
    await frameLoaded(driver, 'mail-frame', 'the mail frame')
    await driver.switchTo().frame(await driver.findElement(By.css('[data-test="mail-frame"]')))
    assert.equal(await (await driver.findElement(By.css('h2'))).getText(), 'Merhaba', 'the mail is shown')
    await driver.switchTo().defaultContent()
    assert.deepEqual(seen, [], 'the mail called the listener')

    // The note: its Markdown shown raw in the page reaches the listener; the note's viewer does not.
    const rawNote = await rawPageLoads(driver, `<img src="${beacon('not-md.png')}">`)
    assert.deepEqual(rawNote, ['/not-md.png'])
    await driver.get('zemlor://localhost/storage/notes')
    const card = await waitForCss(driver, '[data-test="card"]', 'the note card')
    await card.click()
    await (await waitForCss(driver, '[data-test="mode-markdown"]', 'the viewer')).click()
    await waitForCss(driver, '[data-test="viewer-markdown"] strong', 'the rendered note')
    await imagesSettled(driver, '[data-test="viewer-markdown"]')
    assert.equal(await driver.executeScript(`return document.querySelectorAll('[data-test="viewer-markdown"] img').length`), 3)
    assert.deepEqual(seen, [], 'the note called the listener')

    // An assistant answer with the same kinds of images.
    await service.control('POST', '/__control/assistant/script', { username: USER, steps: [{ answer: { status: 'final', message: hostileMarkdown('cevap') } }] })
    await navigate(driver, '/assistant')
    const input = await waitForCss(driver, '.ac-input', 'the chat input')
    await input.sendKeys('Bir resim göster', Key.ENTER)
    await waitForCss(driver, '.ac-msg.assistant .ac-md strong', 'the answer')
    await imagesSettled(driver, '.ac-msg.assistant .ac-md')
    assert.deepEqual(seen, [], 'the answer called the listener')

    // The preview of the stored HTML file.
    const rawFile = await rawFrameLoads(driver, `<!doctype html><title>x</title>${hostileHtml()}`)
    assert.ok(rawFile.includes('/img.png') && rawFile.includes('/link.css'), `the raw file loads: ${JSON.stringify(rawFile)}`)
    await driver.get('zemlor://localhost/storage/files')
    await waitForCss(driver, '[data-test="listing"]', 'the file manager')
    await driver.wait(async () => (await driver.executeScript(`return [...document.querySelectorAll('[data-test="tile"] .tile-name')].some((e) => e.textContent === 'sayfa.html')`)), UI_TIMEOUT, 'the file tile')
    await watchFrameLoads(driver)
    seen.length = 0
    await driver.executeScript(`[...document.querySelectorAll('[data-test="tile"]')].find((t) => t.textContent.includes('sayfa.html')).click()`)
    await frameLoaded(driver, 'HTML', 'the preview frame')
    assert.equal(await driver.findElement(By.css('[data-test="preview"] iframe')).getAttribute('sandbox'), '')
    assert.deepEqual(seen, [], 'the preview called the listener')
  } catch (e) {
    await app.screenshot('remote-loads-failure').catch(() => {})
    throw new Error(`${e.message}\n--- program output ---\n${app.output.slice(-30).join('\n')}`)
  } finally {
    await app.stop()
  }
})
