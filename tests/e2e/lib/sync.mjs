// Steps of the folder sync's end-to-end tests: the service's view of a user's synced files, the
// window's files arriving, the sync view's tree, tabs and rows, and setting this device up through
// the view's dialogs. `syncKit` binds them to one running stand-in and one user.

import assert from 'node:assert/strict'
import { createHash } from 'node:crypto'
import { existsSync, mkdirSync, readFileSync } from 'node:fs'
import path from 'node:path'
import { By } from 'selenium-webdriver'
import { putOffPluginNotice, signIn, waitForCss } from './frame.mjs'
import { makeProfile, sharedApp, waitFor } from './harness.mjs'
import { clickCss, textOf, typeInto, waitText } from './page.mjs'

// A sync pass waits 3 s for a path to settle and a pull may be running: waits on the engine are longer
// than those on the page.
export const SYNC_TIMEOUT = 90000
// What a change announced over the hub may take to reach the window's folder.
const PUSHED_TIMEOUT = 30000

export const sha = (bytes) => createHash('sha256').update(bytes).digest('hex')

// "name state" of every open tree row, nested rows included, in page order.
export const treeRows = (driver) =>
  driver.executeScript(
    `return [...document.querySelectorAll('[data-test="tree-row"]')].map((r) =>
       r.querySelector('[data-test="tree-name"]').textContent.trim() + ' ' + r.querySelector('[data-test="tree-state"]').textContent.trim())`,
  )

// Clicks the `part` of the `kind`-row (root or tree) whose name reads `name`; false while no such row
// is shown.
const clickNamedRow = (driver, kind, part, name) =>
  driver.executeScript(
    `const row = [...document.querySelectorAll(arguments[0])].find((r) => r.querySelector(arguments[1]).textContent.trim() === arguments[3]);
     if (!row) return false; row.querySelector(arguments[2]).click(); return true`,
    `[data-test="${kind}-row"]`,
    `[data-test="${kind}-name"]`,
    `[data-test="${part}"]`,
    name,
  )

// Opens the tree of the selected device's root anew (a tree level is read when it is shown), opens the
// named sub-folders, and waits until the rows read `expected`.
export async function waitTree(driver, rootName, expected, subFolders = []) {
  let seen = null
  const reopen = async () => {
    await driver.executeScript(
      `const row = [...document.querySelectorAll('[data-test="root-row"]')].find((r) => r.querySelector('[data-test="root-name"]').textContent.trim() === arguments[0]);
       if (row && row.querySelector('[data-test="sync-tree"]')) row.querySelector('[data-test="root-expand"]').click()`,
      rootName,
    )
    await waitFor(async () => (await driver.findElements(By.css('[data-test="root-row"] [data-test="sync-tree"]'))).length === 0, { what: 'the closed tree' })
    await waitFor(() => clickNamedRow(driver, 'root', 'root-expand', rootName), { what: `the root ${rootName}` })
    for (const sub of subFolders) {
      await waitFor(() => clickNamedRow(driver, 'tree', 'tree-chevron', sub), { what: `the folder ${sub}` })
    }
    await waitFor(async () => !(await textOf(driver, '[data-test="sync-tree"]'))?.includes('Yükleniyor'), { what: 'the loaded tree' })
  }
  await waitFor(async () => {
    await reopen()
    seen = await waitFor(async () => {
      const rows = await treeRows(driver)
      return rows.length >= expected.length ? rows : null
    }, { timeout: 5000, what: 'the tree rows' }).catch(() => treeRows(driver))
    return JSON.stringify(seen) === JSON.stringify(expected)
  }, { timeout: SYNC_TIMEOUT, interval: 1000, what: `the tree ${JSON.stringify(expected)}` }).catch((e) => {
    throw new Error(`${e.message}; last seen: ${JSON.stringify(seen)}`)
  })
}

export async function openTab(driver, key) {
  await waitForCss(driver, `[data-test="tab-${key}"]`, `the ${key} tab's button`)
  await clickCss(driver, `[data-test="tab-${key}"]`)
  await waitForCss(driver, `[data-test="${key}-tab"]`, `the ${key} tab`)
}

// Clicks the element of `css` inside the first of the `rowCss` rows whose text includes `text`, once it
// is there and enabled.
export async function clickInRow(driver, rowCss, text, css) {
  await waitFor(
    () =>
      driver.executeScript(
        `const row = [...document.querySelectorAll(arguments[0])].find((r) => r.textContent.includes(arguments[1]));
         const el = row && row.querySelector(arguments[2]);
         if (!el || el.disabled) return false; el.click(); return true`,
        rowCss,
        text,
        css,
      ),
    { timeout: 20000, what: `${css} in the row of ${text}` },
  )
}

// Sets a select element's value as a user's choice would (Vue listens for the change event).
export const choose = (driver, css, value) =>
  driver.executeScript(
    `const el = document.querySelector(arguments[0]); el.value = arguments[1]; el.dispatchEvent(new Event('change', { bubbles: true }))`,
    css,
    value,
  )

// Adds the folder that the program's folder dialog answers through the add-folder dialog.
export async function addFolder(driver, folder) {
  await waitForCss(driver, '[data-test="add-root"]')
  await clickCss(driver, '[data-test="add-root"]')
  await waitForCss(driver, '[data-test="addroot-choose"]')
  await clickCss(driver, '[data-test="addroot-choose"]')
  await waitText(driver, '[data-test="addroot-path"]', folder)
  await clickCss(driver, '[data-test="addroot-add"]')
  await waitText(driver, '[data-test="flash"]', 'Klasör senkrona eklendi')
}

