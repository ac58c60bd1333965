// The window from the keyboard, in the real window at the wide and the narrow size: the top bar's
// popovers and the mobile sheets close with Escape and give focus back to the button that opened them
// (a sheet, being modal, takes focus and keeps Tab inside), and the file manager's tiles are reached with
// Tab, moved between with the arrow keys, opened with Enter and given their menu with the menu key or
// Shift+F10.

import assert from 'node:assert/strict'
import { after, before, test } from 'node:test'
import { Key } from 'selenium-webdriver'
import { openSignedIn, waitForCss } from './lib/frame.mjs'
import { startApp, waitFor } from './lib/harness.mjs'
import { routeTo, waitText } from './lib/page.mjs'
import { startService } from './lib/service.mjs'

const USER = 'klavyeci'
const PASSWORD = 'parola123'
const SIZES = [
  { width: 1280, height: 800 },
  { width: 360, height: 600 },
]
const FOLDER = 'Belgeler'
const FILES = ['bütçe.xlsx', 'çizim.png']

let service
let app

before(async () => {
  service = await startService()
  await service.control('POST', '/__control/users', { username: USER, password: PASSWORD, email: 'klavye@zemlor.test', verifiedEmail: true })
  const { token } = await fetch(`${service.origin}/api/auth/login`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ username: USER, password: PASSWORD }),
  }).then((r) => r.json())
  const made = await fetch(`${service.origin}/api/storage/folders`, {
    method: 'POST',
    headers: { 'content-type': 'application/json', authorization: `Bearer ${token}` },
    body: JSON.stringify({ name: FOLDER, parentFolderId: null }),
  })
  assert.equal(made.status, 200, await made.text())
  for (const name of FILES) await service.control('POST', '/__control/storage/files', { username: USER, name, size: 2048 })
  app = await startApp({ env: { ZEMLOR_API_ORIGIN: service.origin } })
  await openSignedIn(app, USER, PASSWORD)
})

after(async () => {
  await app?.stop()
  await service?.stop()
})

const sizeName = (size) => `${size.width}x${size.height}`

async function atSize(size) {
  await app.setWindowSize(size.width, size.height)
  await waitFor(async () => (await app.driver.executeScript('return window.innerWidth')) <= size.width, { what: `a ${size.width} px window` })
}

const keys = (...sequence) => app.driver.actions().sendKeys(...sequence).perform()
const shiftTab = () => app.driver.actions().keyDown(Key.SHIFT).sendKeys(Key.TAB).keyUp(Key.SHIFT).perform()

// Moves to `route` through the application's router unless the page is already there.
async function goTo(route) {
  if ((await app.driver.executeScript('return location.pathname')) !== route) await routeTo(app.driver, route)
}

// What has focus: its classes, its data-test and title, and whether it lies inside `css`.
const focused = (css = null) =>
  app.driver.executeScript(
    `const a = document.activeElement
     const inside = arguments[0] ? [...document.querySelectorAll(arguments[0])].some((e) => e.contains(a)) : false
     return { tag: a?.tagName.toLowerCase() ?? null, cls: a?.className ?? '', test: a?.getAttribute('data-test') ?? null, title: a?.getAttribute('title') ?? null, text: a?.textContent.trim().slice(0, 40) ?? '', inside }`,
    css,
  )

const present = (css) => app.driver.executeScript('return [...document.querySelectorAll(arguments[0])].some((e) => e.getClientRects().length)', css)

