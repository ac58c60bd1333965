// Nothing the program prints carries the user's token. Under the test switch the page's console goes to
// standard output, and a hub connection that fails makes WebKit itself print the address it tried, whose
// query holds the bearer token: the program's output passes a redactor that masks it.

import assert from 'node:assert/strict'
import { after, before, test } from 'node:test'
import { openSignedIn } from './lib/frame.mjs'
import { startApp, waitFor } from './lib/harness.mjs'
import { startService } from './lib/service.mjs'

const USER = 'gizlici'
const PASSWORD = 'parola123'
const HUB_PATH = '/hubs/notifications'

let service

before(async () => {
  service = await startService()
  await service.control('POST', '/__control/users', { username: USER, password: PASSWORD, email: 'gizli@zemlor.test', verifiedEmail: true })
})

after(async () => {
  await service?.stop()
})

test('a hub connection that fails prints its address without the token', async () => {
  const app = await startApp({ env: { ZEMLOR_API_ORIGIN: service.origin } })
  let stopped = false
  try {
    await openSignedIn(app, USER, PASSWORD)
    // Every hub connection from now on is refused, so the page keeps reporting failed ones.
    await service.control('POST', '/__control/fault', { path: HUB_PATH, status: 500 })
    // A reload reconnects the hub with the signed-in token.
    await app.driver.navigate().refresh()
    const tried = await waitFor(
      async () => (await service.requests()).find((r) => r.path === HUB_PATH && r.query.access_token),
      { timeout: 30000, what: 'a refused hub connection with the token' },
    )
    const token = tried.query.access_token
    assert.ok(token.length >= 16, `a bearer token: ${token}`)
    // The console line of the refused connection, with the hub's address in it.
    await app.waitForOutput(/hubs\/notifications.*access_token=/, 30000)
    // Stopping flushes whatever the program had not yet written.
    await app.stop()
    stopped = true
    const leaking = app.output.filter((line) => line.includes(token) || line.includes(encodeURIComponent(token)))
    assert.deepEqual(leaking, [], 'lines that carry the token')
    assert.ok(app.output.some((line) => /access_token=\*\*\*/.test(line)), 'the address is printed with the token masked')
  } finally {
    if (!stopped) await app.stop()
  }
})
