import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { apiClient, type ApiResult } from '../app/api/client'
import ApiTab from './ApiTab.vue'
import { useGameManagerStore } from './gamemanagerStore'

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
