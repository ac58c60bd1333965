import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { installFakeBridge, uninstallFakeBridge, type FakeBridge, type RecordedCall } from '../app/testing/fakeBridge'
import { useAuthStore } from '../app/auth/authStore'
import { useJobsStore } from '../app/stores/jobsStore'
import type { ApiResult } from '../app/api/client'
import { dbProfileApi } from '../app/connections'
import { resetRegistryForTests, runSignOut } from '../app/hub/registry'
import type { ColumnInfo, QueryResult } from './dbApi'
import { FLASH_MS } from './databaseStore'
import DatabaseView from './DatabaseView.vue'

vi.mock('./SqlEditor.vue', () => ({
  default: {
    props: ['modelValue', 'schema'],
    emits: ['update:modelValue', 'run'],
    template: '<textarea data-test="sql-editor" :value="modelValue" @input="$emit(\'update:modelValue\', $event.target.value)" />',
  },
}))

const ok = (data: unknown): ApiResult<unknown> => ({ ok: true, status: 200, data }) as ApiResult<unknown>

const columns: ColumnInfo[] = [
  { name: 'i"d', data_type: 'bigint', nullable: false, default: null, is_pk: true },
  { name: 'note', data_type: 'text', nullable: true, default: null, is_pk: false },
  { name: 'meta', data_type: 'jsonb', nullable: true, default: "'{}'::jsonb", is_pk: false },
]

function result(rows: Record<string, unknown>[], total: number | null = rows.length): QueryResult {
  return { columns: rows.length ? Object.keys(rows[0]!) : [], rows, affected: null, total }
}

let fake: FakeBridge
let pageRows: Record<string, unknown>[]

beforeEach(() => {
  setActivePinia(createPinia())
  useAuthStore().$patch({ token: 't' })
  vi.spyOn(dbProfileApi, 'list').mockResolvedValue(
    ok([{ id: 7, name: 'uygulama', connectionData: JSON.stringify({ host: 'db.local', port: 5432, database: 'app', username: 'u' }) }]),
  )
  pageRows = [
    { 'i"d': '9007199254740993', note: "it's", meta: { a: 1 } },
    { 'i"d': 2, note: null, meta: null },
  ]
  fake = installFakeBridge()
    .answer('db_connect', null)
    .answer('db_close', null)
    .answer('db_tables', [
      { schema: 'public', name: 'notes' },
      { schema: 'audit', name: 'log' },
    ])
    .answer('db_schemas', ['audit', 'public'])
    .answer('db_query', (c: RecordedCall) => {
      const sql = String(c.args!.sql)
      if (sql.includes('pg_database')) return result([{ datname: 'app' }, { datname: 'other' }])
      if (sql.includes('information_schema.columns')) return result([{ table_schema: 'public', table_name: 'notes', column_name: 'i"d' }])
      if (sql.startsWith('SELECT * FROM')) return result(pageRows)
      if (sql.startsWith('UPDATE')) return { columns: [], rows: [], affected: 3, total: null }
      return result([{ n: 1 }])
    })
    .answer('db_columns', columns)
    .answer('db_table_rows', (c: RecordedCall) => result(pageRows, c.args!.offset === 0 ? 250 : 250))
    .answer('db_update', 1)
    .answer('db_delete', 1)
    .answer('db_insert', 1)
})

afterEach(() => {
  // Each test's store reacts to sign-outs; the next test starts with none.
  resetRegistryForTests()
  uninstallFakeBridge()
  document.body.innerHTML = ''
  vi.restoreAllMocks()
})

async function connected(): Promise<VueWrapper> {
  const w = mount(DatabaseView, { attachTo: document.body })
  await flushPromises()
  await w.get('[data-test="profile"]').trigger('click')
  await flushPromises()
  return w
}

async function openNotes(w: VueWrapper) {
  await w.findAll('[data-test="table-row"]')[0]!.trigger('click')
  await flushPromises()
}

