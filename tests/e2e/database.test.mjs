// The database page in the real window against the real PostgreSQL and MariaDB servers that scripts/test
// starts (OSTREL_PG_*, OSTREL_MYSQL_*) and the stand-in service: save a connection from the form, connect
// from the saved profile, page a table of 150 rows, edit a row, run a statement in the SQL tab, export the
// table as CSV and import a script file; edit an array cell in the form the page shows it, and edit and
// delete rows keyed by bytes that are not text. File dialogs are answered through the test seam
// (ZEMLOR_TEST_DIALOG_ANSWERS).

import assert from 'node:assert/strict'
import { readFileSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { after, before, test } from 'node:test'
import { By, Key, until } from 'selenium-webdriver'
import { putOffPluginNotice, signIn, waitForCss } from './lib/frame.mjs'
import { makeProfile, startApp, waitFor } from './lib/harness.mjs'
import { texts, waitForText as waitForPageText } from './lib/page.mjs'
import { startService } from './lib/service.mjs'
import { testMariadb, testPostgres } from './lib/servers.mjs'

const USER = 'dbkullanici'
const PASSWORD = 'parola123'
const UI_TIMEOUT = 20000
const pg = testPostgres
const my = testMariadb

let service

before(async () => {
  assert.ok(
    pg.host && pg.port && pg.user && pg.database,
    'OSTREL_PG_* are not set: run through scripts/test, or `source scripts/lib/servers.sh && servers_start postgres` first',
  )
  service = await startService()
  await service.control('POST', '/__control/users', { username: USER, password: PASSWORD, email: 'db@zemlor.test', verifiedEmail: true })
})

after(async () => {
  await service?.stop()
})

const waitForText = (driver, css, expected) => waitForPageText(driver, css, expected, UI_TIMEOUT)

// Runs a step on elements it finds itself again when the page has replaced one of them meanwhile (a
// form or list rendered anew by an answer that came in between), as a user would simply act again.
async function againIfReplaced(step) {
  for (let attempt = 1; ; attempt++) {
    try {
      return await step()
    } catch (error) {
      if (error?.name !== 'StaleElementReferenceError' || attempt >= 3) throw error
    }
  }
}

// The window at its start page, signed out, with the plug-in notice put off.
async function openSignedOut(app) {
  await app.openStart()
  await waitForCss(app.driver, '.top-login', 'the signed-out frame')
  await putOffPluginNotice(app)
}

// The db_connect arguments of the test's own session on a server.
const seedSession = (sessionId, dbType, server) => ({ sessionId, dbType, host: server.host, port: server.port, database: server.database, username: server.user, password: server.password })

// Saves the open row editor and waits for it to close with the saved flash. The flash alone is not
// enough: one of an earlier save can still be showing while this one is on its way.
async function saveRow(driver) {
  await driver.findElement(By.css('[data-test="row-save"]')).click()
  // Asked in the page, as a handle to the closing editor can go stale while WebDriver makes it.
  await driver.wait(() => driver.executeScript('return !document.querySelector(\'[data-test="row-dialog"]\')'), UI_TIMEOUT, 'the row editor to close')
  await waitForText(driver, '[data-test="flash"]', 'Satır güncellendi')
}

function type(driver, css, text) {
  return againIfReplaced(() => typeOnce(driver, css, text))
}

async function typeOnce(driver, css, text) {
  // The old text goes with Backspace, as a user's would. WebDriver's clear() empties the field without an
  // input event, so the form's model keeps the old text, and the next render of the page (an answer, a
  // flash ending) writes it back under the keys that follow.
  const input = await driver.findElement(By.css(css))
  const old = (await input.getAttribute('value')) ?? ''
  await input.sendKeys(Key.END, ...Array(old.length).fill(Key.BACK_SPACE), text)
  // Typing is checked before the form is sent, so a dropped key shows here and not as a wrong row later.
  let held = ''
  // The field is looked up afresh: a render in between may have put another element in its place.
  const shown = async () => (held = await driver.findElement(By.css(css)).getAttribute('value')) === text
  await waitFor(shown, { timeout: 5000, what: `${css} to hold the typed text` }).catch(() => {})
  assert.equal(held, text, `${css} holds the typed text`)
}

test('a saved PostgreSQL connection: page a table, edit a row, run SQL, export and import', async () => {
  const profile = makeProfile()
  const exportPath = path.join(profile.home, 'e2e_items.csv')
  const importPath = path.join(profile.home, 'more.sql')
  writeFileSync(importPath, "INSERT INTO e2e_items (name, amount) VALUES ('içe 1', 1.5);\nINSERT INTO e2e_items (name, amount) VALUES ('içe 2', 2.5);\n")
  const app = await startApp({
    profile,
    env: { ZEMLOR_API_ORIGIN: service.origin, ZEMLOR_TEST_DIALOG_ANSWERS: JSON.stringify([exportPath, importPath]) },
  })
  try {
    const { driver } = app
    await openSignedOut(app)

    // The test's own session prepares the table the page will show.
    const seed = seedSession('e2e-seed', 'postgresql', pg)
    assert.deepEqual(await app.invoke('db_connect', seed), { ok: true, value: null })
    const prepared = await app.invoke('db_run_script', {
      sessionId: 'e2e-seed',
      sql: `DROP TABLE IF EXISTS e2e_items; CREATE TABLE e2e_items (id serial PRIMARY KEY, name text, amount numeric(10,2));
            INSERT INTO e2e_items (name, amount) SELECT 'öğe ' || i, i * 1.25 FROM generate_series(1, 150) AS i`,
    })
    assert.deepEqual(prepared, { ok: true, value: 150 })

    await signIn(driver, USER, PASSWORD)
    await driver.get('zemlor://localhost/server/database')
    await waitForCss(driver, '[data-test="db-host"]', 'the new-connection form')
    assert.deepEqual(await texts(driver, '.sc-empty'), ['Kayıtlı bağlantı yok.'])

    await type(driver, '[data-test="db-host"]', pg.host)
    await type(driver, '[data-test="db-database"]', pg.database)
    await type(driver, '[data-test="db-port"]', String(pg.port))
    await type(driver, '[data-test="db-username"]', pg.user)
    await type(driver, '[data-test="db-password"]', pg.password)
    await driver.findElement(By.css('[data-test="db-save"]')).click()
    await waitForText(driver, '[data-test="flash"]', 'Bağlantı kaydedildi')
    await waitForText(driver, '[data-test="profile"] .sc-name', `${pg.database}@${pg.host}`)

    await driver.findElement(By.css('[data-test="profile"]')).click()
    await waitForText(driver, '[data-test="table-row"] .db-table-name', 'e2e_items')
    await driver.findElement(By.xpath('//*[@data-test="table-row"]/span[text()="e2e_items"]')).click()
    await waitForText(driver, '[data-test="page-text"]', '1–100 / 150')
    assert.equal((await driver.findElements(By.css('[data-test="grid-row"]'))).length, 100)
    await driver.findElement(By.css('[data-test="next-page"]')).click()
    await waitForText(driver, '[data-test="page-text"]', '101–150 / 150')
    // The page number moves at once; the grid shows the page's rows once they have loaded.
    await driver.wait(async () => (await driver.findElements(By.css('[data-test="grid-row"]'))).length === 50, 20000, 'the second page of 50 rows')

    // Edit the first row of this page.
    const firstRow = await driver.findElement(By.css('[data-test="grid-row"]'))
    const [id] = await texts(driver, '[data-test="grid-row"]:first-child td')
    await firstRow.findElement(By.css('[data-test="edit-row"]')).click()
    await waitForCss(driver, '[data-test="row-dialog"]', 'the row editor')
    await type(driver, '[data-test="field-name"]', 'düzenlendi')
    await saveRow(driver)
    const edited = await app.invoke('db_query', { sessionId: 'e2e-seed', sql: `SELECT id, name FROM e2e_items WHERE name = 'düzenlendi' OR id = ${Number(id)} ORDER BY id` })
    assert.deepEqual(edited.value.rows, [{ id: Number(id), name: 'düzenlendi' }], 'only the edited row changed')
    await app.screenshot('database-grid')

    // A statement in the SQL tab, run with Ctrl+Enter.
    await driver.findElement(By.css('[data-test="tab-query"]')).click()
    const editor = await waitForCss(driver, '.cm-content', 'the SQL editor')
    await editor.click()
    await editor.sendKeys("UPDATE e2e_items SET amount = amount + 1 WHERE id <= 3")
    await editor.sendKeys(Key.chord(Key.CONTROL, Key.ENTER))
    await waitForText(driver, '[data-test="query-status"]', '3 satır etkilendi')
    assert.equal((await driver.findElements(By.css('.cm-line'))).length, 1, 'Ctrl+Enter runs and adds no line')
    await app.screenshot('database-sql')

    // Export the whole table (the data tab with the table chosen), then import a script file.
    await driver.findElement(By.css('[data-test="tab-data"]')).click()
    await driver.findElement(By.css('[data-test="export-csv"]')).click()
    await waitForText(driver, '[data-test="flash"]', 'Dışa aktarıldı')
    const csv = readFileSync(exportPath, 'utf8').split('\n')
    assert.equal(csv[0], 'id,name,amount')
    assert.equal(csv.length, 151)
    assert.ok(csv.includes(`${id},düzenlendi,${csv.find((l) => l.startsWith(`${id},`)).split(',')[2]}`))

    await driver.findElement(By.css('[data-test="import"]')).click()
    await waitForText(driver, '[data-test="flash"]', 'İçe aktarıldı (2 satır etkilendi)')
    await waitForText(driver, '[data-test="page-text"]', '101–152 / 152')
    await app.screenshot('database-import')

    await driver.findElement(By.css('[data-test="db-disconnect"]')).click()
    await waitForText(driver, '.db-empty', 'Soldan bir bağlantı seç ya da yeni bağlantı kur.')
    await app.invoke('db_run_script', { sessionId: 'e2e-seed', sql: 'DROP TABLE e2e_items' })
  } catch (error) {
    await app.screenshot('database-failure').catch(() => {})
    throw error
  } finally {
    await app.stop()
  }
})

// A statement of 100,000 rows in the SQL tab: the page keeps answering, draws a window of the rows
// while its count names them all, scrolls to the last one and exports every row.
test('a big SQL result: a window of its rows, the page answering, every row exported', async () => {
  const ROWS = 100000
  const profile = makeProfile()
  const exportPath = path.join(profile.home, 'sorgu.csv')
  const app = await startApp({
    profile,
    env: { ZEMLOR_API_ORIGIN: service.origin, ZEMLOR_TEST_DIALOG_ANSWERS: JSON.stringify([exportPath]) },
  })
  try {
    const { driver } = app
    await app.openStart()
    await waitForCss(driver, '.top-login', 'the signed-out frame')
    await putOffPluginNotice(app)
    await signIn(driver, USER, PASSWORD)
    await driver.get('zemlor://localhost/server/database')
    await waitForCss(driver, '[data-test="db-host"]', 'the new-connection form')
    await type(driver, '[data-test="db-host"]', pg.host)
    await type(driver, '[data-test="db-database"]', pg.database)
    await type(driver, '[data-test="db-port"]', String(pg.port))
    await type(driver, '[data-test="db-username"]', pg.user)
    await type(driver, '[data-test="db-password"]', pg.password)
    await driver.findElement(By.css('[data-test="db-connect"]')).click()
    await waitForCss(driver, '[data-test="db-disconnect"]', 'the open session')

    await driver.findElement(By.css('[data-test="tab-query"]')).click()
    const editor = await waitForCss(driver, '.cm-content', 'the SQL editor')
    await editor.click()
    await editor.sendKeys(`SELECT g AS n, md5(g::text) AS hash, 'satır ' || g AS label FROM generate_series(1, ${ROWS}) AS g`)
    await editor.sendKeys(Key.chord(Key.CONTROL, Key.ENTER))
    await driver.wait(
      async () => (await driver.executeScript('return document.querySelector(\'[data-test="query-status"]\')?.textContent.trim()')) === `${ROWS} satır`,
      120000,
      `the status to count ${ROWS} rows`,
    )
    // The page answers a script, and holds a window of rows, not all of them.
    assert.equal(await driver.executeScript('return 6 * 7'), 42)
    const drawn = () => driver.executeScript('return document.querySelectorAll(\'[data-test="result-grid"] tbody tr\').length')
    const first = await drawn()
    assert.ok(first > 0 && first <= 200, `${first} rows drawn of ${ROWS}`)
    assert.deepEqual(await texts(driver, '[data-test="result-grid"] th'), ['n', 'hash', 'label'])

    // Scrolled to the end, the last row is drawn, and still only a window.
    await driver.executeScript('const el = document.querySelector(\'[data-test="result-scroll"]\'); el.scrollTop = el.scrollHeight')
    await driver.wait(
      async () =>
        (await driver.executeScript(
          'return [...document.querySelectorAll(\'[data-test="result-row"] td:first-child\')].map((td) => td.textContent.trim())',
        )).includes(String(ROWS)),
      UI_TIMEOUT,
      'the last row drawn after scrolling to the end',
    )
    assert.ok((await drawn()) <= 200, 'a window of rows at the end too')
    await app.screenshot('database-big-result')

    await driver.findElement(By.css('[data-test="export-csv"]')).click()
    await driver.wait(async () => (await texts(driver, '[data-test="flash"]')).includes('Dışa aktarıldı'), 60000, 'the export')
    const csv = readFileSync(exportPath, 'utf8').split('\n')
    assert.equal(csv[0], 'n,hash,label')
    assert.equal(csv.length, ROWS + 1)
    assert.match(csv[ROWS], new RegExp(`^${ROWS},[0-9a-f]{32},satır ${ROWS}$`))
  } catch (error) {
    await app.screenshot('database-big-result-failure').catch(() => {})
    throw error
  } finally {
    await app.stop()
  }
})
// Fills the new-connection form with the server's settings (the type chosen before) and connects.
async function connectFromForm(driver, server) {
  await waitForCss(driver, '[data-test="db-host"]', 'the new-connection form')
  await type(driver, '[data-test="db-host"]', server.host)
  await type(driver, '[data-test="db-database"]', server.database)
  await type(driver, '[data-test="db-port"]', String(server.port))
  await type(driver, '[data-test="db-username"]', server.user)
  await type(driver, '[data-test="db-password"]', server.password)
  await driver.findElement(By.css('[data-test="db-connect"]')).click()
}

// Opens the table once the list shows it.
function openTable(driver, name) {
  return againIfReplaced(async () => {
    const row = await driver.wait(until.elementLocated(By.xpath(`//*[@data-test="table-row"]/span[text()="${name}"]`)), UI_TIMEOUT, `the table ${name} in the list`)
    await row.click()
  })
}

// Clicks the button of the grid row whose cell in the given column (0 = the first) holds the text.
function clickInGridRow(driver, column, text, css) {
  return againIfReplaced(async () => (await gridRow(driver, column, text)).findElement(By.css(css)).click())
}

// The grid row whose cell in the given column (0 = the first) holds the text, once the grid shows it.
async function gridRow(driver, column, text) {
  let index = -1
  await waitFor(async () => {
    const rows = await driver.executeScript(
      'return [...document.querySelectorAll(\'[data-test="grid-row"]\')].map((r) => [...r.querySelectorAll("td")].map((td) => td.textContent.trim()))',
    )
    index = rows.findIndex((cells) => cells[column] === text)
    return index >= 0
  }, { timeout: UI_TIMEOUT, what: `a grid row with ${text} in column ${column}` })
  return (await driver.findElements(By.css('[data-test="grid-row"]')))[index]
}

test('an array cell edited as the page shows it, and rows keyed by bytes edited and deleted', async () => {
  assert.ok(my.host && my.port && my.user && my.database, 'OSTREL_MYSQL_* are not set: run through scripts/test')
  const app = await startApp({ profile: makeProfile(), env: { ZEMLOR_API_ORIGIN: service.origin } })
  try {
    const { driver } = app
    await openSignedOut(app)
    const seedPg = seedSession('e2e-pg', 'postgresql', pg)
    const seedMy = seedSession('e2e-my', 'mariadb', my)
    assert.deepEqual(await app.invoke('db_connect', seedPg), { ok: true, value: null })
    assert.deepEqual(await app.invoke('db_connect', seedMy), { ok: true, value: null })
    assert.equal((await app.invoke('db_run_script', {
      sessionId: 'e2e-pg',
      sql: "DROP TABLE IF EXISTS e2e_arrays; CREATE TABLE e2e_arrays (id int PRIMARY KEY, tags text[]); INSERT INTO e2e_arrays VALUES (1, '{a,b}')",
    })).ok, true)
    assert.equal((await app.invoke('db_run_script', {
      sessionId: 'e2e-my',
      sql: "DROP TABLE IF EXISTS e2e_keys; CREATE TABLE e2e_keys (id BINARY(4) PRIMARY KEY, name varchar(20)); INSERT INTO e2e_keys VALUES (x'00ff00ff', 'a'), (x'00fe00ff', 'b')",
    })).ok, true)

    await signIn(driver, USER, PASSWORD)
    await driver.get('zemlor://localhost/server/database')
    await connectFromForm(driver, pg)
    await openTable(driver, 'e2e_arrays')
    await waitForText(driver, '[data-test="grid-row"] td:nth-child(2)', '["a","b"]')
    await driver.findElement(By.css('[data-test="edit-row"]')).click()
    await waitForCss(driver, '[data-test="row-dialog"]', 'the row editor')
    await type(driver, '[data-test="field-tags"]', '["a","c, \\"d\\"",null]')
    await saveRow(driver)
    const tags = await app.invoke('db_query', { sessionId: 'e2e-pg', sql: 'SELECT tags[2] AS second, tags[3] IS NULL AS third_null, cardinality(tags) AS n FROM e2e_arrays' })
    assert.deepEqual(tags.value.rows, [{ second: 'c, "d"', third_null: true, n: 3 }])
    await driver.findElement(By.css('[data-test="db-disconnect"]')).click()
    await waitForCss(driver, '[data-test="db-host"]', 'the new-connection form again')

    await driver.findElement(By.css('[data-test="db-type"] option[value="mysql"]')).click()
    await connectFromForm(driver, my)
    await openTable(driver, 'e2e_keys')
    await driver.wait(async () => (await driver.findElements(By.css('[data-test="grid-row"]'))).length === 2, UI_TIMEOUT, 'the two rows')
    await clickInGridRow(driver, 1, 'a', '[data-test="edit-row"]')
    await waitForCss(driver, '[data-test="row-dialog"]', 'the row editor')
    await type(driver, '[data-test="field-name"]', 'düzenlendi')
    await saveRow(driver)
    await clickInGridRow(driver, 1, 'b', '[data-test="delete-row"]')
    await driver.findElement(By.css('.btn-danger')).click()
    await waitForText(driver, '[data-test="flash"]', 'Silindi')
    const left = await app.invoke('db_query', { sessionId: 'e2e-my', sql: 'SELECT HEX(id) AS id, name FROM e2e_keys' })
    assert.deepEqual(left.value.rows, [{ id: '00FF00FF', name: 'düzenlendi' }])
    await app.screenshot('database-binary-keys')

    await driver.findElement(By.css('[data-test="db-disconnect"]')).click()
    await app.invoke('db_run_script', { sessionId: 'e2e-pg', sql: 'DROP TABLE e2e_arrays' })
    await app.invoke('db_run_script', { sessionId: 'e2e-my', sql: 'DROP TABLE e2e_keys' })
  } catch (error) {
    await app.screenshot('database-keys-failure').catch(() => {})
    throw error
  } finally {
    await app.stop()
  }
})

// Replaces the SQL editor's text with the statement and runs it with Ctrl+Enter.
async function runTyped(driver, sql) {
  const editor = await waitForCss(driver, '.cm-content', 'the SQL editor')
  await editor.click()
  // Each chord in a call of its own: the driver lets go of the modifier at the end of a call.
  await editor.sendKeys(Key.chord(Key.CONTROL, 'a'))
  await editor.sendKeys(Key.BACK_SPACE, sql)
  await editor.sendKeys(Key.chord(Key.CONTROL, Key.ENTER))
}

test('an open transaction shows, a disconnect asks what becomes of it, and a reload does not leave it open', async () => {
  const app = await startApp({ profile: makeProfile(), env: { ZEMLOR_API_ORIGIN: service.origin } })
  try {
    const { driver } = app
    await openSignedOut(app)
    const seed = seedSession('e2e-tx', 'postgresql', pg)
    assert.deepEqual(await app.invoke('db_connect', seed), { ok: true, value: null })
    assert.equal((await app.invoke('db_run_script', { sessionId: 'e2e-tx', sql: 'DROP TABLE IF EXISTS e2e_tx; CREATE TABLE e2e_tx (id int PRIMARY KEY)' })).ok, true)
    const committed = async () => (await app.invoke('db_query', { sessionId: 'e2e-tx', sql: 'SELECT id FROM e2e_tx ORDER BY id' })).value.rows.map((r) => r.id)
    // Sessions of the server that sit inside a transaction that nobody ends.
    const idleInTransaction = async () =>
      Number((await app.invoke('db_query', { sessionId: 'e2e-tx', sql: "SELECT count(*) AS n FROM pg_stat_activity WHERE state LIKE 'idle in transaction%' AND query LIKE '%e2e_tx%'" })).value.rows[0].n)

    await signIn(driver, USER, PASSWORD)
    const connectPage = async () => {
      await driver.get('zemlor://localhost/server/database')
      await connectFromForm(driver, pg)
      await waitForCss(driver, '[data-test="tab-query"]', 'the open session')
      await driver.findElement(By.css('[data-test="tab-query"]')).click()
    }
    const openTransaction = async (id) => {
      await runTyped(driver, 'BEGIN')
      await waitForCss(driver, '[data-test="tx-open"]', 'the open transaction in the tab bar')
      await runTyped(driver, `INSERT INTO e2e_tx VALUES (${id})`)
      await waitForText(driver, '[data-test="query-status"]', '1 satır etkilendi')
    }
    const leave = async (choice) => {
      await driver.findElement(By.css('[data-test="db-disconnect"]')).click()
      await waitForCss(driver, '[data-test="leave-dialog"]', 'the question before the disconnect')
      await driver.findElement(By.css(`[data-test="leave-${choice}"]`)).click()
    }

    await connectPage()
    await openTransaction(1)
    await leave('stay')
    await waitForCss(driver, '[data-test="tx-open"]', 'the transaction still open after staying')
    await app.screenshot('database-transaction-open')
    await leave('rollback')
    await waitForText(driver, '.db-empty', 'Soldan bir bağlantı seç ya da yeni bağlantı kur.')
    await waitForText(driver, '[data-test="flash"]', 'Açık işlem geri alındı')
    assert.deepEqual(await committed(), [], 'the rolled-back insert is gone')

    await connectPage()
    await openTransaction(2)
    await leave('commit')
    await waitForText(driver, '.db-empty', 'Soldan bir bağlantı seç ya da yeni bağlantı kur.')
    assert.deepEqual(await committed(), [2], 'the committed insert stays')

    await connectPage()
    await openTransaction(3)
    assert.equal(await idleInTransaction(), 1, 'the page holds its transaction open')
    await driver.navigate().refresh()
    await waitFor(async () => (await idleInTransaction()) === 0, { timeout: UI_TIMEOUT, what: 'the reloaded page to close the session it can no longer reach' })
    assert.deepEqual(await committed(), [2], 'the reload rolled the open insert back')
    // The reloaded page is the database page again, and says what became of the transaction.
    await waitForText(driver, '[data-test="db-notice"] span', 'Sayfa yenilendi: açık işlem geri alındı')
    await app.invoke('db_run_script', { sessionId: 'e2e-tx', sql: 'DROP TABLE e2e_tx' })
  } catch (error) {
    await app.screenshot('database-transaction-failure').catch(() => {})
    throw error
  } finally {
    await app.stop()
  }
})
