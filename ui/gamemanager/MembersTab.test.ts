import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { apiClient, type ApiResult } from '../app/api/client'
import { useGameManagerStore } from './gamemanagerStore'
import MembersTab from './MembersTab.vue'

let asks: { path: string; answer: (value: ApiResult<never>) => void }[]
beforeEach(() => {
  setActivePinia(createPinia())
  asks = []
  vi.useFakeTimers()
  vi.spyOn(apiClient, 'get').mockImplementation((path) => new Promise((answer) => asks.push({ path, answer })))
})
afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
  document.body.innerHTML = ''
})

const friends = (...names: string[]) =>
  ({ ok: true, status: 200, data: { data: names.map((username, i) => ({ userId: i + 1, username })) } }) as unknown as ApiResult<never>

describe('MembersTab', () => {
  it('shows the friends of the search typed last when the unfiltered list answers after it', async () => {
    useGameManagerStore().project = { id: 5, name: 'Oyun', isOwner: true }
    const w = mount(MembersTab, { attachTo: document.body })
    await w.get('[data-test="member-add"]').trigger('click')
    const search = document.body.querySelector<HTMLInputElement>('input[placeholder="Arkadaş ara…"]')!
    search.value = 'ay'
    search.dispatchEvent(new Event('input'))
    await vi.advanceTimersByTimeAsync(300)
    expect(asks.map((a) => a.path)).toEqual(['/gamemanager/projects/5/available-friends', '/gamemanager/projects/5/available-friends?search=ay'])
    asks[1]!.answer(friends('ayşe'))
    await flushPromises()
    asks[0]!.answer(friends('ali', 'ayşe', 'veli'))
    await flushPromises()
    expect(document.body.querySelectorAll('.cm-chip')).toHaveLength(1)
    expect(document.body.textContent).toContain('ayşe')
    w.unmount()
  })
})
