import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { createMemoryHistory, createRouter, type Router } from 'vue-router'
import { defineComponent } from 'vue'
import { apiClient } from '../api/client'
import { onWindowEvent } from '../util/events'
import NotificationToasts from './NotificationToasts.vue'
import NotificationsPanel from './NotificationsPanel.vue'
import { useNotificationsStore } from './notificationsStore'
import type { LocalNotice } from './types'

vi.mock('./desktopNotice', () => ({ sendDesktopNotice: vi.fn(() => Promise.resolve()) }))

const Blank = defineComponent({ template: '<div />' })
let router: Router

beforeEach(async () => {
  setActivePinia(createPinia())
  router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:any(.*)*', component: Blank }] })
  await router.push('/home')
  vi.spyOn(apiClient, 'post').mockResolvedValue({ ok: true, status: 204 })
  vi.spyOn(apiClient, 'del').mockResolvedValue({ ok: true, status: 204 })
  vi.spyOn(apiClient, 'get').mockResolvedValue({ ok: true, status: 200, data: { items: [] } })
})

afterEach(() => {
  document.body.innerHTML = ''
})

const notice = (over: Partial<LocalNotice>): LocalNotice => ({ kind: 'info', title: 'T', message: 'M', source: 'system', ...over })

function mountWith<C>(component: C) {
  return mount(component as never, { global: { plugins: [router] } })
}

describe('NotificationToasts', () => {
  it('shows each toast with its icon, title and message', async () => {
    const store = useNotificationsStore()
    const wrapper = mountWith(NotificationToasts)
    store.add(notice({ kind: 'error', title: 'Hata', message: 'Olmadı' }))
    store.add(notice({ kind: 'warning', source: 'sync', title: 'Senkron' }))
    await flushPromises()
    const toasts = wrapper.findAll('.toast')
    expect(toasts.map((t) => t.find('strong').text())).toEqual(['Senkron', 'Hata'])
    expect(toasts[0]!.find('.toast-icon').classes()).toContain('pi-sync')
    expect(toasts[1]!.find('.toast-icon').classes()).toContain('pi-times-circle')
    expect(toasts[1]!.classes()).toContain('toast-error')
    expect(toasts[1]!.text()).toContain('Olmadı')
  })

  it('a click marks the notice read, dismisses it and opens its page', async () => {
    const store = useNotificationsStore()
    const wrapper = mountWith(NotificationToasts)
    const added = store.add(notice({ path: '/storage/shared' }))
    await flushPromises()
    await wrapper.find('.toast').trigger('click')
    await flushPromises()
    expect(store.items.find((n) => n.id === added.id)?.read).toBe(true)
    expect(store.toasts).toHaveLength(0)
    expect(router.currentRoute.value.fullPath).toBe('/storage/shared')
  })

  it('the close button only dismisses', async () => {
    const store = useNotificationsStore()
    const wrapper = mountWith(NotificationToasts)
    const added = store.add(notice({ path: '/storage' }))
    await flushPromises()
    await wrapper.find('button[title="Kapat"]').trigger('click')
    await flushPromises()
    expect(store.toasts).toHaveLength(0)
    expect(store.items.find((n) => n.id === added.id)?.read).toBe(false)
    expect(router.currentRoute.value.fullPath).toBe('/home')
  })

  it("an assistant's toast opens the assistant panel instead of navigating", async () => {
    const store = useNotificationsStore()
    const opened: unknown[] = []
    const stop = onWindowEvent('assistant:open', (d) => opened.push(d ?? 'open'))
    const wrapper = mountWith(NotificationToasts)
    store.add(notice({ source: 'assistant', path: '/assistant' }))
    await flushPromises()
    expect(wrapper.find('.toast-icon').classes()).toContain('pi-sparkles')
    await wrapper.find('.toast').trigger('click')
    await flushPromises()
    stop()
    expect(opened).toHaveLength(1)
    expect(router.currentRoute.value.fullPath).toBe('/home')
  })
})