const flash = (w: VueWrapper) => w.find('[data-test="flash"]').text()
const body = () => document.body.textContent ?? ''

describe('DatabaseView gates and connecting', () => {
  it('asks to sign in, then to use the desktop application', async () => {
    useAuthStore().$patch({ token: null })
    expect(mount(DatabaseView).text()).toBe('Veritabanı için giriş yap.')
    useAuthStore().$patch({ token: 't' })
    uninstallFakeBridge()
    expect(mount(DatabaseView).text()).toBe('Veritabanı yalnız masaüstü uygulamasında çalışır.')
  })

  it('connects from a saved profile whose data came as text and keeps one jobs entry', async () => {
    const w = await connected()
    const [connect] = fake.callsOf('db_connect')
    expect(connect!.args).toMatchObject({ dbType: 'postgresql', host: 'db.local', port: 5432, database: 'app', username: 'u', password: null })
    expect(typeof connect!.args!.sessionId).toBe('string')
    expect(w.findAll('[data-test="table-row"]').map((r) => r.text())).toEqual(['notes', 'logaudit'])
    expect(useJobsStore().running.map((j) => [j.id, j.label])).toEqual([['db-session', 'Veritabanı: uygulama']])
    expect(w.get('[data-test="db-switch"]').findAll('option').map((o) => o.text())).toEqual(['app', 'other'])
    await w.get('[data-test="db-disconnect"]').trigger('click')
    await flushPromises()
    expect(fake.callsOf('db_close')[0]!.args).toEqual({ sessionId: connect!.args!.sessionId })
    expect(useJobsStore().running).toEqual([])
    expect(w.text()).toContain('Soldan bir bağlantı seç ya da yeni bağlantı kur.')
  })

  it('checks the form, fills ports from the type and shows the connect error', async () => {
    const w = mount(DatabaseView, { attachTo: document.body })
    await flushPromises()
    await w.get('[data-test="db-connect"]').trigger('click')
    expect(flash(w)).toBe('Host, veritabanı ve kullanıcı gerekli')
    const type = w.get('[data-test="db-type"]')
    const port = () => (w.get('[data-test="db-port"]').element as HTMLInputElement).value
    await w.get('[data-test="db-port"]').setValue('6000')
    for (const [t, p] of [['mysql', '3306'], ['sqlserver', '1433'], ['postgresql', '5432']]) {
      await type.setValue(t)
      expect(port()).toBe(p)
    }
    await type.setValue('sqlserver')
    fake.fail('db_connect', 'SQL Server henüz desteklenmiyor (yakında)')
    for (const [k, v] of [['host', 'h'], ['database', 'd'], ['username', 'u']]) await w.get(`[data-test="db-${k}"]`).setValue(v)
    await w.get('[data-test="db-connect"]').trigger('click')
    await flushPromises()
    expect(flash(w)).toBe('SQL Server henüz desteklenmiyor (yakında)')
    expect(fake.callsOf('db_connect')[0]!.args).toMatchObject({ dbType: 'sqlserver', port: 1433, password: null })
  })
})

