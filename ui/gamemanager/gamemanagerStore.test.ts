import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { apiClient, type ApiResult } from '../app/api/client'
import ApiTab from './ApiTab.vue'
import MessagesTab from './MessagesTab.vue'
import { TESTER_TIMEOUT_MS, useGameManagerStore, type MemberDraft, type MessageKind } from './gamemanagerStore'
import { messageDraftOf, type MessageDraft } from './gmRules'

let paths: string[]
let answers: Record<string, unknown>
beforeEach(() => {
  setActivePinia(createPinia())
  paths = []
  answers = {}
  vi.spyOn(apiClient, 'get').mockImplementation((path) => {
    paths.push(path)
    return Promise.resolve({ ok: true, status: 200, data: answers[path] ?? { data: [] } } as unknown as ApiResult<never>)
  })
})
afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
  vi.unstubAllGlobals()
  document.body.innerHTML = ''
})

describe('gamemanager store', () => {
  it('opens a maintainer without the versions right without asking for versions, and keeps its flags', async () => {
    answers['/gamemanager/projects/12'] = { data: { id: 12, name: 'Oyun', role: 'maintainer', canViewVersions: false, canViewErrors: true } }
    const store = useGameManagerStore()
    expect(await store.open(12)).toBe(true)
    expect(paths.sort()).toEqual(['/gamemanager/projects/12', '/gamemanager/projects/12/errors', '/gamemanager/projects/12/members'])
    expect(store.project?.canViewVersions).toBe(false)
  })

  it('holds an admin with every right and loads every list; a default maintenance record when the service has none', async () => {
    answers['/gamemanager/projects/3'] = { data: { id: 3, name: 'Oyun', role: 'admin', languages: ['en', 'tr'] } }
    answers['/gamemanager/projects/3/maintenance'] = { success: true }
    const store = useGameManagerStore()
    await store.open(3)
    expect(paths).toHaveLength(6)
    expect(store.project).toMatchObject({ canEditVersions: true, canUseApiTester: true, canAddMembers: true })
    expect(store.maintenance).toEqual({ isEnabled: false, messages: {}, variables: {}, defaultLanguage: 'en', bypassIps: [] })
  })

  it('answers false for a project without data, and keeps a list when its answer is not a list', async () => {
    answers['/gamemanager/projects/9'] = { error: 'yok' }
    const store = useGameManagerStore()
    expect(await store.open(9)).toBe(false)
    answers['/gamemanager/projects'] = { data: [{ id: 1, name: 'a', isOwner: true }] }
    await store.loadProjects()
    answers['/gamemanager/projects'] = { data: 'bozuk' }
    await store.loadProjects()
    expect(store.projects.map((p) => [p.id, p.canEditErrors])).toEqual([[1, true]])
  })
})

