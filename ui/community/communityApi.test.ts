import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { apiClient, type ApiResult } from '../app/api/client'
import CommunityAppsView from './CommunityAppsView.vue'
import { communityAppsApi, communityScriptsApi } from './communityApi'

afterEach(() => {
  vi.restoreAllMocks()
  vi.useRealTimers()
  document.body.innerHTML = ''
})
const ok = () => Promise.resolve({ ok: true, status: 200, data: {} } as unknown as ApiResult<never>)

describe('community API clients', () => {
  it('build the feed and store queries in their order, leaving out what is not set', async () => {
    const get = vi.spyOn(apiClient, 'get').mockImplementation(ok)
    await communityScriptsApi.scripts(2, 20, 'all', '')
    await communityScriptsApi.scripts(1, 20, 'tool', 'yedek al')
    await communityAppsApi.list({ search: 'not', sort: 'downloads' })
    await communityAppsApi.list({ categoryId: 3, page: 2 })
    expect(get.mock.calls.map((c) => c[0])).toEqual([
      '/community?page=2&pageSize=20',
      '/community?page=1&pageSize=20&category=tool&search=yedek%20al',
      '/community-apps?search=not&sort=downloads&page=1&pageSize=20',
      '/community-apps?categoryId=3&page=2&pageSize=20',
    ])
  })

  it('sends a version file with its type and platform, and an "other" archive without a platform', async () => {
    const forms: FormData[] = []
    vi.spyOn(apiClient, 'upload').mockImplementation((_p, form) => {
      forms.push(form)
      return ok()
    })
    const file = new File(['x'], 'a.bin')
    await communityAppsApi.uploadFile(5, file, 'installer', 'linux')
    await communityAppsApi.uploadFile(5, file, 'archive', '')
    expect([...forms[0]!.keys()]).toEqual(['file', 'fileType', 'platform'])
    expect([...forms[1]!.keys()]).toEqual(['file', 'fileType'])
  })
})

describe('CommunityAppsView', () => {
  it('sends one list request for a search typed and a sort changed within 300 ms', async () => {
    setActivePinia(createPinia())
    vi.useFakeTimers()
    const get = vi.spyOn(apiClient, 'get').mockImplementation(ok)
    const w = mount(CommunityAppsView, { attachTo: document.body })
    await flushPromises()
    const before = get.mock.calls.filter((c) => c[0].startsWith('/community-apps?')).length
    await w.get('[data-test="app-search"]').setValue('not')
    vi.advanceTimersByTime(200)
    await w.get('[data-test="app-sort"]').setValue('comments')
    vi.advanceTimersByTime(299)
    expect(get.mock.calls.filter((c) => c[0].startsWith('/community-apps?')).length).toBe(before)
    vi.advanceTimersByTime(1)
    await flushPromises()
    const lists = get.mock.calls.map((c) => c[0]).filter((p) => p.startsWith('/community-apps?'))
    expect(lists.length).toBe(before + 1)
    expect(lists.at(-1)).toBe('/community-apps?search=not&sort=comments&page=1&pageSize=20')
    w.unmount()
  })
})