describe('DatabaseView grid', () => {
  it('pages a table of 250 rows', async () => {
    const w = await connected()
    await openNotes(w)
    expect(w.get('[data-test="page-text"]').text()).toBe('1–100 / 250')
    expect(w.get('[data-test="prev-page"]').attributes('disabled')).toBeDefined()
    await w.get('[data-test="next-page"]').trigger('click')
    await w.get('[data-test="next-page"]').trigger('click')
    await flushPromises()
    expect(w.get('[data-test="page-text"]').text()).toBe('201–250 / 250')
    expect(w.get('[data-test="next-page"]').attributes('disabled')).toBeDefined()
    expect(fake.callsOf('db_table_rows').map((c) => c.args!.offset)).toEqual([0, 100, 200])
    expect(w.findAll('[data-test="grid-row"]')[1]!.findAll('td')[1]!.text()).toBe('NULL')
  })

  it('keeps a value that arrived with bytes replaced by U+FFFD read-only in the row editor', async () => {
    pageRows[0]!.note = 'PNG\uFFFD\uFFFD'
    const w = await connected()
    await openNotes(w)
    await w.findAll('[data-test="edit-row"]')[0]!.trigger('click')
    const note = document.querySelector('[data-test="field-note"]') as HTMLInputElement
    expect(note.disabled).toBe(true)
    expect(note.title).toBe('Bu değer UTF-8 değil — düzenlenemez')
    expect((document.querySelector('[data-test="field-meta"]') as HTMLInputElement).disabled).toBe(false)
    ;(document.querySelector('[data-test="row-save"]') as HTMLButtonElement).click()
    await flushPromises()
    expect(fake.callsOf('db_update')).toEqual([])
  })

  it('edits by the key it read, as text or null, and sends only changed fields', async () => {
    const w = await connected()
    await openNotes(w)
    await w.findAll('[data-test="edit-row"]')[0]!.trigger('click')
    expect((document.querySelector('[data-test="field-meta"]') as HTMLInputElement).value).toBe('{"a":1}')
    expect((document.querySelector(`[data-test='field-i"d']`) as HTMLInputElement).disabled).toBe(true)
    const note = document.querySelector('[data-test="field-note"]') as HTMLInputElement
    note.value = ''
    note.dispatchEvent(new Event('input'))
    ;(document.querySelector('[data-test="row-save"]') as HTMLButtonElement).click()
    await flushPromises()
    expect(fake.callsOf('db_update')[0]!.args).toMatchObject({
      schema: 'public',
      table: 'notes',
      pk: { 'i"d': '9007199254740993' },
      values: { note: null },
    })
    expect(flash(w)).toBe('Satır güncellendi')
    expect(document.querySelector('[data-test="row-dialog"]')).toBeNull()
  })

  it('keeps the dialog and says so when the edit changed no row', async () => {
    fake.answer('db_update', 0)
    const w = await connected()
    await openNotes(w)
    await w.findAll('[data-test="edit-row"]')[1]!.trigger('click')
    const note = document.querySelector('[data-test="field-note"]') as HTMLInputElement
    note.value = 'yeni'
    note.dispatchEvent(new Event('input'))
    ;(document.querySelector('[data-test="row-save"]') as HTMLButtonElement).click()
    await flushPromises()
    expect(fake.callsOf('db_update')[0]!.args).toMatchObject({ pk: { 'i"d': 2 }, values: { note: 'yeni' } })
    expect(flash(w)).toBe('Hiçbir satır değişmedi')
    expect(document.querySelector('[data-test="row-dialog"]')).not.toBeNull()
  })

  it('refuses empty inserts and unchanged edits without a call', async () => {
    const w = await connected()
    await openNotes(w)
    await w.get('[data-test="new-row"]').trigger('click')
    expect(body()).toContain('Yeni Satır')
    expect((document.querySelector('[data-test="field-meta"]') as HTMLInputElement).placeholder).toBe("varsayılan: '{}'::jsonb")
    ;(document.querySelector('[data-test="row-save"]') as HTMLButtonElement).click()
    await flushPromises()
    expect(flash(w)).toBe('En az bir alan gir')
    expect(document.querySelector('[data-test="row-dialog"]')).not.toBeNull()
    ;(document.querySelector('.ov') as HTMLElement).click()
    await flushPromises()
    await w.findAll('[data-test="edit-row"]')[0]!.trigger('click')
    ;(document.querySelector('[data-test="row-save"]') as HTMLButtonElement).click()
    await flushPromises()
    expect(flash(w)).toBe('Değişiklik yok')
    expect(fake.callsOf('db_insert')).toEqual([])
    expect(fake.callsOf('db_update')).toEqual([])
  })

  it('deletes a row by its key after the confirmation', async () => {
    const w = await connected()
    await openNotes(w)
    await w.findAll('[data-test="delete-row"]')[0]!.trigger('click')
    expect(body()).toContain('Bu satır silinsin mi?')
    ;(document.querySelector('.btn-danger') as HTMLButtonElement).click()
    await flushPromises()
    expect(fake.callsOf('db_delete')[0]!.args).toMatchObject({ pk: { 'i"d': '9007199254740993' } })
    expect(flash(w)).toBe('Silindi')
  })

  it('names a row whose key is not text by the bytes the row carries beside it', async () => {
    pageRows[0] = { 'i"d': 'x\uFFFDy', 'i"dRaw': '78ff79', note: 'a', meta: null }
    const w = await connected()
    await openNotes(w)
    expect(w.findAll('[data-test="grid-row"]')[0]!.findAll('td').map((td) => td.text()).slice(0, 3)).toEqual(['x\uFFFDy', 'a', 'NULL'])
    await w.findAll('[data-test="edit-row"]')[0]!.trigger('click')
    const note = document.querySelector('[data-test="field-note"]') as HTMLInputElement
    note.value = 'b'
    note.dispatchEvent(new Event('input'))
    ;(document.querySelector('[data-test="row-save"]') as HTMLButtonElement).click()
    await flushPromises()
    expect(fake.callsOf('db_update')[0]!.args).toMatchObject({ pk: { 'i"d': 'x\uFFFDy' }, pkRaw: { 'i"d': '78ff79' }, values: { note: 'b' } })
    await w.findAll('[data-test="delete-row"]')[0]!.trigger('click')
    ;(document.querySelector('.btn-danger') as HTMLButtonElement).click()
    await flushPromises()
    expect(fake.callsOf('db_delete')[0]!.args).toMatchObject({ pk: { 'i"d': 'x\uFFFDy' }, pkRaw: { 'i"d': '78ff79' } })
    // A key that is text goes without bytes.
    await w.findAll('[data-test="delete-row"]')[1]!.trigger('click')
    ;(document.querySelector('.btn-danger') as HTMLButtonElement).click()
    await flushPromises()
    expect(fake.callsOf('db_delete')[1]!.args).not.toHaveProperty('pkRaw')
  })

  it('without a key the table can be read but not edited', async () => {
    fake.answer('db_columns', columns.map((c) => ({ ...c, is_pk: false })))
    const w = await connected()
    await openNotes(w)
    const add = w.get('[data-test="new-row"]')
    expect(add.attributes('disabled')).toBeDefined()
    expect(add.attributes('title')).toBe('PK yok — eklenemez')
    await w.findAll('[data-test="edit-row"]')[0]!.trigger('click')
    expect(flash(w)).toBe('Bu tabloda birincil anahtar yok — düzenlenemez')
    await w.findAll('[data-test="delete-row"]')[0]!.trigger('click')
    expect(flash(w)).toBe('Birincil anahtar yok — silinemez')
  })
})

