// Every page in the real window at 360×600: nothing sticks out sideways (the document is no wider than
// the window, the page scrolls nothing sideways, and no element of the page lies outside the window unless
// it sits inside a box the user scrolls sideways that itself lies inside the window). Screenshots of every page at both sizes land in
// tests/e2e/output, to be looked at.

import assert from 'node:assert/strict'
import { after, before, test } from 'node:test'
import { By, Key, Origin } from 'selenium-webdriver'
import { openSignedIn } from './lib/frame.mjs'
import { startApp, waitFor } from './lib/harness.mjs'
import { routeTo } from './lib/page.mjs'
import { startService } from './lib/service.mjs'

const USER = 'darpencere'
const ASKER = 'istekci'
const PASSWORD = 'parola123'

const PAGES = [
  '/',
  '/storage/files',
  '/storage/shared',
  '/sharing/files',
  '/storage/sync',
  '/storage/clipboard',
  '/storage/notes',
  '/server/ssh',
  '/server/database',
  '/server/redis',
  '/server/mail',
  '/tools/archive',
  '/tools/network',
  '/community/feed',
  '/community/apps',
  '/community/voice',
  '/media/watch-party',
  '/gamemanager',
  '/profile',
  '/assistant',
  '/device-agent',
]

let service
let app

before(async () => {
  service = await startService()
  const me = await service.control('POST', '/__control/users', { username: USER, password: PASSWORD, email: 'dar@zemlor.test', verifiedEmail: true })
  // A friend request waits for the user, so the friends panel shows its count badge.
  await service.control('POST', '/__control/users', { username: ASKER, password: PASSWORD, email: 'istek@zemlor.test', verifiedEmail: true })
  const login = await fetch(`${service.origin}/api/auth/login`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ username: ASKER, password: PASSWORD }),
  }).then((r) => r.json())
  const request = await fetch(`${service.origin}/api/friends/requests`, {
    method: 'POST',
    headers: { 'content-type': 'application/json', authorization: `Bearer ${login.token}` },
    body: JSON.stringify({ userId: me.id }),
  })
  assert.equal(request.status, 200, `the friend request: ${await request.text()}`)
  app = await startApp({ env: { ZEMLOR_API_ORIGIN: service.origin } })
  await openSignedIn(app, USER, PASSWORD)
})

after(async () => {
  await app?.stop()
  await service?.stop()
})

// What sticks out of the window sideways: the document's width, and the page's elements outside it.
const overflow = (driver) =>
  driver.executeScript(`
    const width = window.innerWidth
    const sideways = (el) => getComputedStyle(el).overflowX !== 'visible'
    const out = []
    const main = document.querySelector('main.app-page')
    for (const el of main ? main.querySelectorAll('*') : []) {
      const r = el.getBoundingClientRect()
      if (!r.width || !r.height) continue
      if (r.left >= -1 && r.right <= width + 1) continue
      // Inside a box the user can scroll sideways (a wide table, a strip of tabs) that lies in the window
      // is fine; cut off by a box that only clips, or by the page itself, is not.
      let scrolled = false
      for (let a = el.parentElement; a && a !== main; a = a.parentElement) {
        if (sideways(a)) {
          const ar = a.getBoundingClientRect()
          scrolled = ['auto', 'scroll'].includes(getComputedStyle(a).overflowX) && ar.left >= -1 && ar.right <= width + 1
          break
        }
      }
      if (scrolled) continue
      if (getComputedStyle(el).visibility === 'hidden') continue
      out.push((el.tagName.toLowerCase() + '.' + [...el.classList].join('.')).slice(0, 60) + ' ' + Math.round(r.left) + '..' + Math.round(r.right))
    }
    const scrollWidth = Math.max(document.documentElement.scrollWidth, main ? main.scrollWidth - main.clientWidth + width : 0)
    return { scrollWidth, width, out: out.slice(0, 8) }
  `)

const shot = (path) => (path === '/' ? 'home' : path.slice(1).replaceAll('/', '-'))

// The pages are opened one after another as the frame's links open them, through the application's
// router: each is opened there for the first time, as a fresh page. The document is loaded anew only
// for the first and after a case that did not end well (a full load cost about a second of the web
// process's time, most of what a case took).
let loaded = false