describe('gamemanager store: error codes and warnings', () => {
  type Store = ReturnType<typeof useGameManagerStore>
  const record = (kind: MessageKind) =>
    kind === 'error'
      ? { id: 21, code: 'AUTH_FAILED', isActive: true, messages: { tr: { title: 'Giriş', description: '' } }, platforms: null }
      : { id: 31, title: 'Bakım', severity: 'info', isActive: true, messages: { tr: { title: 'Bakım', description: '' } }, platforms: null }
  const listOf = (s: Store, kind: MessageKind) => (kind === 'error' ? s.errors : s.warnings)

  function openStore(): Store {
    const store = useGameManagerStore()
    store.project = { id: 4, name: 'Oyun', languages: ['tr'], errorCount: 1 }
    store.errors = [record('error')]
    store.warnings = [record('warning')]
    return store
  }

  /** Every change the service is asked for answers `answer`; what was sent is in `sent`. */
  function refuseWith(answer: ApiResult<never>): string[] {
    const sent: string[] = []
    for (const method of ['post', 'put', 'del'] as const) {
      vi.spyOn(apiClient, method).mockImplementation((path: string) => {
        sent.push(`${method} ${path}`)
        return Promise.resolve(answer)
      })
    }
    return sent
  }

  const refused = { ok: false, status: 400, error: 'Kod zaten var' } as ApiResult<never>
  const wordless = { ok: false, status: 500, error: '' } as ApiResult<never>
  const draftOf = (kind: MessageKind, change: Partial<MessageDraft> = {}): MessageDraft => ({ ...messageDraftOf(record(kind), kind), ...change })

  it.each([
    ['error', 'a new error code without a code', { id: undefined, key: ' ' }, null, 'Hata kodu gerekli'],
    ['warning', 'a new warning without a title', { id: undefined, key: '' }, null, 'Başlık gerekli'],
    ['error', 'an error code without messages', { messages: {} }, null, 'En az bir dilde mesaj gir'],
    ['error', 'an error code the service refuses', {}, refused, 'Kod zaten var'],
    ['warning', 'a new warning the service refuses without words', { id: undefined }, wordless, 'Kaydedilemedi'],
  ] as const)('saving %s: %s is refused with its text and changes nothing', async (kind, _, change, answer, text) => {
    const store = openStore()
    const sent = refuseWith(answer ?? wordless)
    const before = JSON.stringify([store.errors, store.warnings, store.project])
    expect(await store.saveMessage(kind, draftOf(kind, change))).toBe(text)
    expect(sent.length).toBe(answer ? 1 : 0)
    expect([JSON.stringify([store.errors, store.warnings, store.project]), store.messageSaving]).toEqual([before, false])
  })

  it.each([
    ['error', refused, 'Kod zaten var', 'del /gamemanager/projects/4/errors/21'],
    ['warning', wordless, 'Silinemedi', 'del /gamemanager/projects/4/warnings/31'],
  ] as const)('a refused deletion of a %s says “%s” and keeps the record; a refused switch keeps it on', async (kind, answer, text, path) => {
    const store = openStore()
    const sent = refuseWith(answer)
    const shown = listOf(store, kind)[0]!
    expect(await store.removeMessage(kind, shown)).toBe(text)
    await store.toggleMessage(kind, shown)
    expect(sent).toEqual([path, path.replace('del', 'put')])
    expect(listOf(store, kind)).toEqual([{ ...record(kind) }])
  })

  it('after a change shows the list again and the project’s counts, in that order', async () => {
    const store = openStore()
    answers['/gamemanager/projects/4/warnings'] = { data: [] }
    answers['/gamemanager/projects/4'] = { data: { id: 4, name: 'Oyun', errorCount: 0 } }
    await store.messagesChanged('warning')
    expect(paths).toEqual(['/gamemanager/projects/4/warnings', '/gamemanager/projects/4'])
    expect([store.warnings, store.errors.length, store.project?.errorCount]).toEqual([[], 1, 0])
  })
})

describe('ApiTab', () => {
  it('shows the key masked, sends the real one, and shows a plain-text answer as it came', async () => {
    const key = 'gm_0123456789abcdef0123456789abcdef'
    const store = useGameManagerStore()
    store.project = { id: 1, name: 'x', apiKey: key, platforms: ['ios'], languages: ['en'], canUseApiTester: true }
    const seen: string[] = []
    vi.stubGlobal('fetch', vi.fn(async (url: string) => {
      seen.push(url)
      return new Response('bakımdayız', { status: 503 })
    }))
    const w = mount(ApiTab, { attachTo: document.body })
    await w.get('[data-test="endpoint-maintenance"]').trigger('click')
    const shown = w.get('[data-test="api-url"]').text() + w.get('[data-test="api-sample"]').text()
    expect(shown).not.toContain(key)
    expect(shown).toContain('gm_0••••')
    expect(shown).not.toContain('platform=')
    await w.get('[data-test="api-run"]').trigger('click')
    await flushPromises()
    expect(seen).toHaveLength(1)
    expect(new URL(seen[0]!, 'https://x.test').searchParams.get('key')).toBe(key)
    expect(w.get('[data-test="api-status"]').text()).toBe('503')
    expect(w.get('[data-test="api-response"]').text()).toBe('bakımdayız')
    w.unmount()
  })
})