describe('DatabaseView SQL tab and export', () => {
  it('runs the typed text and shows counts, rows or the error under the bar', async () => {
    const w = await connected()
    await w.get('[data-test="tab-query"]').trigger('click')
    await w.get('[data-test="run"]').trigger('click')
    expect(fake.callsOf('db_query').filter((c) => c.args!.sql === '')).toEqual([])
    await w.get('[data-test="sql-editor"]').setValue('UPDATE notes SET note = 1')
    await w.get('[data-test="run"]').trigger('click')
    await flushPromises()
    expect(w.get('[data-test="query-status"]').text()).toBe('3 satır etkilendi')
    expect(flash(w)).toBe('3 satır etkilendi')
    await w.get('[data-test="sql-editor"]').setValue('select 1')
    await w.get('[data-test="run"]').trigger('click')
    await flushPromises()
    expect(w.get('[data-test="query-status"]').text()).toBe('1 satır')
    expect(w.get('[data-test="result-grid"]').text()).toContain('n')
    fake.fail('db_query', 'syntax error at or near "x"')
    await w.get('[data-test="run"]').trigger('click')
    await flushPromises()
    expect(w.get('[data-test="query-error"]').text()).toBe('syntax error at or near "x"')
  })

  it('draws a window of a big result, moves it with the scroll and exports every row', async () => {
    const count = 50000
    const big = Array.from({ length: count }, (_, i) => ({ n: i + 1, label: `satır ${i + 1}` }))
    const w = await connected()
    fake.answer('db_query', { columns: ['n', 'label'], rows: big, affected: null, total: null })
    await w.get('[data-test="tab-query"]').trigger('click')
    await w.get('[data-test="sql-editor"]').setValue('select n, label from big')
    await w.get('[data-test="run"]').trigger('click')
    await vi.waitFor(() => expect(w.get('[data-test="query-status"]').text()).toBe(`${count} satır`), { timeout: 30000 })
    const drawn = () => w.findAll('[data-test="result-row"]').map((r) => Number(r.get('td').text()))
    expect(drawn()[0]).toBe(1)
    expect(drawn().length).toBeLessThan(100)

    const scroller = w.get('[data-test="result-scroll"]')
    ;(scroller.element as HTMLElement).scrollTop = 25 * 30000
    await scroller.trigger('scroll')
    expect(drawn()).toContain(30001)
    expect(drawn().length).toBeLessThan(100)

    const exported: Uint8Array[] = []
    fake.answer('dialog|save', '/tmp/sorgu.csv').answer('fs|write_file', (c: RecordedCall) => {
      exported.push(c.body as Uint8Array)
      return null
    })
    await w.get('[data-test="export-csv"]').trigger('click')
    await flushPromises()
    const lines = new TextDecoder().decode(exported[0]).split('\n')
    expect(lines).toHaveLength(count + 1)
    expect(lines.at(-1)).toBe(`${count},satır ${count}`)
  }, 60000)

  it('a statement typed in the SQL tab that changes the schema refreshes the table list; a query does not', async () => {
    const w = await connected()
    await w.get('[data-test="tab-query"]').trigger('click')
    const listed = () => fake.callsOf('db_tables').length
    const cases: [string, boolean][] = [
      ['select 1', false],
      ['UPDATE notes SET note = 1', false],
      ['  -- yeni tablo\n  CREATE TABLE t (id int)', true],
      ['insert into notes values (1); drop table notes', true],
      ['alter table notes add column x int', true],
    ]
    for (const [sql, refreshes] of cases) {
      const before = listed()
      await w.get('[data-test="sql-editor"]').setValue(sql)
      await w.get('[data-test="run"]').trigger('click')
      await flushPromises()
      expect([sql, listed() - before]).toEqual([sql, refreshes ? 1 : 0])
    }
  })

  it('exports the whole table as CSV or INSERTs through the save dialog, and says when there is nothing', async () => {
    const written: { path: string; text: string }[] = []
    fake
      .answer('dialog|save', (c: RecordedCall) => `/tmp/${(c.args as { defaultPath: string }).defaultPath}`)
      .answer('fs|write_file', async (c: RecordedCall) => {
        written.push({ path: decodeURIComponent(c.headers!['x-path']!), text: await new Response(c.body as BodyInit).text() })
        return null
      })
    const w = await connected()
    await w.get('[data-test="export-csv"]').trigger('click')
    await flushPromises()
    expect(flash(w)).toBe('Aktarılacak veri yok')
    await openNotes(w)
    await w.get('[data-test="export-csv"]').trigger('click')
    await flushPromises()
    await w.get('[data-test="export-sql"]').trigger('click')
    await flushPromises()
    expect(fake.callsOf('db_query').some((c) => c.args!.sql === 'SELECT * FROM "public"."notes"')).toBe(true)
    expect(written).toEqual([
      { path: '/tmp/notes.csv', text: 'i"d,note,meta\n9007199254740993,it\'s,"{""a"":1}"\n2,,' },
      {
        path: '/tmp/notes.sql',
        text:
          'INSERT INTO "public"."notes" ("i""d", "note", "meta") VALUES (\'9007199254740993\', \'it\'\'s\', \'{"a":1}\');\n' +
          'INSERT INTO "public"."notes" ("i""d", "note", "meta") VALUES (2, NULL, NULL);',
      },
    ])
    expect(flash(w)).toBe('Dışa aktarıldı')
  })

  it('quotes the export query with backquotes on a MySQL session', async () => {
    vi.spyOn(dbProfileApi, 'list').mockResolvedValue(
      ok([{ id: 8, name: 'my', connectionData: { dbType: 'mysql', host: 'h', port: 3306, database: 'app', username: 'u' } }]),
    )
    fake.answer('dialog|save', null)
    const w = await connected()
    await openNotes(w)
    await w.get('[data-test="export-csv"]').trigger('click')
    await flushPromises()
    expect(fake.callsOf('db_query').some((c) => c.args!.sql === 'SELECT * FROM `public`.`notes`')).toBe(true)
    expect(fake.callsOf('db_query').some((c) => String(c.args!.sql).includes('performance_schema'))).toBe(true)
  })
})