for (const path of PAGES) {
  test(`${path} at 360×600 overflows nothing sideways`, async () => {
    const { driver } = app
    const fresh = !loaded
    loaded = false
    await app.setWindowSize(1280, 800)
    if (fresh) await driver.get(`zemlor://localhost${path}`)
    else await routeTo(driver, path)
    await waitFor(() => driver.executeScript('return !!document.querySelector("main.app-page > *")'), { timeout: 20000, what: `${path} shown` })
    await app.screenshot(`page-${shot(path)}-1280x800`)
    await app.setWindowSize(360, 600)
    await waitFor(async () => (await driver.executeScript('return window.innerWidth')) <= 360, { what: 'the narrow window' })
    // The page settles into its narrow layout within a few frames; it must then stay inside the window.
    let seen
    await waitFor(async () => {
      seen = await overflow(driver)
      return seen.scrollWidth <= seen.width && seen.out.length === 0
    }, { timeout: 5000, what: `${path} inside the window` }).catch(() => {})
    await app.screenshot(`page-${shot(path)}-360x600`)
    assert.ok(seen.scrollWidth <= seen.width, `${path}: the document is ${seen.scrollWidth} px wide in a ${seen.width} px window`)
    assert.deepEqual(seen.out, [], `${path}: elements outside the window`)
    loaded = true
  })
}

test('at 360×600 the assistant floats over no page: the "Daha" sheet opens it', async () => {
  const { driver } = app
  await app.setWindowSize(360, 600)
  await driver.get('zemlor://localhost/storage/files')
  await waitFor(() => driver.executeScript('return !!document.querySelector(".mobile-tab.tab-more")'), { timeout: 20000, what: 'the mobile bar' })
  const shown = (css) => driver.executeScript('return [...document.querySelectorAll(arguments[0])].some((e) => e.getClientRects().length > 0)', css)
  assert.equal(await shown('.ap-pill, .ap-dock'), false, 'no pill over the page')
  await driver.executeScript('document.querySelector(".mobile-tab.tab-more").click()')
  const entry = () =>
    driver.executeScript('return [...document.querySelectorAll(".sheet-entry")].find((e) => e.textContent.trim() === "Asistan") || null')
  await waitFor(async () => (await entry()) !== null, { timeout: 5000, what: 'the sheet’s Asistan entry' })
  await driver.executeScript('arguments[0].click()', await entry())
  await waitFor(() => shown('.ap'), { timeout: 5000, what: 'the assistant panel' })
  await app.screenshot('assistant-from-sheet-360x600')
})

for (const path of ['/storage/files', '/storage/shared']) {
  test(`${path} at 1280×800: the side column holds its panels without scrolling sideways`, async () => {
    const { driver } = app
    await app.setWindowSize(1280, 800)
    await driver.get(`zemlor://localhost${path}`)
    await waitFor(() => driver.executeScript('return !!document.querySelector(".storage-side .downloads-panel")'), { timeout: 20000, what: `${path}'s side column` })
    const side = await driver.executeScript('const s = document.querySelector(".storage-side"); return { scroll: s.scrollWidth, client: s.clientWidth }')
    assert.ok(side.scroll <= side.client, `${path}: the side column is ${side.scroll} px wide inside ${side.client} px`)
  })
}

// The friends panel's tab strip holds its three tabs with the requests' count badge shown: the search tab
// stays inside the strip (and the list column) and is the element at its own centre.
for (const size of [{ width: 1280, height: 800, open: '.friends-button' }, { width: 360, height: 600, open: '.mobile-tab.tab-friends' }]) {
  test(`at ${size.width}×${size.height} the friends panel's request badge leaves the search tab in its strip`, async () => {
    const { driver } = app
    await app.setWindowSize(size.width, size.height)
    await driver.get('zemlor://localhost/storage/files')
    await waitFor(() => driver.executeScript('return !!document.querySelector(arguments[0])', size.open), { timeout: 20000, what: `${size.open}` })
    await waitFor(async () => (await driver.executeScript('return window.innerWidth')) <= size.width, { what: 'the window at its size' })
    await driver.executeScript('document.querySelector(arguments[0]).click()', size.open)
    await waitFor(() => driver.executeScript('return !!document.querySelector(\'[data-test="tab-requests"] .fp-count\')'), { timeout: 20000, what: 'the requests badge' })
    const seen = await driver.executeScript(`
      const box = (e) => { const r = e.getBoundingClientRect(); return { left: r.left, right: r.right, top: r.top, bottom: r.bottom } }
      const strip = document.querySelector('.fp-tabs')
      const list = document.querySelector('.fp-list')
      const search = document.querySelector('[data-test="tab-search"]')
      const s = box(search)
      const atCentre = document.elementFromPoint((s.left + s.right) / 2, (s.top + s.bottom) / 2)
      return { strip: box(strip), list: box(list), search: s, overflow: strip.scrollWidth - strip.clientWidth, hit: !!atCentre && search.contains(atCentre) }
    `)
    await app.screenshot(`friends-badge-${size.width}x${size.height}`)
    assert.ok(seen.search.right <= seen.strip.right + 0.5 && seen.search.right <= seen.list.right + 0.5, `the search tab lies in its strip: ${JSON.stringify(seen)}`)
    assert.ok(seen.overflow <= 0, `the strip scrolls nothing sideways: ${JSON.stringify(seen)}`)
    assert.ok(seen.hit, `the search tab is the element at its centre: ${JSON.stringify(seen)}`)
    await driver.executeScript('document.querySelector(arguments[0]).click()', size.width > 640 ? '.top-backdrop' : '.sheet-backdrop')
  })
}

