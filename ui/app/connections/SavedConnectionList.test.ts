import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import type { ApiResult } from '../api/client'
import SavedConnectionList from './SavedConnectionList.vue'
import { connectionData, flattenProfile, profilesOf, type ProfileApi } from './profiles'
import { reloadHostColors } from './hostColors'

const ok = (data: unknown = null): ApiResult<unknown> => ({ ok: true, status: 200, data }) as ApiResult<unknown>
const failed = (): ApiResult<unknown> => ({ ok: false, status: 500, error: 'x' }) as ApiResult<unknown>

function fakeApi(removeResult: ApiResult<unknown> = ok()): ProfileApi & { removed: unknown[] } {
  const removed: unknown[] = []
  return {
    kind: 'database',
    removed,
    list: vi.fn(async () => ok([])),
    save: vi.fn(async () => ok()),
    remove: vi.fn(async (id) => {
      removed.push(id)
      return removeResult
    }),
  }
}

const profiles = profilesOf(
  ok([
    { id: 1, name: 'prod', connectionData: { host: 'db.local', database: 'app' } },
    { id: 2, name: '', connectionData: JSON.stringify({ host: 'db.local', database: 'other' }) },
    { id: 3, name: 'x', connectionData: { host: 'cache.local' } },
  ]),
)

afterEach(() => {
  document.body.innerHTML = ''
  localStorage.clear()
  reloadHostColors()
})

describe('profile records', () => {
  it('reads a connectionData text as an object and a failed or odd answer as no profiles', () => {
    expect(profiles[1]!.connectionData).toEqual({ host: 'db.local', database: 'other' })
    expect(connectionData('{broken')).toEqual({})
    expect(profilesOf(failed())).toEqual([])
    expect(profilesOf(ok({ not: 'a list' }))).toEqual([])
    expect(flattenProfile(profiles[0]!)).toEqual({ host: 'db.local', database: 'app', name: 'prod' })
  })
})

describe('SavedConnectionList', () => {
  it('lists rows, or says there are none', () => {
    const empty = mount(SavedConnectionList, { props: { profiles: [], api: fakeApi() } })
    expect(empty.text()).toContain('Kayıtlı Bağlantılar')
    expect(empty.text()).toContain('Kayıtlı bağlantı yok.')
    const list = mount(SavedConnectionList, { props: { profiles, api: fakeApi() } })
    expect(list.findAll('[data-test="profile"]')).toHaveLength(3)
    expect(list.findAll('[data-test="profile"]')[1]!.text()).toBe('db.local')
  })

  it('opens a profile on a row click but not from its dot, whose picker is shared by the same host', async () => {
    const list = mount(SavedConnectionList, { props: { profiles, api: fakeApi() } })
    await list.findAll('[data-test="color-dot"]')[0]!.trigger('click')
    expect(list.emitted('open')).toBeUndefined()
    expect(list.findAll('[data-test="color-picker"]')).toHaveLength(2)
    await list.findAll('[data-test="color-dot"]')[2]!.trigger('click')
    expect(list.findAll('[data-test="color-picker"]')).toHaveLength(1)
    await list.get('[data-test="color-picker"] button[title="#F97316"]').trigger('click')
    expect(list.findAll('[data-test="color-picker"]')).toHaveLength(0)
    expect(list.findAll('[data-test="profile"]')[2]!.attributes('style')).toContain('#F97316')
    await list.findAll('[data-test="profile"]')[0]!.trigger('click')
    expect(list.emitted('open')![0]![0]).toEqual(profiles[0])
  })

  it('deletes after the confirmation, naming the host when the name is empty', async () => {
    const api = fakeApi()
    const list = mount(SavedConnectionList, { props: { profiles, api }, attachTo: document.body })
    await list.findAll('[data-test="profile-delete"]')[1]!.trigger('click')
    expect(list.emitted('open')).toBeUndefined()
    expect(document.body.textContent).toContain('Bağlantıyı Sil')
    expect(document.body.textContent).toContain('“db.local” silinsin mi?')
    ;(document.querySelector('.btn-danger') as HTMLButtonElement).click()
    await flushPromises()
    expect(api.removed).toEqual([2])
    expect(list.emitted('flash')).toEqual([['Silindi']])
    expect(list.emitted('changed')).toHaveLength(1)
    list.unmount()
  })

  it('reports a failed delete and lists nothing again', async () => {
    const list = mount(SavedConnectionList, { props: { profiles, api: fakeApi(failed()) }, attachTo: document.body })
    await list.findAll('[data-test="profile-delete"]')[0]!.trigger('click')
    ;(document.querySelector('.btn-danger') as HTMLButtonElement).click()
    await flushPromises()
    expect(list.emitted('flash')).toEqual([['Silinemedi']])
    expect(list.emitted('changed')).toBeUndefined()
    list.unmount()
  })
})