describe('DatabaseView table designer and import', () => {
  const click = (css: string) => (document.querySelector(css) as HTMLElement).click()
  const setInput = (el: Element, value: string) => {
    ;(el as HTMLInputElement).value = value
    el.dispatchEvent(new Event('input'))
  }

  it('creates a table from the rows that have names, after checking the name', async () => {
    fake.answer('db_create_table', null)
    const w = await connected()
    await w.get('[data-test="new-table"]').trigger('click')
    expect(body()).toContain('Yeni Tablo')
    click('[data-test="designer-save"]')
    await flushPromises()
    expect(flash(w)).toBe('Tablo adı gerekli')
    setInput(document.querySelector('[data-test="table-name"]')!, ' notlar ')
    const rows = document.querySelectorAll('[data-test="design-row"]')
    expect(rows).toHaveLength(2)
    setInput(rows[0]!.querySelector('input')!, '')
    await flushPromises()
    click('[data-test="designer-save"]')
    await flushPromises()
    expect(flash(w)).toBe('En az bir kolon gir')
    setInput(document.querySelectorAll('[data-test="design-row"]')[0]!.querySelector('input')!, 'id')
    await flushPromises()
    click('[data-test="designer-save"]')
    await flushPromises()
    expect(fake.callsOf('db_create_table')[0]!.args).toEqual({
      sessionId: fake.callsOf('db_connect')[0]!.args!.sessionId,
      schema: 'public',
      table: 'notlar',
      columns: [{ name: 'id', dataType: 'serial', nullable: false, default: '', isPk: true }],
    })
    expect(flash(w)).toBe('Tablo oluşturuldu')
    expect(document.querySelector('[data-test="designer"]')).toBeNull()
  })

  it('edits a table through one ALTER script, and runs nothing without changes', async () => {
    fake.answer('db_run_script', 0)
    const w = await connected()
    const edit = w.findAll('[data-test="table-row"]')[0]!.find('button[title="Tabloyu düzenle"]')
    await edit.trigger('click')
    await flushPromises()
    click('[data-test="designer-save"]')
    await flushPromises()
    expect(flash(w)).toBe('Değişiklik yok')
    expect(fake.callsOf('db_run_script')).toEqual([])
    await edit.trigger('click')
    await flushPromises()
    const rows = document.querySelectorAll('[data-test="design-row"]')
    setInput(rows[1]!.querySelector('input')!, 'not"u')
    ;(rows[2]!.querySelector('[data-test="row-button"]') as HTMLElement).click()
    await flushPromises()
    click('[data-test="designer-save"]')
    await flushPromises()
    expect(fake.callsOf('db_run_script')[0]!.args!.sql).toBe(
      'ALTER TABLE "public"."notes" DROP COLUMN "meta";\nALTER TABLE "public"."notes" RENAME COLUMN "note" TO "not""u";',
    )
    expect(flash(w)).toBe('Tablo güncellendi')
  })

  it('imports a chosen .sql file, reports the count and reloads', async () => {
    fake
      .answer('dialog|open', (c: RecordedCall) => {
        expect(c.args).toMatchObject({ multiple: false, filters: [{ name: 'SQL', extensions: ['sql'] }] })
        return '/home/u/a.sql'
      })
      .answer('fs|read_text_file', 'INSERT INTO t VALUES (1); INSERT INTO t VALUES (2);')
      .answer('db_run_script', 2)
    const w = await connected()
    const tablesBefore = fake.callsOf('db_tables').length
    await w.get('[data-test="import"]').trigger('click')
    await flushPromises()
    expect(fake.callsOf('db_run_script')[0]!.args!.sql).toBe('INSERT INTO t VALUES (1); INSERT INTO t VALUES (2);')
    expect(flash(w)).toBe('İçe aktarıldı (2 satır etkilendi)')
    expect(fake.callsOf('db_tables').length).toBe(tablesBefore + 1)
  })
})