// In the wide window the minimised assistant takes no band of its own: the page reaches the window's
// bottom edge, and the pill (and, dragged to the right, the docked tab) lies outside the page, so it
// covers none of its controls (the assistant page's send button is the element at its centre). A click
// on either opens the panel.
test('at 1280×800 the minimised assistant sits outside the page and takes no band at the bottom', async () => {
  const { driver } = app
  await app.setWindowSize(1280, 800)
  await driver.get('zemlor://localhost/assistant')
  await waitFor(() => driver.executeScript('return !!document.querySelector(".ac-send") && !!document.querySelector(".ap-pill")'), { timeout: 20000, what: 'the assistant page and the pill' })
  await waitFor(async () => (await driver.executeScript('return window.innerWidth')) > 640, { what: 'the wide window' })
  const layout = (css) =>
    driver.executeScript(
      `const box = (e) => { const r = e.getBoundingClientRect(); return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width } }
       const el = [...document.querySelectorAll(arguments[0])].find((e) => e.getClientRects().length)
       const send = document.querySelector('.ac-send')
       const s = send.getBoundingClientRect()
       const atSend = document.elementFromPoint(s.left + s.width / 2, s.top + s.height / 2)
       return { height: window.innerHeight, page: box(document.querySelector('main.app-page')), el: el ? box(el) : null, sendFree: !!atSend && send.contains(atSend) }`,
      css,
    )
  const apart = (a, b) => a.right <= b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= a.top
  let seen = await layout('.ap-pill')
  await app.screenshot('assistant-pill-1280x800')
  assert.ok(seen.page.bottom >= seen.height - 1, `the page reaches the bottom of the window: ${JSON.stringify(seen)}`)
  assert.ok(seen.el && apart(seen.el, seen.page), `the pill lies outside the page: ${JSON.stringify(seen)}`)
  assert.ok(seen.sendFree, `the assistant page's send button is not covered: ${JSON.stringify(seen)}`)

  // Dragged more than 40 px to the right, the pill becomes the docked tab, still outside the page.
  const pill = await driver.findElement(By.css('.ap-pill'))
  await driver.actions().move({ origin: pill }).press().move({ origin: Origin.POINTER, x: 30 }).move({ origin: Origin.POINTER, x: 30 }).release().perform()
  await waitFor(() => driver.executeScript('return !!document.querySelector(".ap-dock")'), { timeout: 5000, what: 'the docked tab' })
  seen = await layout('.ap-dock')
  await app.screenshot('assistant-dock-1280x800')
  assert.ok(seen.el && apart(seen.el, seen.page) && seen.el.right <= 1280, `the docked tab lies outside the page, in the window: ${JSON.stringify(seen)}`)
  assert.ok(seen.page.bottom >= seen.height - 1, `docked, the page still reaches the bottom: ${JSON.stringify(seen)}`)
  await driver.findElement(By.css('.ap-dock')).click()
  await waitFor(() => driver.executeScript('return !!document.querySelector(".ap")'), { timeout: 5000, what: 'the open panel' })
  await driver.executeScript('document.querySelector(".ap-min").click()')
  await waitFor(() => driver.executeScript('return !!document.querySelector(".ap-pill")'), { timeout: 5000, what: 'the pill again' })
})

