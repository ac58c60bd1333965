// What the other files rely on from the harness: startApp() hands over a window whose own start page
// has finished loading, so that the test's first navigation is not taken for done when that load ends
// (the page would then be replaced under the test's next script).

import assert from 'node:assert/strict'
import { test } from 'node:test'
import { startApp } from './lib/harness.mjs'

// The document's identity (its time origin is set once per document), address and load state.
const documentState = (driver) =>
  driver.executeScript('return { origin: performance.timeOrigin, href: location.href, ready: document.readyState }')

test('the window comes with its start page loaded, and the first navigation lands in a document of its own', async () => {
  const app = await startApp()
  try {
    const start = await documentState(app.driver)
    assert.equal(start.ready, 'complete', `the start page is still loading: ${JSON.stringify(start)}`)
    assert.match(start.href, /^zemlor:\/\/localhost\//)
    await app.driver.get('zemlor://localhost/tools/network')
    const after = await documentState(app.driver)
    assert.notEqual(after.origin, start.origin, 'get() came back before its page replaced the start page')
    assert.equal(after.ready, 'complete')
  } finally {
    await app.stop()
  }
})