describe('DatabaseView leaving and coming back', () => {
  it('a text shown as the page went is gone, on time, when the page comes back', async () => {
    vi.useFakeTimers()
    try {
      const w = mount(DatabaseView, { attachTo: document.body })
      await vi.advanceTimersByTimeAsync(0)
      await w.get('[data-test="db-connect"]').trigger('click')
      expect(flash(w)).toBe('Host, veritabanı ve kullanıcı gerekli')
      w.unmount()
      await vi.advanceTimersByTimeAsync(FLASH_MS)
      const again = mount(DatabaseView, { attachTo: document.body })
      await vi.advanceTimersByTimeAsync(0)
      expect(again.find('[data-test="flash"]').exists()).toBe(false)
    } finally {
      vi.useRealTimers()
    }
  })

  it('comes back to the session it left open, which its job still ends', async () => {
    const w = await connected()
    w.unmount()
    const again = mount(DatabaseView, { attachTo: document.body })
    await flushPromises()
    expect(again.findAll('[data-test="table-row"]').map((r) => r.text())).toEqual(['notes', 'logaudit'])
    await useJobsStore().running[0]!.cancel!()
    await flushPromises()
    expect(fake.callsOf('db_close')).toHaveLength(1)
    expect(again.text()).toContain('Soldan bir bağlantı seç ya da yeni bağlantı kur.')
  })

  // The user signs out and the next one signs in (through the sign-in page, which unmounts the frame's
  // pages) and opens the page again.
  async function nextUser(w: VueWrapper): Promise<VueWrapper> {
    useAuthStore().$patch({ token: null })
    runSignOut()
    await flushPromises()
    w.unmount()
    useAuthStore().$patch({ token: 't2' })
    const again = mount(DatabaseView, { attachTo: document.body })
    await flushPromises()
    return again
  }

  it.each([
    ['an open session', false],
    ['a session still connecting', true],
  ])('closes %s, drops its job and shows the next user an empty form', async (_, slow) => {
    let answer: (v: unknown) => void = () => {}
    if (slow) fake.answer('db_connect', () => new Promise((resolve) => (answer = resolve)))
    const w = mount(DatabaseView, { attachTo: document.body })
    await flushPromises()
    for (const [k, v] of [['host', 'h'], ['database', 'd'], ['username', 'u'], ['password', 'gizli']]) await w.get(`[data-test="db-${k}"]`).setValue(v)
    await w.get('[data-test="db-connect"]').trigger('click')
    await flushPromises()
    const id = fake.callsOf('db_connect')[0]!.args!.sessionId
    const next = await nextUser(w)
    answer(null)
    await flushPromises()
    expect(fake.callsOf('db_close').map((c) => c.args!.sessionId)).toEqual([id])
    expect(useJobsStore().running).toEqual([])
    expect(next.text()).toContain('Soldan bir bağlantı seç ya da yeni bağlantı kur.')
    expect(['host', 'database', 'username', 'password'].map((k) => (next.get(`[data-test="db-${k}"]`).element as HTMLInputElement).value)).toEqual(['', '', '', ''])
  })
})