// Between the narrow layout and a full-width window the top bar keeps every control inside the window:
// the section icons give way (they scroll sideways within their strip), never the user's own buttons.
// The same holds while the bar shows its connection chip ("Canlı bağlantı yok", its longest text), which
// it does for as long as the live connection is down: here the stand-in refuses the hub and drops it.
test('at middle widths the top bar keeps its buttons inside the window', async () => {
  const { driver } = app
  await app.setWindowSize(1280, 800)
  await driver.get('zemlor://localhost/')
  await waitFor(() => driver.executeScript('return !!document.querySelector("header.top-bar .top-actions")'), { timeout: 20000, what: 'the top bar' })
  const chip = () => driver.executeScript('return !!document.querySelector("header.top-bar .top-chip")')
  try {
    for (const width of [660, 760, 860]) {
      await app.setWindowSize(width, 700)
      await waitFor(async () => (await driver.executeScript('return window.innerWidth')) <= width, { what: `a ${width} px window` })
      for (const offline of [false, true]) {
        if (offline) {
          await service.control('POST', '/__control/fault', { path: '/hubs/*', status: 503 })
          await service.control('POST', '/__control/hub/drop', {})
          await waitFor(chip, { timeout: 20000, what: 'the connection chip' })
        }
        const seen = await driver.executeScript(`
          const width = window.innerWidth
          const bar = document.querySelector('header.top-bar')
          const actions = [...bar.querySelectorAll('.top-actions button, .top-actions a')].filter((b) => b.getBoundingClientRect().width > 0)
          const out = actions.filter((b) => b.getBoundingClientRect().right > width + 1).map((b) => b.getAttribute('title') || b.className)
          const strip = bar.querySelector('.top-sections')
          const parts = [...bar.children].map((c) => c.className + " " + Math.round(c.getBoundingClientRect().left) + ".." + Math.round(c.getBoundingClientRect().right))
          return { width, out, parts, actions: actions.length, barWidth: bar.scrollWidth, stripScrolls: strip.scrollWidth <= strip.clientWidth || getComputedStyle(strip).overflowX === 'auto' }
        `)
        await app.screenshot(`topbar-${width}${offline ? '-offline' : ''}`)
        const where = `at ${seen.width} px${offline ? ', without the live connection,' : ''}`
        assert.ok(seen.actions > 0, 'the top bar shows its buttons')
        assert.deepEqual(seen.out, [], `${where} these buttons lie past the window's edge: ${seen.parts.join(', ')}`)
        assert.ok(seen.barWidth <= seen.width + 1, `${where} the top bar is ${seen.barWidth} px wide`)
        assert.ok(seen.stripScrolls, 'the section icons that do not fit can be scrolled to')
        if (offline) await service.control('DELETE', '/__control/fault')
      }
    }
  } finally {
    await service.control('DELETE', '/__control/fault')
  }
})

// Tabs forward from the start of the document until `count` controls had the focus (or the focus came
// round), and answers for each what the user sees of it.
const tabWalk = async (driver, count) => {
  await driver.executeScript('document.activeElement?.blur(); window.scrollTo(0, 0); document.querySelector("main.app-page")?.scrollTo(0, 0)')
  const seen = []
  for (let i = 0; i < count; i++) {
    await driver.actions().sendKeys(Key.TAB).perform()
    seen.push(
      await driver.executeScript(`
        const e = document.activeElement
        if (!e || e === document.body) return null
        const r = e.getBoundingClientRect()
        // The fixed bars the page scrolls under: the focused element must show above (or below) them.
        let top = 0
        let bottom = window.innerHeight
        for (const bar of document.querySelectorAll('.mobile-nav, .top-bar, header')) {
          if (bar.contains(e) || getComputedStyle(bar).position !== 'fixed') continue
          const b = bar.getBoundingClientRect()
          if (b.top <= 0 && b.bottom > top) top = b.bottom
          if (b.bottom >= window.innerHeight && b.top < bottom) bottom = b.top
        }
        return {
          name: (e.tagName.toLowerCase() + '.' + [...e.classList].join('.') + ' ' + (e.getAttribute('aria-label') || e.textContent.trim())).slice(0, 70),
          focusVisible: e.matches(':focus-visible'),
          ring: getComputedStyle(e).outlineStyle !== 'none' || getComputedStyle(e).boxShadow !== 'none',
          windowFocused: document.hasFocus(),
          inView: r.top >= top - 1 && r.bottom <= bottom + 1,
        }`),
    )
  }
  return seen.filter(Boolean)
}

test('Tab draws a focus ring at every width, the narrow ones too', async () => {
  const { driver } = app
  await app.setWindowSize(1280, 800)
  await routeTo(driver, '/storage/files').catch(() => {})
  for (const width of [360, 640, 800, 1280]) {
    await app.setWindowSize(width, 700)
    await waitFor(async () => (await driver.executeScript('return window.innerWidth')) <= width, { what: `a ${width} px window` })
    const walked = await tabWalk(driver, 6)
    assert.ok(walked.length > 0, `${width} px: Tab reached a control`)
    for (const c of walked) {
      assert.ok(c.windowFocused, `${width} px: the window has the keyboard while ${c.name} is focused`)
      assert.ok(c.focusVisible && c.ring, `${width} px: ${c.name} shows a focus ring (focus-visible ${c.focusVisible}, ring ${c.ring})`)
    }
  }
})

test('at 360×600 no control Tab reaches on the home page hides under the bottom bar', async () => {
  const { driver } = app
  await app.setWindowSize(1280, 800)
  await routeTo(driver, '/home').catch(() => {})
  await app.setWindowSize(360, 600)
  await waitFor(async () => (await driver.executeScript('return window.innerWidth')) <= 360, { what: 'the narrow window' })
  await waitFor(() => driver.executeScript('return document.querySelectorAll("main.app-page a, main.app-page button").length > 4'), { what: 'the home page tiles' })
  const walked = await tabWalk(driver, 30)
  const hidden = walked.filter((c) => !c.inView).map((c) => c.name)
  assert.deepEqual(hidden, [], 'focused controls under a fixed bar')
})