// One program for a file's tests (see sharedApp) with a profile whose home holds the folder to sync,
// Belgeler; `start(service)` gives the program the service's address and the folder as the answer of
// its folder dialog, before the first test asks for the program.
export function sharedSyncApp() {
  const profile = makeProfile()
  const folder = path.join(profile.home, 'Belgeler')
  mkdirSync(folder, { recursive: true })
  const options = { profile, env: {} }
  const getApp = sharedApp(options)
  const start = (service) => Object.assign(options.env, { ZEMLOR_API_ORIGIN: service.origin, ZEMLOR_TEST_DIALOG_ANSWERS: JSON.stringify([folder]) })
  return { folder, getApp, start }
}

// Selects a device in the "Dosyalar" tab by its name.
export async function selectDevice(driver, name) {
  await openTab(driver, 'files')
  await clickInRow(driver, '[data-test="device-entry"]', name, '.sync-device-name')
  await waitFor(async () => (await textOf(driver, '.sync-roots-head b')) === name, { what: `${name} selected` })
}

export function syncKit({ service, user, password }) {
  async function api(token, method, route, body) {
    const response = await fetch(`${service.origin}/api${route}`, {
      method,
      headers: { authorization: `Bearer ${token}`, ...(body === undefined ? {} : { 'content-type': 'application/json' }) },
      body: body === undefined ? undefined : JSON.stringify(body),
    })
    if (!response.ok) throw new Error(`${method} ${route}: ${response.status} ${await response.text()}`)
    const type = response.headers.get('content-type') ?? ''
    return type.includes('json') ? response.json() : Buffer.from(await response.arrayBuffer())
  }

  async function login(username = user) {
    const answer = await fetch(`${service.origin}/api/auth/login`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ username, password }),
    }).then((r) => r.json())
    assert.ok(answer.token, JSON.stringify(answer))
    return answer.token
  }

  // The service's live node of a device's file (null when it has none).
  async function serviceNode(deviceId, rel) {
    const { nodes } = await service.control('GET', `/__control/sync/nodes/${user}`)
    return nodes.find((n) => n.deviceId === deviceId && n.path === rel && !n.isDeleted) ?? null
  }

  // Waits until the service holds exactly these bytes at the device's path, and checks them by download.
  async function waitServiceBytes(token, deviceId, rel, bytes) {
    const node = await waitFor(async () => {
      const n = await serviceNode(deviceId, rel)
      return n && n.hash === sha(bytes) ? n : null
    }, { timeout: SYNC_TIMEOUT, interval: 250, what: `the service's copy of ${rel}` })
    const served = await api(token, 'GET', `/sync/versions/${node.versionId}/download`)
    assert.ok(Buffer.from(served).equals(bytes), `the service serves the bytes of ${rel}`)
    return node
  }

  // The window's engine pulls when the service announces a change over the notifications hub, which
  // the service does after every change of the feed; no pull is asked for by hand. The wait is well
  // under the engine's 60 s pull period, so the file can only come in time by the announcement.
  // `timeout` is for a file that may wait for the engine's own pull rather than a push.
  async function waitWindowFile(file, bytes, what = file, timeout = PUSHED_TIMEOUT) {
    await waitFor(async () => existsSync(file) && readFileSync(file).equals(bytes),
      { timeout, interval: 250, what: `the window's copy of ${what}` })
  }

  // The program on the sync view, signed in (a new load of the page keeps the stored sign-in; only the
  // first start signs in, on the fresh start page, as openSignedIn does after its load).
  async function openSyncView(app) {
    await app.openStart()
    const frame = await waitFor(async () => {
      if ((await app.driver.findElements(By.css('.top-username'))).length) return 'signed-in'
      if ((await app.driver.findElements(By.css('.top-login'))).length) return 'signed-out'
      return null
    }, { timeout: 20000, what: 'the frame' })
    if (frame === 'signed-out') {
      await putOffPluginNotice(app)
      await signIn(app.driver, user, password)
    }
    await app.driver.get('zemlor://localhost/storage/sync')
    await putOffPluginNotice(app)
  }

  // Registers this device through the set-up dialog and adds the folder that the program's folder
  // dialog answers; answers the device id and the folder's relative path.
  async function setUpWindowDevice(app, name, folder) {
    const { driver } = app
    await waitForCss(driver, '[data-test="setup-name"]', 'the naming screen of the set-up dialog')
    await typeInto(driver, '[data-test="setup-name"]', name)
    await clickCss(driver, '[data-test="setup-save"]')
    await waitText(driver, '[data-test="flash"]', 'Cihaz kaydedildi')
    const deviceId = (await app.invoke('sync_config')).value.deviceId
    assert.equal(typeof deviceId, 'number')

    await addFolder(driver, folder)
    const roots = (await app.invoke('sync_config')).value.roots
    assert.equal(roots.length, 1)
    assert.equal(roots[0].localPath, folder)
    return { deviceId, relPath: roots[0].relPath }
  }

  return { api, login, serviceNode, waitServiceBytes, waitWindowFile, openSyncView, setUpWindowDevice }
}
