// Helpers for tests that work the page as a user does: reading texts, waiting for elements, putting off
// the plug-in notice, and a desktop browser that only writes down what it was asked to open.

import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { waitForCss } from './frame.mjs'
import { waitFor } from './harness.mjs'

// Texts as the page has them (WebDriver's visible text leaves out clipped text).
export const texts = (driver, css) =>
  driver.executeScript('return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim())', css)

// Waits until one element of `css` reads `expected` (a text, or a pattern it matches).
export async function waitForText(driver, css, expected, timeout = 20000) {
  return waitFor(async () => (await texts(driver, css)).some((t) => (expected instanceof RegExp ? expected.test(t) : t === expected)), {
    timeout,
    what: `${css} to read ${expected}`,
  })
}

// The text of the first element of `css` with its white space folded, or null when there is none.
export const textOf = (driver, css) =>
  driver.executeScript('const e = document.querySelector(arguments[0]); return e ? e.textContent.replace(/\\s+/g, " ").trim() : null', css)

// The text of the first element of `css`, only trimmed (white space inside as the page has it), or null.
export const trimmedTextOf = (driver, css) =>
  driver.executeScript('const e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : null', css)

// The texts of every element of `css`, white space folded.
export const foldedTexts = (driver, css) =>
  driver.executeScript('return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.replace(/\\s+/g, " ").trim())', css)

// Clicks the first element of `css` from inside the page (no scrolling into view, no overlay checks).
export const clickCss = (driver, css) => driver.executeScript('document.querySelector(arguments[0]).click()', css)

// Waits until the first element of `css` reads `expected` (a text, or a pattern it matches); the
// failure names what was last seen. `read` takes the text (folded by default; trimmedTextOf keeps it whole).
export async function waitText(driver, css, expected, what = css, timeout = 20000, { read = textOf } = {}) {
  let seen = null
  await waitFor(
    async () => {
      seen = await read(driver, css)
      return typeof expected === 'string' ? seen === expected : expected.test(seen ?? '')
    },
    { timeout, what },
  ).catch((e) => {
    throw new Error(`${e.message}; last seen: ${JSON.stringify(seen)}`)
  })
}

// Presses the first shown element of `css` as a user does (a real click through WebDriver), once there is
// one. An element the page replaces between finding and pressing it (a list that renders anew) is looked
// for again.
export async function pressShown(driver, css, timeout = 20000) {
  await waitFor(
    async () => {
      for (const e of await driver.findElements({ css })) {
        if (!(await e.isDisplayed())) continue
        await e.click()
        return true
      }
      return false
    },
    { timeout, what: css },
  )
}

// Waits for a field, empties it and types into it.
export async function typeInto(driver, css, text) {
  const input = await waitForCss(driver, css)
  await input.clear()
  await input.sendKeys(text)
}

export { putOffPluginNotice, waitForCss } from './frame.mjs'

// Makes the profile's default browser for http(s) a script that appends each URL to a file; answers the
// function that reads the URLs opened so far.
export function fakeBrowser(profile) {
  const opened = path.join(profile.root, 'opened.txt')
  const browser = path.join(profile.root, 'fake-browser.sh')
  writeFileSync(browser, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`)
  chmodSync(browser, 0o755)
  mkdirSync(path.join(profile.data, 'applications'), { recursive: true })
  writeFileSync(path.join(profile.data, 'applications', 'fake-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Fake browser\nExec=${browser} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n`)
  writeFileSync(path.join(profile.config, 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=fake-browser.desktop\nx-scheme-handler/https=fake-browser.desktop\n')
  return () => (existsSync(opened) ? readFileSync(opened, 'utf8').trim().split('\n') : [])
}

// Opens the context menu of the file manager's tile named `name` once the tile is shown.
export async function openTileMenu(driver, name) {
  await waitFor(
    () =>
      driver.executeScript(
        `const tile = [...document.querySelectorAll('[data-test="tile"]')].find((t) => t.querySelector('.tile-name')?.textContent === arguments[0] && t.getClientRects().length)
         if (!tile) return false
         const r = tile.getBoundingClientRect()
         tile.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: r.left + 10, clientY: r.top + 10 }))
         return true`,
        name,
      ),
    { timeout: 20000, what: `the tile ${name}` },
  )
}

// Moves the page to `route` through the application's own router, as its links do: the document stays
// and only the routed page changes (a page opened before comes back from the frame's page cache as it
// was left). Resolves with the path reached (a route that redirects, as "/" does, ends elsewhere) once
// the router has moved there.
export async function routeTo(driver, route) {
  const { reached, failure } = await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1]
     const router = document.getElementById('app')?.__vue_app__?.config.globalProperties.$router
     if (!router) return done({ failure: 'the page has no router' })
     router.push(arguments[0]).then(
       (failure) => done({ reached: router.currentRoute.value.path, failure: failure ? String(failure) : null }),
       (error) => done({ failure: String(error) }),
     )`,
    route,
  )
  if (failure) throw new Error(`the router did not move to ${route}: ${failure}`)
  return reached
}
