import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { apiClient, type ApiResult } from '../app/api/client'
import * as clipboard from '../app/util/clipboard'
import ApiTab from './ApiTab.vue'
import { useGameManagerStore } from './gamemanagerStore'
import LangPlatTab from './LangPlatTab.vue'

let puts: { path: string; body: unknown }[]
beforeEach(() => {
  setActivePinia(createPinia())
  puts = []
  const ok = (data?: unknown) => Promise.resolve({ ok: true, status: 200, data } as unknown as ApiResult<never>)
  vi.spyOn(apiClient, 'put').mockImplementation((path, body) => {
    puts.push({ path, body })
    return ok({ data: {} })
  })
  vi.spyOn(apiClient, 'get').mockImplementation(() => ok({}))
})
afterEach(() => {
  vi.restoreAllMocks()
  document.body.innerHTML = ''
})

describe('LangPlatTab', () => {
  it('adds a code lower-cased, sends nothing for one already listed, and offers no removal at one entry', async () => {
    const store = useGameManagerStore()
    store.project = { id: 4, name: 'x', languages: ['tr'], platforms: ['android'], canEditLanguages: true, canEditPlatforms: true }
    const w = mount(LangPlatTab, { props: { kind: 'languages' } })
    expect(w.find('[title="Kaldır"]').exists()).toBe(false)
    await w.get('[data-test="langplat-input"]').setValue(' TR ')
    await w.get('[data-test="langplat-add"]').trigger('click')
    expect(puts).toEqual([])
    await w.get('[data-test="langplat-input"]').setValue('IT')
    await w.get('[data-test="langplat-add"]').trigger('click')
    await flushPromises()
    expect(puts).toEqual([{ path: '/gamemanager/projects/4/languages', body: { languages: ['tr', 'it'] } }])
    expect(w.emitted('notice')?.at(-1)).toEqual(['ok', 'Kaydedildi'])
    w.unmount()
  })
})

describe('ApiTab copying', () => {
  it.each([
    [true, ['ok', 'Kopyalandı']],
    [false, ['err', 'Kopyalanamadı']],
  ])('copying the request (works: %s) reports %j, with the real key on the clipboard', async (works, notice) => {
    const copy = vi.spyOn(clipboard, 'copyText').mockResolvedValue(works)
    const store = useGameManagerStore()
    store.project = { id: 1, name: 'x', apiKey: 'gm_secretsecretsecret', platforms: ['ios'], languages: ['en'] }
    const w = mount(ApiTab)
    await w.get('[data-test="api-copy-url"]').trigger('click')
    await flushPromises()
    expect(copy.mock.calls[0]![0]).toContain('key=gm_secretsecretsecret')
    expect(w.emitted('notice')?.at(-1)).toEqual(notice)
    w.unmount()
  })
})
