import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { installFakeBridge, uninstallFakeBridge, type FakeBridge, type RecordedCall } from '../app/testing/fakeBridge'
import { useAuthStore } from '../app/auth/authStore'
import { useJobsStore } from '../app/stores/jobsStore'
import type { ApiResult } from '../app/api/client'
import { redisProfileApi } from '../app/connections'
import { resetRegistryForTests, runSignOut } from '../app/hub/registry'
import type { RedisKeyValue } from './redisApi'
import RedisView from './RedisView.vue'

vi.mock('./JsonEditor.vue', () => ({
  default: {
    props: ['modelValue'],
    emits: ['update:modelValue'],
    template: '<textarea data-test="json-editor" :value="modelValue" @input="$emit(\'update:modelValue\', $event.target.value)" />',
  },
}))

const ok = (data: unknown): ApiResult<unknown> => ({ ok: true, status: 200, data }) as ApiResult<unknown>

let fake: FakeBridge
let values: Record<string, RedisKeyValue>

beforeEach(() => {
  setActivePinia(createPinia())
  useAuthStore().$patch({ token: 't' })
  vi.spyOn(redisProfileApi, 'list').mockResolvedValue(
    ok([{ id: 3, name: 'önbellek', connectionData: JSON.stringify({ host: 'cache.local', port: 6380, db: 2, password: 'p' }) }]),
  )
  values = {
    'user:1': { keyType: 'hash', ttl: -1, value: { name: 'Ada', city: 'İzmir' } },
    doc: { keyType: 'string', ttl: 50, value: '{"a":1,"b":[2]}' },
    num: { keyType: 'string', ttl: -1, value: '42' },
    q: { keyType: 'list', ttl: -1, value: ['x', 'y', 'x'] },
    z: { keyType: 'zset', ttl: -1, value: [{ member: 'm', score: 1.5 }] },
  }
  fake = installFakeBridge()
    .answer('redis_connect', null)
    .answer('redis_close', null)
    .answer('redis_keys', () => Object.keys(values).sort())
    .answer('redis_types', (c: RecordedCall) =>
      Object.fromEntries((c.args!.keys as string[]).map((k) => [k, values[k]?.keyType ?? 'none'])),
    )
    .answer('redis_get', (c: RecordedCall) => values[String(c.args!.key)] ?? { keyType: 'none', ttl: -2, value: null })
    .answer('redis_set', null)
    .answer('redis_expire', null)
    .answer('redis_del', null)
    .answer('redis_command', (c: RecordedCall) => {
      const args = c.args!.args as string[]
      if (args[0] === 'GET') return null
      if (args[0] === 'BAD') return Promise.reject('ERR unknown command')
      return 1
    })
})

afterEach(() => {
  // Each test's store reacts to sign-outs; the next test starts with none.
  resetRegistryForTests()
  uninstallFakeBridge()
  document.body.innerHTML = ''
  vi.restoreAllMocks()
})

async function connected(): Promise<VueWrapper> {
  const w = mount(RedisView, { attachTo: document.body })
  await flushPromises()
  await w.get('[data-test="profile"]').trigger('click')
  await flushPromises()
  return w
}

const commands = () => fake.callsOf('redis_command').map((c) => c.args!.args)
const leaf = (w: VueWrapper, name: string) => w.findAll('[data-test="key-leaf"]').find((l) => l.text().includes(name))!

async function openLeaf(w: VueWrapper, name: string) {
  await leaf(w, name).trigger('click')
  await flushPromises()
}