describe('DatabaseView and an open transaction', () => {
  let tx: { open: boolean; undone: string | null }
  let commitFails: boolean

  beforeEach(() => {
    tx = { open: false, undone: null }
    commitFails = false
    fake.answer('db_transaction', () => ({ ...tx }))
    fake.answer('db_query', (c: RecordedCall) => {
      const sql = String(c.args!.sql)
      if (sql === 'BEGIN') tx.open = true
      if (sql === 'COMMIT') {
        if (commitFails) return Promise.reject('İşlem geri alındı: içindeki bir ifade başarısız olduğu için COMMIT yapılamadı')
        tx.open = false
      }
      return { columns: [], rows: [], affected: 0, total: null }
    })
  })

  async function typed(w: VueWrapper, sql: string) {
    await w.get('[data-test="tab-query"]').trigger('click')
    await w.get('[data-test="sql-editor"]').setValue(sql)
    await w.get('[data-test="run"]').trigger('click')
    await flushPromises()
  }
  const leaveDialog = () => document.querySelector('[data-test="leave-dialog"]')
  const click = async (css: string) => {
    ;(document.querySelector(css) as HTMLElement).click()
    await flushPromises()
  }

  it('shows the open transaction and asks before a disconnect: stay, then commit', async () => {
    const w = await connected()
    expect(w.find('[data-test="tx-open"]').exists()).toBe(false)
    await typed(w, 'BEGIN')
    expect(w.get('[data-test="tx-open"]').text()).toBe('İşlem açık')

    await w.get('[data-test="db-disconnect"]').trigger('click')
    await flushPromises()
    expect(leaveDialog()?.textContent).toContain('Bağlantı kesilirse onaylanmamış değişiklikler geri alınır.')
    await click('[data-test="leave-stay"]')
    expect(leaveDialog()).toBeNull()
    expect(fake.callsOf('db_close')).toHaveLength(0)
    expect(w.find('[data-test="tx-open"]').exists()).toBe(true)

    // A COMMIT that fails keeps the question open with its text; the session stays.
    commitFails = true
    await w.get('[data-test="db-disconnect"]').trigger('click')
    await flushPromises()
    await click('[data-test="leave-commit"]')
    expect(document.querySelector('[data-test="leave-error"]')?.textContent).toContain('COMMIT yapılamadı')
    expect(fake.callsOf('db_close')).toHaveLength(0)

    commitFails = false
    await click('[data-test="leave-commit"]')
    expect(leaveDialog()).toBeNull()
    expect(fake.callsOf('db_close')).toHaveLength(1)
    expect(body()).toContain('Soldan bir bağlantı seç ya da yeni bağlantı kur.')
  })

  it('rolls back on request and says so; a sign-out says it rolled back too', async () => {
    const w = await connected()
    await typed(w, 'BEGIN')
    await w.get('[data-test="db-disconnect"]').trigger('click')
    await flushPromises()
    await click('[data-test="leave-rollback"]')
    expect(fake.callsOf('db_close')).toHaveLength(1)
    expect(fake.callsOf('db_query').map((c) => c.args!.sql)).not.toContain('COMMIT')
    expect(flash(w)).toBe('Açık işlem geri alındı')

    await w.get('[data-test="profile"]').trigger('click')
    await flushPromises()
    await typed(w, 'BEGIN')
    runSignOut()
    useAuthStore().$patch({ token: null })
    await flushPromises()
    expect(fake.callsOf('db_close')).toHaveLength(2)
    expect(w.get('[data-test="db-notice"]').text()).toBe('Oturum kapandı: açık veritabanı işlemi geri alındı')
  })

  it('shows a transaction the server undid', async () => {
    const w = await connected()
    tx = { open: false, undone: 'Bağlantı koptu: açık işlem kayboldu, değişiklikler geri alındı' }
    await typed(w, 'SELECT 1')
    expect(w.get('[data-test="tx-undone"]').attributes('title')).toBe(tx.undone)
  })
})
