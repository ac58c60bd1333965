// @vitest-environment node
// The tasks store on its own: every action the service refuses says so in the flash (in the service's
// words when it gives some) and leaves the lists as they were; the state lives while a view shows it.
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import type { ApiResult } from '../app/api/client'
import { assistantApi, type AssistantTask } from './assistantApi'
import { useAssistantTasksStore } from './assistantTasksStore'

type Store = ReturnType<typeof useAssistantTasksStore>

const ok = <T>(data?: T): ApiResult<T> => ({ ok: true, status: 200, data: data as T })
const no = (status: number, error = ''): ApiResult<never> => ({ ok: false, status, error }) as ApiResult<never>
const posta: AssistantTask = { id: 1, title: 'Posta', enabled: true, lastStatus: 'ok', conversationId: 7 }
const action = { id: 9, status: 'pending', tool: 'mail_send' }

let asked: string[]
beforeEach(() => {
  setActivePinia(createPinia())
  asked = []
  const answering = (name: keyof typeof assistantApi, answer: () => ApiResult<unknown>) =>
    vi.spyOn(assistantApi, name as 'tasks').mockImplementation(async () => {
      asked.push(name)
      return answer() as ApiResult<AssistantTask[]>
    })
  answering('tasks', () => ok([{ ...posta }]))
  answering('pendingActions', () => ok([{ ...action }]))
})
afterEach(() => vi.restoreAllMocks())

async function shownStore(): Promise<Store> {
  const store = useAssistantTasksStore()
  store.attach()
  await flushPromises()
  return store
}

const refuse = (name: keyof typeof assistantApi, answer: ApiResult<never>) =>
  vi.spyOn(assistantApi, name as 'runTask').mockImplementation(async () => {
    asked.push(name)
    return answer
  })

describe('the assistant tasks store', () => {
  it.each([
    ['approving an action', 'approveAction', no(403, 'Yetkin yok'), 'Yetkin yok', (s: Store) => s.resolve(s.pending[0]!, true)],
    ['rejecting an action', 'rejectAction', no(500), 'Yapılamadı', (s: Store) => s.resolve(s.pending[0]!, false)],
    ['switching a task off', 'updateTask', no(500), 'Kaydedilemedi', (s: Store) => s.toggle(s.tasks[0]!)],
    ['running a running task', 'runTask', no(409, 'Çakışma'), 'Bu görev zaten çalışıyor', (s: Store) => s.run(s.tasks[0]!)],
    ['running a task', 'runTask', no(502), 'Çalıştırılamadı', (s: Store) => s.run(s.tasks[0]!)],
    ['deleting a task', 'deleteTask', no(404, 'Görev yok'), 'Görev yok', (s: Store) => s.remove(s.tasks[0]!)],
    ['opening a conversation the service cannot give', 'conversation', no(404), 'Konuşma açılamadı', (s: Store) => s.openConversation(7)],
  ] as const)('%s (%s): a refusal says so and changes nothing', async (_, call, answer, text, act) => {
    const store = await shownStore()
    refuse(call, answer)
    const before = JSON.stringify([store.tasks, store.pending])
    asked = []
    await act(store)
    expect(asked).toEqual([call])
    expect([store.flashText, JSON.stringify([store.tasks, store.pending]), Object.values(store.busy).some(Boolean)]).toEqual([text, before, false])
  })

  it('a task without a conversation yet says so and asks nothing', async () => {
    const store = await shownStore()
    asked = []
    await store.openConversation(null)
    expect([store.flashText, asked]).toEqual(['Bu görevin konuşması henüz yok', []])
  })

  it('keeps the state while another view shows it, and drops it and late answers when the last goes', async () => {
    const store = await shownStore()
    store.attach()
    await flushPromises()
    store.detach()
    expect([store.tasks.length, store.pending.length]).toEqual([1, 1])
    let answer: (value: ApiResult<AssistantTask[]>) => void = () => {}
    vi.spyOn(assistantApi, 'tasks').mockImplementation(() => new Promise((resolve) => (answer = resolve)))
    void store.load()
    store.detach()
    answer(ok([{ ...posta }, { ...posta, id: 2 }]))
    await flushPromises()
    expect([store.tasks, store.pending, store.loading, store.flashText]).toEqual([[], [], false, ''])
  })

  it('counts the open waiting actions apart from the list, keeps the count when the service does not answer, and drops it with the panel', async () => {
    const store = useAssistantTasksStore()
    vi.spyOn(assistantApi, 'pendingActions').mockResolvedValueOnce(ok([{ ...action }, { ...action, id: 10, status: 'done', resolvedAt: '2026-01-02' }, { ...action, id: 11 }]))
    await store.countPending()
    expect([store.pendingCount, store.pending]).toEqual([2, []])
    vi.spyOn(assistantApi, 'pendingActions').mockResolvedValueOnce(no(500))
    await store.countPending()
    expect(store.pendingCount).toBe(2)
    let answer: (value: ApiResult<never>) => void = () => {}
    vi.spyOn(assistantApi, 'pendingActions').mockImplementation(() => new Promise((resolve) => (answer = resolve)))
    void store.countPending()
    store.dropPendingCount()
    answer(ok([{ ...action }]) as ApiResult<never>)
    await flushPromises()
    expect(store.pendingCount).toBe(0)
  })
})