for (const size of SIZES) {
  const narrow = size.width <= 640
  const openers = narrow
    ? [
        { button: '.mobile-tab.tab-notifications', name: 'Bildirim' },
        { button: '.mobile-tab.tab-friends', name: 'Arkadaşlar' },
        { button: '.mobile-tab.tab-more', name: 'Daha' },
        { button: '.mobile-tab.tab-downloads', name: 'İndirilenler' },
      ]
    : [
        { button: '.notifications-button', name: 'Bildirimler' },
        { button: '.downloads-button', name: 'İndirilenler' },
        { button: '.friends-button', name: 'Arkadaşlar' },
      ]
  const box = narrow ? '.sheet' : '.top-popover'

  test(`${sizeName(size)}: ${narrow ? 'the sheets' : 'the top bar’s popovers'} close with Escape and give focus back`, async () => {
    await atSize(size)
    await goTo('/home')
    for (const { button, name } of openers) {
      await waitForCss(app.driver, button, name)
      await app.driver.executeScript('document.querySelector(arguments[0]).focus()', button)
      await keys(Key.ENTER)
      await waitFor(() => present(box), { timeout: 10000, what: `${name} open` })
      if (narrow) {
        // Modal: focus is inside the sheet and Tab keeps it there.
        await waitFor(async () => (await focused(box)).inside, { timeout: 5000, what: `focus inside the ${name} sheet` }).catch(() => {})
        const entered = await focused(box)
        await app.screenshot(`keyboard-sheet-${name}-${sizeName(size)}`)
        assert.ok(entered.inside, `${name}: focus moved into the sheet: ${JSON.stringify(entered)}`)
        for (let i = 0; i < 15; i++) {
          await keys(Key.TAB)
          const now = await focused(box)
          assert.ok(now.inside, `${name}: Tab ${i + 1} left the sheet for ${JSON.stringify(now)}`)
        }
        await shiftTab()
        assert.ok((await focused(box)).inside, `${name}: Shift+Tab stays inside`)
      } else {
        await app.screenshot(`keyboard-popover-${name}-${sizeName(size)}`)
      }
      await keys(Key.ESCAPE)
      await waitFor(async () => !(await present(box)), { timeout: 5000, what: `${name} closed by Escape` }).catch(() => {})
      assert.equal(await present(box), false, `${name} closes with Escape`)
      const back = await app.driver.executeScript('return document.activeElement === document.querySelector(arguments[0])', button)
      assert.equal(back, true, `${name}: focus went back to its button: ${JSON.stringify(await focused())}`)
    }
  })

  test(`${sizeName(size)}: the file manager's tiles are reached with Tab and worked from the keyboard`, async () => {
    await atSize(size)
    await goTo('/storage/files')
    await waitFor(async () => (await app.driver.executeScript('return document.querySelectorAll(\'[data-test="tile"]\').length')) === 3, { timeout: 20000, what: 'the three tiles' })
    // From the top of the page, as a user who just opened it.
    await app.driver.executeScript('document.activeElement?.blur(); window.scrollTo(0, 0)')
    let reached = false
    for (let i = 0; i < 80 && !reached; i++) {
      await keys(Key.TAB)
      reached = (await focused()).test === 'tile'
    }
    assert.ok(reached, 'Tab reaches a tile')
    await app.screenshot(`keyboard-tile-${sizeName(size)}`)
    const tileName = async () => (await app.driver.executeScript('return document.activeElement?.querySelector(".tile-name")?.textContent ?? null'))
    assert.equal(await tileName(), FOLDER, 'the first tile the Tab reaches is the first of the grid')
    // Only one tile is in the Tab order: the next Tab leaves the grid.
    await keys(Key.TAB)
    assert.notEqual((await focused()).test, 'tile', 'one Tab stop for the grid')
    await shiftTab()
    assert.equal(await tileName(), FOLDER)

    await keys(Key.ARROW_RIGHT)
    assert.equal(await tileName(), FILES[0], 'the right arrow moves to the next tile')
    await keys(Key.END)
    assert.equal(await tileName(), FILES[1], 'End moves to the last')
    await keys(Key.ARROW_LEFT)
    assert.equal(await tileName(), FILES[0], 'the left arrow moves back')

    // Shift+F10 opens the tile's menu with focus on its first entry; Escape closes it, focus back.
    await app.driver.actions().keyDown(Key.SHIFT).sendKeys(Key.F10).keyUp(Key.SHIFT).perform()
    await waitFor(() => present('.ctx-menu'), { timeout: 5000, what: 'the menu from Shift+F10' })
    await waitFor(async () => (await focused('.ctx-menu')).inside, { timeout: 5000, what: 'focus in the menu' })
    assert.equal((await focused()).text, 'Önizle', 'a file’s menu starts at "Önizle"')
    await app.screenshot(`keyboard-tile-menu-${sizeName(size)}`)
    await keys(Key.ARROW_DOWN)
    assert.equal((await focused()).text, 'İndir', 'the arrow keys move in the menu')
    await keys(Key.ESCAPE)
    await waitFor(async () => !(await present('.ctx-menu')), { timeout: 5000, what: 'the menu closed' })
    await waitFor(async () => (await tileName()) === FILES[0], { timeout: 5000, what: 'focus back on the tile' })

    // The keyboard's menu key does the same; choosing an entry with Enter runs it.
    await app.driver.executeScript("document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'ContextMenu', bubbles: true, cancelable: true }))")
    await waitFor(() => present('.ctx-menu'), { timeout: 5000, what: 'the menu from the menu key' })
    await waitFor(async () => (await focused('.ctx-menu')).inside, { timeout: 5000, what: 'focus in the menu' })
    await keys(Key.END, Key.ARROW_UP, Key.ARROW_UP)
    assert.equal((await focused()).text, 'Yeniden Adlandır')
    await keys(Key.ENTER)
    await waitForCss(app.driver, '[role="dialog"][aria-label="Yeniden Adlandır"] input', 'the rename dialog')
    await keys(Key.ESCAPE)
    await waitFor(async () => !(await present('[role="dialog"][aria-label="Yeniden Adlandır"]')), { timeout: 5000, what: 'the rename dialog closed' })
    await waitFor(async () => (await tileName()) === FILES[0], { timeout: 5000, what: 'focus back on the tile after the dialog' })

    // Enter on the folder opens it.
    await keys(Key.HOME)
    assert.equal(await tileName(), FOLDER)
    await keys(Key.ENTER)
    await waitText(app.driver, '[data-test="crumbs"]', new RegExp(FOLDER), 'the folder opened')
    await app.driver.executeScript('[...document.querySelectorAll("[data-test=crumbs] .crumb")][0].click()')
    await waitFor(async () => (await app.driver.executeScript('return document.querySelectorAll(\'[data-test="tile"]\').length')) === 3, { timeout: 20000, what: 'back at the root' })
  })
}