describe('gamemanager store: the endpoint tester', () => {
  const ENDPOINT = 'https://api.zemlor.test/api/gamemanager/check?key=k'
  /** A fetch that answers only when told, and rejects as the page's fetch does once its signal aborts. */
  function heldFetch() {
    const asked: { signal: AbortSignal; answer: (r: Response) => void }[] = []
    vi.stubGlobal('fetch', vi.fn((_: string, init: RequestInit) => new Promise<Response>((resolve, reject) => {
      const signal = init.signal!
      signal.addEventListener('abort', () => reject(new DOMException('The operation was aborted.', 'AbortError')))
      asked.push({ signal, answer: resolve })
    })))
    return asked
  }

  it.each([
    ['a JSON answer, laid out', async () => new Response('{"ok":true}', { status: 200 }), 200, '{\n  "ok": true\n}'],
    ['a failed request, in its words', async () => Promise.reject(new TypeError('Failed to fetch')), 0, 'Failed to fetch'],
    ['a failed request without words', async () => Promise.reject(''), 0, 'İstek başarısız'],
  ])('shows %s', async (_, fetch, status, body) => {
    vi.stubGlobal('fetch', vi.fn(fetch))
    const store = useGameManagerStore()
    await store.testEndpoint(ENDPOINT)
    expect([store.testStatus, store.testBody, store.testing]).toEqual([status, body, false])
  })

  it('cuts off an endpoint that has not answered in time', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    const asked = heldFetch()
    const store = useGameManagerStore()
    const done = store.testEndpoint(ENDPOINT)
    expect(store.testing).toBe(true)
    vi.advanceTimersByTime(TESTER_TIMEOUT_MS - 1)
    expect(asked[0]!.signal.aborted).toBe(false)
    vi.advanceTimersByTime(1)
    await done
    expect([asked[0]!.signal.aborted, store.testStatus, store.testBody, store.testing]).toEqual([true, 0, 'The operation was aborted.', false])
  })

  it('a tester closed while its request runs cuts it off, and its late answer shows nowhere', async () => {
    const asked = heldFetch()
    const store = useGameManagerStore()
    const done = store.testEndpoint(ENDPOINT)
    store.endTest()
    asked[0]!.answer(new Response('geç', { status: 200 }))
    await done
    expect([asked[0]!.signal.aborted, store.testStatus, store.testBody, store.testing]).toEqual([true, null, '', false])
  })
})

describe('MessagesTab', () => {
  it('two quick presses of an error code’s switch leave it as the service was last told', async () => {
    const store = useGameManagerStore()
    store.project = { id: 4, name: 'Oyun', canViewErrors: true, canEditErrors: true, languages: ['tr'] }
    store.errors = [{ id: 21, code: 'AUTH_FAILED', isActive: true, messages: { tr: { title: 'Giriş', description: '' } }, platforms: null }]
    const held: (() => void)[] = []
    const put = vi.spyOn(apiClient, 'put').mockImplementation(
      () => new Promise((resolve) => held.push(() => resolve({ ok: true, status: 200 } as ApiResult<never>))),
    )
    const w = mount(MessagesTab, { props: { kind: 'error' }, attachTo: document.body })
    const press = () => w.get('[data-test="message-row"] .cm-btn.small').trigger('click')
    await press()
    await press()
    for (const release of held) release()
    await flushPromises()
    const told = put.mock.calls.map(([, body]) => (body as { isActive: boolean }).isActive)
    expect(told).toEqual([false, false])
    expect(store.errors[0]!.isActive).toBe(false)
    expect(w.get('[data-test="message-row"]').classes()).toContain('dim')
    w.unmount()
  })

  it('refuses a blank project name, a member without a friend and a version without a number, sending nothing', async () => {
    const store = useGameManagerStore()
    store.project = { id: 3, name: 'Oyun' }
    const writes = [vi.spyOn(apiClient, 'post'), vi.spyOn(apiClient, 'put')]
    const blank = { name: '  ', description: 'd', domain: '' }
    expect(await store.createProject(blank)).toEqual({ error: 'Proje adı gerekli' })
    expect(await store.updateProject({ ...blank, isActive: true })).toBe('Proje adı gerekli')
    expect(await store.saveMember({ userId: 0, username: '', role: 'maintainer' } as MemberDraft)).toBe('Bir arkadaş seç')
    const row = { version: ' ', domain: 'x', port: 1, isDomain: true, lang: 'tr', description: '' }
    expect(await store.saveVersion({ platform: 'android', versions: [row] })).toBe('Her satırda sürüm numarası olmalı')
    expect(await store.saveVersion({ platform: 'android', versions: [] })).toBe('Her satırda sürüm numarası olmalı')
    expect(writes.map((w) => w.mock.calls.length)).toEqual([0, 0])
    expect([store.projectSaving, store.memberSaving, store.versionSaving, store.project]).toEqual([false, false, false, { id: 3, name: 'Oyun' }])
  })
})
