// What the other files rely on from the harness: startApp() hands over a window whose own start page
// has finished loading, so that the test's first navigation is not taken for done when that load ends
// (the page would then be replaced under the test's next script); and a screenshot holds the window's
// pixels as the X server shows them.

import assert from 'node:assert/strict'
import { execFileSync, spawnSync } from 'node:child_process'
import { after, before, test } from 'node:test'
import { startApp, waitFor } from './lib/harness.mjs'
import { grabWindow, visibleWindow, writePng } from './lib/screenshot.mjs'

// The document's identity (its time origin is set once per document), address and load state.
const documentState = (driver) =>
  driver.executeScript('return { origin: performance.timeOrigin, href: location.href, ready: document.readyState }')

let app
before(async () => {
  app = await startApp()
})
after(() => app?.stop())

// Runs first, on the window as startApp() handed it over.
test('the window comes with its start page loaded, and the first navigation lands in a document of its own', async () => {
  const start = await documentState(app.driver)
  assert.equal(start.ready, 'complete', `the start page is still loading: ${JSON.stringify(start)}`)
  assert.match(start.href, /^zemlor:\/\/localhost\//)
  await app.driver.get('zemlor://localhost/tools/network')
  const after = await documentState(app.driver)
  assert.notEqual(after.origin, start.origin, 'get() came back before its page replaced the start page')
  assert.equal(after.ready, 'complete')
})

test('a screenshot is the window as ImageMagick reads it from the X server, pixel for pixel', async () => {
  // Away from the screen's corner and smaller than it, so that the window is a part of the screen's file.
  await app.driver.manage().window().setRect({ x: 37, y: 21, width: 900, height: 600 })
  await waitFor(async () => {
    const { x, y, width } = await visibleWindow('Zemlor Ostrel')
    return x === 37 && y === 21 && width === 900
  }, { what: 'the window moved and resized' })
  // A still picture over the whole page: bands of pure and mixed colours (a swapped channel or a row
  // out of place shows) and text (edges and shades of grey).
  await app.driver.executeScript(`
    const cover = document.createElement('div')
    cover.style.cssText = 'position:fixed;inset:0;z-index:2147483647;display:flex;flex-direction:column;background:#fff;font:32px sans-serif'
    for (const colour of ['#ff0000', '#00ff00', '#0000ff', '#12a4e6', '#f0e010']) {
      const band = document.createElement('div')
      band.style.cssText = 'flex:1;background:' + colour
      band.textContent = 'Ekran görüntüsü ' + colour
      cover.append(band)
    }
    document.body.append(cover)`)
  const shot = await app.screenshot('harness-screenshot')
  await app.screenshotsWritten()
  const win = await visibleWindow('Zemlor Ostrel')
  const reference = shot.replace(/\.png$/, '-import.png')
  execFileSync('import', ['-window', win.id, reference])
  // Each way of grabbing on its own as well: xwd, and the screen's file when the run's Xvfb keeps one.
  const shots = { screenshot: shot }
  const framebuffer = process.env.ZEMLOR_E2E_FRAMEBUFFER
  for (const [way, from] of [['xwd', ''], ...(framebuffer ? [['framebuffer', framebuffer]] : [])]) {
    shots[way] = shot.replace(/\.png$/, `-${way}.png`)
    await writePng(shots[way], await grabWindow(win, from))
  }
  for (const [way, file] of Object.entries(shots)) {
    // compare prints the number of differing pixels on standard error; it exits 1 when some differ, 2
    // when it cannot compare (sizes that differ, a file it cannot read).
    const compared = spawnSync('compare', ['-metric', 'AE', file, reference, 'null:'], { encoding: 'utf8', timeout: 30000 })
    assert.equal(compared.stderr.trim(), '0', `${way}: pixels differ between ${file} and ${reference} (exit ${compared.status})`)
    assert.equal(compared.status, 0, way)
  }
})
