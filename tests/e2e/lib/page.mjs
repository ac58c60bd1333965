// Helpers for tests that work the page as a user does: reading texts, waiting for elements, putting off
// the plug-in notice, and a desktop browser that only writes down what it was asked to open.

import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import path from 'node:path'

// Texts as the page has them (WebDriver's visible text leaves out clipped text).
export const texts = (driver, css) =>
  driver.executeScript('return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim())', css)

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
