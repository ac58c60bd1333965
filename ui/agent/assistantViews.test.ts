import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { useAuthStore } from '../app/auth/authStore'
import { useNotificationsStore } from '../app/notifications/notificationsStore'
import { emitWindowEvent } from '../app/util/events'
import * as links from '../app/util/links'
import { assistantApi } from './assistantApi'
import { useAssistantStore } from './assistantStore'
import AssistantChat from './AssistantChat.vue'
import AssistantPanel from './AssistantPanel.vue'
import AssistantTasks from './AssistantTasks.vue'
import { previewRows, workLine } from './chatView'
import { assistantPanelState, installAssistantNotifier, noticeText, resetPanelStateForTests } from './panelState'
import { assistantToolLabels, UNKNOWN_TOOL_TEXT } from './toolLabels'

beforeEach(() => {
  setActivePinia(createPinia())
  useAuthStore().token = 'tok'
  resetPanelStateForTests()
  vi.spyOn(assistantApi, 'conversations').mockResolvedValue({ ok: true, status: 200, data: [] })
  vi.spyOn(assistantApi, 'pendingActions').mockResolvedValue({ ok: true, status: 200, data: [] })
})
afterEach(() => {
  vi.restoreAllMocks()
  vi.useRealTimers()
  document.body.innerHTML = ''
})

function say(text: string, extra: Record<string, unknown> = {}) {
  const store = useAssistantStore()
  store.messages.push({ id: store.messages.length + 1, at: Date.now(), role: 'assistant', text, ...extra })
}

describe('AssistantChat', () => {
  it('an open confirmation disables the composer and asks to answer it first', async () => {
    const store = useAssistantStore()
    const wrapper = mount(AssistantChat, { attachTo: document.body })
    say('Gönderilsin mi?', { confirm: true, preview: { to: 'a@b', subject: 'S' }, editSubject: 'S' })
    store.pendingToken = 'tok'
    await flushPromises()
    const input = wrapper.find('.ac-input')
    expect(input.attributes('disabled')).toBeDefined()
    expect(input.attributes('placeholder')).toBe('Önce yukarıdaki onayı yanıtla…')
    expect(wrapper.find('.ac-file').attributes('disabled')).toBeDefined()
    expect(wrapper.find('.ac-confirm h4').text()).toBe('Onayın gerekiyor')
    expect(wrapper.find('.ac-edit-subject').exists()).toBe(true)
    expect(wrapper.find('.ac-edit-body').exists()).toBe(false)
    wrapper.unmount()
  })

  it('offers links through openLink and suggestions without sending them', async () => {
    const open = vi.spyOn(links, 'openLink').mockResolvedValue()
    const agent = vi.spyOn(assistantApi, 'agent')
    const wrapper = mount(AssistantChat, { attachTo: document.body })
    await wrapper.find('.ac-suggestion').trigger('click')
    expect((wrapper.find('.ac-input').element as HTMLTextAreaElement).value).toBe('Dosyalarımı türlerine göre klasörlere düzenle')
    expect(agent).not.toHaveBeenCalled()
    say('Bitti', { links: [{ url: 'https://zemlor.test/s/1', label: 'Paylaşım', type: 'share' }] })
    await flushPromises()
    await wrapper.find('.ac-link button').trigger('click')
    expect(open).toHaveBeenCalledWith('https://zemlor.test/s/1')
    wrapper.unmount()
  })

  it('asks to sign in when nobody is signed in', () => {
    useAuthStore().token = null
    const wrapper = mount(AssistantChat)
    expect(wrapper.text()).toBe('Asistan için giriş yap.')
  })
})

describe('the work line and previews', () => {
  it('shows the tool of the progress key, the generic text, or the rotating texts', () => {
    expect(Object.keys(assistantToolLabels)).toHaveLength(153)
    for (const text of Object.values(assistantToolLabels)) expect(text).toMatch(/^\S+ .+…$/u)
    expect(workLine(false, 'db_query', 0)).toBe('🔎 Sorguyu çalıştırıyorum…')
    expect(workLine(false, 'no_such_tool', 0)).toBe(UNKNOWN_TOOL_TEXT)
    expect(workLine(false, '', 1)).toBe('🔧 Araçları kullanıyor…')
    expect(workLine(true, 'db_query', 0)).toBe('⏩ Devam ediyor…')
  })

  it('lists a task proposal by its labels without empty members or the warning', () => {
    const rows = previewRows({
      id: 1, at: 0, role: 'assistant', text: '',
      preview: { kind: 'assistant_task', title: 'Posta', schedule: 'her gün', timezone: '', preapproved: ['a', 'b'], firstRun: null, extra: { x: 1 } },
    })
    expect(rows).toEqual([
      { label: 'Görev', value: 'Posta' },
      { label: 'Zamanlama', value: 'her gün' },
      { label: 'Sormadan yapacağı işlemler', value: 'a, b' },
      { label: 'extra', value: '{"x":1}' },
    ])
  })
})