describe('RedisView', () => {
  it('connects from a saved profile with its settings, lists and types the keys and keeps a job', async () => {
    const w = mount(RedisView, { attachTo: document.body })
    await flushPromises()
    expect(w.get('[data-test="profile-line"]').text()).toBe('cache.local:6380 · db 2')
    await w.get('[data-test="profile"]').trigger('click')
    await flushPromises()
    expect(w.find('[data-test="profile-line"]').exists()).toBe(false)
    const [call] = fake.callsOf('redis_connect')
    expect(call!.args).toMatchObject({ host: 'cache.local', port: 6380, db: 2, password: 'p', username: null, cluster: false, nodes: [] })
    expect(w.get('[data-test="key-count"]').text()).toBe('Anahtarlar (5)')
    expect(fake.callsOf('redis_types')[0]!.args!.keys).toEqual(['doc', 'num', 'q', 'user:1', 'z'])
    expect(w.get('[data-test="key-folder"]').text()).toContain('user')
    const job = useJobsStore().jobs.find((j) => j.id === 'redis-session')
    expect(job).toMatchObject({ label: 'Redis: önbellek', path: '/server/redis', icon: 'pi pi-bolt', status: 'running' })
  })

  it('opens a hash, edits a field and sets a TTL', async () => {
    const w = await connected()
    await w.get('[data-test="key-folder"]').trigger('click')
    await openLeaf(w, '1')
    expect(w.get('[data-test="key-ttl"]').text()).toBe('TTL: ∞')
    const input = w.findAll('[data-test="hash-value"]').find((i) => (i.element as HTMLInputElement).value === 'Ada')!
    await input.setValue('Grace')
    await input.trigger('change')
    await flushPromises()
    expect(commands()).toContainEqual(['HSET', 'user:1', 'name', 'Grace'])
    expect(w.get('[data-test="flash"]').text()).toBe('Kaydedildi')
    await w.get('[data-test="ttl-field"]').setValue(120)
    await w.get('[data-test="ttl-apply"]').trigger('click')
    await flushPromises()
    expect(fake.callsOf('redis_expire').at(-1)!.args).toEqual({ sessionId: expect.any(String), key: 'user:1', ttl: 120 })
    expect(w.get('[data-test="flash"]').text()).toBe('TTL güncellendi')
  })

  it('keeps a JSON string as it is stored, saves only what was typed and keeps a JSON number as plain text', async () => {
    const w = await connected()
    await openLeaf(w, 'doc')
    const editor = w.get('[data-test="json-editor"]').element as HTMLTextAreaElement
    expect(editor.value).toBe('{"a":1,"b":[2]}')
    expect(w.get('[data-test="json-validity"]').text()).toBe('geçerli JSON')
    await w.get('[data-test="string-save"]').trigger('click')
    await flushPromises()
    expect(fake.callsOf('redis_set').at(-1)!.args).toMatchObject({ key: 'doc', value: '{"a":1,"b":[2]}', ttl: 50 })

    await openLeaf(w, 'num')
    expect((w.get('[data-test="string-text"]').element as HTMLTextAreaElement).value).toBe('42')
    await w.get('[data-test="format-json"]').trigger('click')
    expect((w.get('[data-test="json-editor"]').element as HTMLTextAreaElement).value).toBe('42')
    await w.get('[data-test="string-save"]').trigger('click')
    await flushPromises()
    expect(fake.callsOf('redis_set').at(-1)!.args).toMatchObject({ key: 'num', value: '42', ttl: null })
  })

  it('saves a JSON text beyond what a double holds with only the typed letter changed, and formats it without losing a digit', async () => {
    const stored = '{"id":12345678901234567890,"name":"kalem","price":1.10,"big":1e400,"z":0,"a":-0.0,"e":{},"l":[],"9":true,"1":null,"s":"a\\"b"}'
    values.exact = { keyType: 'string', ttl: -1, value: stored }
    fake.answer('redis_set', (c: RecordedCall) => {
      values[String(c.args!.key)] = { keyType: 'string', ttl: -1, value: c.args!.value as string }
      return null
    })
    const w = await connected()
    await openLeaf(w, 'exact')
    const editor = () => w.get('[data-test="json-editor"]')
    expect((editor().element as HTMLTextAreaElement).value).toBe(stored)
    await editor().setValue(stored.replace('kalem', 'kalen'))
    await w.get('[data-test="string-save"]').trigger('click')
    await flushPromises()
    expect(fake.callsOf('redis_set').at(-1)!.args).toMatchObject({ key: 'exact', value: stored.replace('kalem', 'kalen') })

    await w.get('[data-test="json-format"]').trigger('click')
    expect((editor().element as HTMLTextAreaElement).value).toBe(
      [
        '{',
        '  "id": 12345678901234567890,',
        '  "name": "kalen",',
        '  "price": 1.10,',
        '  "big": 1e400,',
        '  "z": 0,',
        '  "a": -0.0,',
        '  "e": {},',
        '  "l": [],',
        '  "9": true,',
        '  "1": null,',
        '  "s": "a\\"b"',
        '}',
      ].join('\n'),
    )
    await w.get('[data-test="json-minify"]').trigger('click')
    expect((editor().element as HTMLTextAreaElement).value).toBe(stored.replace('kalem', 'kalen'))

    await editor().setValue('{"a": [1, 2,]}')
    await w.get('[data-test="json-format"]').trigger('click')
    expect((editor().element as HTMLTextAreaElement).value).toBe('{"a": [1, 2,]}')
    expect(w.get('[data-test="flash"]').text()).toBe('Geçersiz JSON')
  })

  it('edits a list by position and removes the first equal item', async () => {
    const w = await connected()
    await openLeaf(w, 'q')
    const rows = w.findAll('[data-test="list-row"]')
    expect(rows).toHaveLength(3)
    await rows[2]!.get('[data-test="row-delete"]').trigger('click')
    await flushPromises()
    expect(commands()).toContainEqual(['LREM', 'q', '1', 'x'])
    await w.get('[data-test="add-row"]').trigger('click')
    await flushPromises()
    expect(commands()).toContainEqual(['RPUSH', 'q', ''])
  })

  it('renames a key, keeps the list sorted and deletes after confirmation', async () => {
    const w = await connected()
    await openLeaf(w, 'doc')
    window.prompt = vi.fn().mockReturnValueOnce('doc').mockReturnValueOnce('aaa')
    await w.get('[data-test="key-rename"]').trigger('click')
    expect(commands()).toEqual([])
    await w.get('[data-test="key-rename"]').trigger('click')
    await flushPromises()
    expect(commands()).toEqual([['RENAME', 'doc', 'aaa']])
    expect(w.get('[data-test="key-name"]').text()).toBe('aaa')
    expect(w.findAll('[data-test="key-leaf"]').map((l) => l.text())[0]).toBe('aaa')

    await w.get('[data-test="key-delete"]').trigger('click')
    await flushPromises()
    expect(document.body.textContent).toContain('“aaa” silinsin mi?')
    const confirm = [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Sil')!
    confirm.click()
    await flushPromises()
    expect(fake.callsOf('redis_del').at(-1)!.args).toMatchObject({ key: 'aaa' })
    expect(w.find('[data-test="key-view"]').exists()).toBe(false)
    expect(w.get('[data-test="key-count"]').text()).toBe('Anahtarlar (4)')
  })

  it('runs console lines, shows replies and errors, and rescans only after writes', async () => {
    const w = await connected()
    const scans = () => fake.callsOf('redis_keys').length
    const before = scans()
    const run = async (line: string) => {
      await w.get('[data-test="console-input"]').setValue(line)
      await w.get('[data-test="console-input"]').trigger('keydown', { key: 'Enter' })
      await flushPromises()
    }
    await run('GET "a b"')
    await run('BAD x')
    expect(scans()).toBe(before)
    await run('sadd s m')
    expect(scans()).toBe(before + 1)
    expect(commands()).toEqual([['GET', 'a b'], ['BAD', 'x'], ['sadd', 's', 'm']])
    const entries = w.findAll('[data-test="console-entry"]')
    expect(entries.map((e) => e.get('pre').text())).toEqual(['null', 'ERR unknown command', '1'])
    expect(entries[1]!.get('pre').classes()).toContain('error')

    await w.get('[data-test="rd-disconnect"]').trigger('click')
    await flushPromises()
    expect(fake.callsOf('redis_close')).toHaveLength(1)
    expect(w.find('[data-test="console-entry"]').exists()).toBe(false)
  })

  it('creates a hash key with one HSET and one EXPIRE, and refuses a list without items', async () => {
    const w = await connected()
    await w.get('[data-test="rd-new-key"]').trigger('click')
    const dialog = () => document.querySelector('[data-test="new-key-dialog"]')!
    const field = (css: string, i = 0) => dialog().querySelectorAll<HTMLInputElement>(css)[i]!
    const type = async (el: HTMLInputElement | HTMLTextAreaElement, text: string) => {
      el.value = text
      el.dispatchEvent(new Event('input'))
      await flushPromises()
    }
    await type(field('[data-test="nk-key"]'), ' cfg ')
    field('[data-test="nk-type-list"]').click()
    await flushPromises()
    field('[data-test="nk-create"]').click()
    await flushPromises()
    expect(w.get('[data-test="flash"]').text()).toBe('En az bir öğe gir')
    expect(commands()).toEqual([])

    field('[data-test="nk-type-hash"]').click()
    await flushPromises()
    await type(field('[data-test="nk-field"]'), 'mode')
    await type(field('[data-test="nk-field-value"]'), 'dark')
    await type(field('[data-test="nk-ttl"]'), '60')
    field('[data-test="nk-create"]').click()
    await flushPromises()
    expect(commands()).toEqual([
      ['HSET', 'cfg', 'mode', 'dark'],
      ['EXPIRE', 'cfg', '60'],
    ])
    expect(w.get('[data-test="flash"]').text()).toBe('Anahtar oluşturuldu')
    expect(document.querySelector('[data-test="new-key-dialog"]')).toBeNull()
  })

  it('saves a profile once while its save is on its way, the button busy meanwhile', async () => {
    let answer!: (r: ApiResult<unknown>) => void
    const save = vi.spyOn(redisProfileApi, 'save').mockImplementation(() => new Promise((r) => (answer = r)))
    const w = mount(RedisView, { attachTo: document.body })
    await flushPromises()
    await w.get('[data-test="rd-host"]').setValue('10.0.0.1')
    await w.get('[data-test="rd-save"]').trigger('click')
    await w.get('[data-test="rd-save"]').trigger('click')
    expect(w.get('[data-test="rd-save"]').attributes('disabled')).toBeDefined()
    answer(ok({ id: 1 }))
    await flushPromises()
    expect(save).toHaveBeenCalledTimes(1)
    expect(w.get('[data-test="rd-save"]').attributes('disabled')).toBeUndefined()
    w.unmount()
  })

  it('saves a cluster profile with its filled nodes and keeps the db picker in range', async () => {
    const save = vi.spyOn(redisProfileApi, 'save').mockResolvedValue(ok({ id: 9 }))
    const w = mount(RedisView, { attachTo: document.body })
    await flushPromises()
    await w.get('[data-test="rd-save"]').trigger('click')
    expect(w.get('[data-test="flash"]').text()).toBe('Host gerekli')

    // The picker's buttons carry their own names for a screen reader, not only a minus and a plus sign.
    expect(['db-minus', 'rd-db', 'db-plus'].map((t) => w.get(`[data-test="${t}"]`).attributes('aria-label'))).toEqual([
      'Veritabanı indeksini bir azalt',
      'Veritabanı indeksi',
      'Veritabanı indeksini bir artır',
    ])
    await w.get('[data-test="rd-db"]').setValue('7.9')
    await w.get('[data-test="rd-db"]').trigger('blur')
    expect((w.get('[data-test="rd-db"]').element as HTMLInputElement).value).toBe('7')
    await w.get('[data-test="rd-db"]').setValue('0')
    expect(w.get('[data-test="db-minus"]').attributes('disabled')).toBeDefined()
    await w.get('[data-test="rd-db"]').setValue('255')
    await w.get('[data-test="db-plus"]').trigger('click')
    expect((w.get('[data-test="rd-db"]').element as HTMLInputElement).value).toBe('255')

    await w.get('[data-test="rd-host"]').setValue('10.0.0.1')
    await w.get('[data-test="rd-port"]').setValue('')
    await w.get('[data-test="rd-cluster"]').setValue(true)
    await w.get('[data-test="rd-add-node"]').trigger('click')
    await w.get('[data-test="rd-add-node"]').trigger('click')
    await w.findAll('[data-test="rd-node"]')[0]!.setValue(' 10.0.0.2:6379 ')
    await w.get('[data-test="rd-save"]').trigger('click')
    await flushPromises()
    expect(save).toHaveBeenCalledWith('10.0.0.1:6379', { host: '10.0.0.1', port: 6379, db: 255, cluster: true, nodes: ['10.0.0.2:6379'] })
    expect(w.get('[data-test="flash"]').text()).toBe('Bağlantı kaydedildi')
  })

  it('names a key that is not UTF-8 by its bytes and keeps a value that lost bytes read-only', async () => {
    const lossyKey = 'bin:\uFFFD'
    values[lossyKey] = { keyType: 'string', ttl: -1, value: '{"a":"\uFFFD"}' }
    values.h = { keyType: 'hash', ttl: -1, value: { ok: 'fine', bad: 'x\uFFFDy' } }
    fake.answer('redis_keys', () => [{ key: lossyKey, keyRaw: '62696e3aff' }, 'doc', 'h'])
    const w = await connected()
    expect(w.get('[data-test="key-count"]').text()).toBe('Anahtarlar (3)')
    expect(fake.callsOf('redis_types')[0]!.args!.keys).toEqual(['doc', 'h'])

    await w.get('[data-test="key-folder"]').trigger('click')
    await openLeaf(w, '\uFFFD')
    expect(fake.callsOf('redis_get').at(-1)!.args).toMatchObject({ key: lossyKey, keyRaw: '62696e3aff' })
    const text = w.get('[data-test="string-text"]').element as HTMLTextAreaElement
    expect(text.value).toBe('{"a":"\uFFFD"}')
    expect(text.readOnly).toBe(true)
    expect(w.get('[data-test="lossy-note"]').text()).toBe('Bu değer UTF-8 değil — düzenlenemez')
    expect(w.get('[data-test="string-save"]').attributes('disabled')).toBeDefined()
    expect(w.get('[data-test="format-json"]').attributes('disabled')).toBeDefined()
    await w.get('[data-test="ttl-apply"]').trigger('click')
    await flushPromises()
    expect(fake.callsOf('redis_expire').at(-1)!.args).toMatchObject({ key: lossyKey, keyRaw: '62696e3aff', ttl: 0 })

    window.prompt = vi.fn().mockReturnValueOnce('bin:named')
    await w.get('[data-test="key-rename"]').trigger('click')
    await flushPromises()
    expect(fake.callsOf('redis_command').at(-1)!.args).toMatchObject({ args: ['RENAME', lossyKey, 'bin:named'], keyRaw: '62696e3aff' })
    expect(fake.callsOf('redis_get').at(-1)!.args).toEqual({ sessionId: expect.any(String), key: 'bin:named' })

    await openLeaf(w, 'h')
    expect(w.find('[data-test="lossy-note"]').exists()).toBe(true)
    const rows = w.findAll('[data-test="hash-row"]')
    const input = (i: number) => rows[i]!.get('[data-test="hash-value"]').element as HTMLInputElement
    expect([input(0).readOnly, input(1).readOnly]).toEqual([false, true])
    expect(input(1).title).toBe('Bu değer UTF-8 değil — düzenlenemez')
    expect(fake.callsOf('redis_get').at(-1)!.args).toEqual({ sessionId: expect.any(String), key: 'h' })

    await openLeaf(w, 'doc')
    expect(w.find('[data-test="lossy-note"]').exists()).toBe(false)
    expect(w.get('[data-test="string-save"]').attributes('disabled')).toBeUndefined()
  })

  it('deletes a key that is not UTF-8 by its bytes and shows a delete that removed nothing', async () => {
    fake.answer('redis_keys', () => [{ key: '\uFFFD', keyRaw: 'fe' }, 'doc'])
    fake.fail('redis_del', 'Anahtar bulunamadı — silinmedi')
    const w = await connected()
    await leaf(w, '\uFFFD').get('.kt-del').trigger('click')
    await flushPromises()
    ;[...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Sil')!.click()
    await flushPromises()
    expect(fake.callsOf('redis_del').at(-1)!.args).toMatchObject({ key: '\uFFFD', keyRaw: 'fe' })
    expect(w.get('[data-test="flash"]').text()).toBe('Anahtar bulunamadı — silinmedi')
    expect(w.get('[data-test="key-count"]').text()).toBe('Anahtarlar (2)')
  })

  it('shows the connect failure and opens no session', async () => {
    fake.fail('redis_connect', 'Bağlantı kurulamadı: Connection refused')
    const w = await connected()
    expect(w.get('[data-test="flash"]').text()).toBe('Bağlantı kurulamadı: Connection refused')
    expect(w.find('[data-test="rd-bar"]').exists()).toBe(false)
    expect(useJobsStore().jobs).toEqual([])
  })
})

describe('RedisView across a sign-out', () => {
  // The user signs out and the next one signs in (through the sign-in page, which unmounts the frame's
  // pages) and opens the page again.
  async function nextUser(w: VueWrapper): Promise<VueWrapper> {
    useAuthStore().$patch({ token: null })
    runSignOut()
    await flushPromises()
    w.unmount()
    useAuthStore().$patch({ token: 't2' })
    const again = mount(RedisView, { attachTo: document.body })
    await flushPromises()
    return again
  }

  it.each([
    ['an open session', false],
    ['a session still connecting', true],
  ])('closes %s, drops its job and shows the next user an empty form', async (_, slow) => {
    let answer: (v: unknown) => void = () => {}
    if (slow) fake.answer('redis_connect', () => new Promise((resolve) => (answer = resolve)))
    const w = mount(RedisView, { attachTo: document.body })
    await flushPromises()
    for (const [k, v] of [['host', 'h'], ['username', 'u'], ['password', 'gizli']]) await w.get(`[data-test="rd-${k}"]`).setValue(v)
    await w.get('[data-test="rd-connect"]').trigger('click')
    await flushPromises()
    const id = fake.callsOf('redis_connect')[0]!.args!.sessionId
    const next = await nextUser(w)
    answer(null)
    await flushPromises()
    expect(fake.callsOf('redis_close').map((c) => c.args!.sessionId)).toEqual([id])
    expect(useJobsStore().running).toEqual([])
    expect(next.find('[data-test="rd-bar"]').exists()).toBe(false)
    expect(['host', 'username', 'password'].map((k) => (next.get(`[data-test="rd-${k}"]`).element as HTMLInputElement).value)).toEqual(['', '', ''])
  })
})