describe('NotificationsPanel', () => {
  it('an empty list says so and disables both buttons', () => {
    const wrapper = mountWith(NotificationsPanel)
    expect(wrapper.text()).toContain('Henüz bildirim yok.')
    expect(wrapper.find('.pi-bell-slash').exists()).toBe(true)
    const buttons = wrapper.findAll('.notif-actions button')
    expect(buttons.map((b) => [b.text(), b.attributes('disabled') !== undefined])).toEqual([
      ['Tümünü okundu say', true],
      ['Temizle', true],
    ])
    expect(wrapper.find('.notif-badge').exists()).toBe(false)
  })

  it('lists notices with icon, title tooltip, age and the unread badge', async () => {
    const store = useNotificationsStore()
    const now = Date.now()
    store.add(notice({ source: 'mail', title: 'Posta', at: now - 5 * 60_000 }))
    store.add(notice({ source: 'usage', kind: 'warning', title: 'Kullanım', at: now - 3 * 3600_000 }))
    store.add(notice({ kind: 'success', title: 'Eski', at: Date.parse('2024-03-05T12:00:00') }))
    const wrapper = mountWith(NotificationsPanel)
    await flushPromises()
    const rows = wrapper.findAll('.notif-item')
    expect(rows.map((r) => r.find('.notif-title').attributes('title'))).toEqual(['Posta', 'Kullanım', 'Eski'])
    expect(rows.map((r) => r.find('.notif-age').text())).toEqual(['5 dk', '3 sa', '05.03'])
    expect(rows.map((r) => r.find('.notif-icon').classes().find((c) => c.startsWith('pi-')))).toEqual([
      'pi-envelope',
      'pi-chart-bar',
      'pi-check-circle',
    ])
    expect(wrapper.find('.notif-badge').text()).toBe('3')
    expect(rows[0]!.classes()).toContain('unread')
  })

  it('opening a notice with a page marks it read, navigates and emits navigate; one without only marks it', async () => {
    const store = useNotificationsStore()
    store.add(notice({ id: 'plain', title: 'Düz' }))
    store.add(notice({ id: 'linked', title: 'Bağlı', path: '/storage/notes' }))
    const wrapper = mountWith(NotificationsPanel)
    await flushPromises()
    await wrapper.findAll('.notif-item')[1]!.trigger('click')
    await flushPromises()
    expect(store.items.find((n) => n.id === 'plain')?.read).toBe(true)
    expect(wrapper.emitted('navigate')).toBeUndefined()
    await wrapper.findAll('.notif-item')[0]!.trigger('click')
    await flushPromises()
    expect(router.currentRoute.value.fullPath).toBe('/storage/notes')
    expect(wrapper.emitted('navigate')).toHaveLength(1)
  })

  it('the buttons mark all read, clear, delete one and load older pages', async () => {
    const store = useNotificationsStore()
    store.addServer({ id: 1, type: 'system', title: 'A', message: '', createdAt: new Date().toISOString() })
    store.add(notice({ id: 'mine' }))
    store.nextBefore = 'cur'
    const wrapper = mountWith(NotificationsPanel)
    await flushPromises()
    await wrapper.findAll('button[title="Sil"]')[0]!.trigger('click')
    expect(store.items.map((n) => n.id)).toEqual(['s1'])
    await wrapper.find('.notif-actions button').trigger('click')
    expect(store.unread).toBe(0)
    const more = wrapper.find('.notif-more')
    expect(more.text()).toBe('Daha eski')
    await more.trigger('click')
    expect(apiClient.get).toHaveBeenCalledWith('/notifications?limit=50&before=cur')
    await flushPromises()
    expect(wrapper.find('.notif-more').exists()).toBe(false)
    await wrapper.findAll('.notif-actions button')[1]!.trigger('click')
    expect(store.items).toHaveLength(0)
    expect(apiClient.del).toHaveBeenCalledWith('/notifications')
  })
})