describe('the floating panel', () => {
  it('counts and announces answers that arrive while minimised', async () => {
    installAssistantNotifier()
    installAssistantNotifier()
    say('ilk')
    await flushPromises()
    const store = useAssistantStore()
    store.messages.push({ id: 9, at: 0, role: 'user', text: 'soru' })
    await flushPromises()
    say(`uzun   cevap\n${'x'.repeat(300)}`, { error: true })
    await flushPromises()
    expect(assistantPanelState.unseen).toBe(2)
    const notices = useNotificationsStore().items
    expect(notices[0]).toMatchObject({ kind: 'error', title: 'Asistan cevap verdi', source: 'assistant' })
    expect(notices[0]!.message).toBe(noticeText(`uzun   cevap\n${'x'.repeat(300)}`))
    expect(Array.from(notices[0]!.message)).toHaveLength(160)
    emitWindowEvent('assistant:open')
    await flushPromises()
    expect(assistantPanelState.unseen).toBe(0)
    expect(assistantPanelState.visible.value).toBe(true)
    say('görüldü')
    await flushPromises()
    expect(assistantPanelState.unseen).toBe(0)
  })

  it('a click opens the pill, a drag of more than 40 px docks it, a shorter one does nothing', async () => {
    const wrapper = mount(AssistantPanel, { attachTo: document.body })
    await flushPromises()
    const pill = () => wrapper.find('.ap-pill')
    await pill().trigger('pointerdown', { clientX: 100 })
    await pill().trigger('pointermove', { clientX: 130 })
    await pill().trigger('pointerup')
    expect(assistantPanelState.panelMin).toBe(true)
    expect(assistantPanelState.docked).toBe(false)
    await pill().trigger('pointerdown', { clientX: 100 })
    await pill().trigger('pointermove', { clientX: 150 })
    await pill().trigger('pointerup')
    expect(assistantPanelState.docked).toBe(true)
    await wrapper.find('.ap-dock').trigger('click')
    expect(assistantPanelState.visible.value).toBe(true)
    expect(wrapper.find('.ap').exists()).toBe(true)
    document.body.dispatchEvent(new Event('pointerdown', { bubbles: true }))
    await flushPromises()
    expect(assistantPanelState.panelMin).toBe(true)
    await wrapper.find('.ap-pill').trigger('pointerdown', { clientX: 10 })
    await wrapper.find('.ap-pill').trigger('pointerup')
    expect(assistantPanelState.visible.value).toBe(true)
    wrapper.unmount()
  })

  it('counts the waiting actions of the count asked for last, whichever answer comes last', async () => {
    const waiting: ((answer: unknown) => void)[] = []
    vi.spyOn(assistantApi, 'pendingActions').mockImplementation(() => new Promise((resolve) => waiting.push(resolve as never)) as never)
    const action = (id: number) => ({ id, status: 'pending', tool: 'mail_send' })
    assistantPanelState.open()
    const wrapper = mount(AssistantPanel, { attachTo: document.body })
    await flushPromises()
    emitWindowEvent('assistant:tasks-changed')
    await flushPromises()
    expect(waiting).toHaveLength(2)
    waiting[1]!({ ok: true, status: 200, data: [action(1)] })
    await flushPromises()
    waiting[0]!({ ok: true, status: 200, data: [action(1), action(2), action(3)] })
    await flushPromises()
    expect(wrapper.get('.ap-tasks-btn .ap-count').text()).toBe('1')
    wrapper.unmount()
  })
})

describe('AssistantTasks', () => {
  const task = (id: number, title: string) => ({ id, title, enabled: true, lastStatus: 'ok', scheduleText: 'her gün 10:00' })
  const ok = <T>(data: T) => ({ ok: true as const, status: 200, data })
  /** A call whose answers wait until released, in the order the test chooses. */
  function held<T>(target: 'tasks' | 'pendingActions' | 'taskRuns' | 'approveAction') {
    const waiting: ((answer: T) => void)[] = []
    vi.spyOn(assistantApi, target).mockImplementation(() => new Promise((resolve) => waiting.push(resolve as (answer: T) => void)) as never)
    return waiting
  }
  const titles = (w: ReturnType<typeof mount>) => w.findAll('.at-task strong').map((e) => e.text())

  it('shows the tasks of the load asked for last, whichever answer comes last', async () => {
    const answers = held<unknown>('tasks')
    const w = mount(AssistantTasks, { attachTo: document.body })
    await flushPromises()
    emitWindowEvent('assistant:tasks-changed')
    await flushPromises()
    expect(answers).toHaveLength(2)
    answers[1]!(ok([task(1, 'Posta'), task(2, 'Yedek')]))
    await flushPromises()
    answers[0]!(ok([task(1, 'Posta')]))
    await flushPromises()
    expect(titles(w)).toEqual(['Posta', 'Yedek'])
    w.unmount()
  })

  it('a history closed before its runs arrive stays closed', async () => {
    vi.spyOn(assistantApi, 'tasks').mockResolvedValue(ok([task(1, 'Posta')]))
    const runs = held<unknown>('taskRuns')
    const w = mount(AssistantTasks, { attachTo: document.body })
    await flushPromises()
    await w.get('.at-history').trigger('click')
    await w.get('.at-history').trigger('click')
    runs[0]!(ok([{ id: 5, status: 'ok', summary: 'Bitti' }]))
    await flushPromises()
    expect(w.find('.at-runs').exists()).toBe(false)
    w.unmount()
  })

  it('an action approved while the list reloads leaves the list', async () => {
    const action = { id: 9, status: 'pending', tool: 'mail_send', description: 'Posta gönder' }
    vi.spyOn(assistantApi, 'tasks').mockResolvedValue(ok([]))
    vi.spyOn(assistantApi, 'pendingActions').mockImplementation(async () => ok([{ ...action }]))
    const approvals = held<unknown>('approveAction')
    const w = mount(AssistantTasks, { attachTo: document.body })
    await flushPromises()
    await w.get('.at-approve').trigger('click')
    emitWindowEvent('assistant:tasks-changed')
    await flushPromises()
    approvals[0]!({ ok: true, status: 200 })
    await flushPromises()
    expect([w.find('.at-action').exists(), w.get('.at-flash').text()]).toEqual([false, 'Onaylandı, işlem çalıştırılıyor'])
    w.unmount()
  })
})
