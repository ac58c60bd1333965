// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { apiClient, type ApiResult } from '../api/client'
import { applySettings, ready, resetConfigForTests } from '../api/config'
import { rememberMail, resetMailMemoryForTests } from './mailMemory'
import { fromServer, MAX_NOTICES, useNotificationsStore } from './notificationsStore'
import type { LocalNotice, ServerNotification } from './types'

vi.mock('./desktopNotice', () => ({ sendDesktopNotice: vi.fn(() => Promise.resolve()) }))
const { sendDesktopNotice } = await import('./desktopNotice')

const NOW = Date.parse('2025-03-10T12:00:00Z')
const ok = <T>(data: T): ApiResult<T> => ({ ok: true, status: 200, data })
const local = (over: Partial<LocalNotice> = {}): LocalNotice => ({
  kind: 'info',
  title: 'Yerel',
  message: 'm',
  source: 'system',
  ...over,
})
const record = (id: number, over: Partial<ServerNotification> = {}): ServerNotification => ({
  id,
  type: 'system',
  title: `S${id}`,
  message: '',
  createdAt: new Date(NOW - id * 1000).toISOString(),
  readAt: null,
  ...over,
})

beforeEach(async () => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] })
  vi.setSystemTime(NOW)
  setActivePinia(createPinia())
  resetConfigForTests()
  await ready()
  applySettings({ apiOrigin: 'https://api.zemlor.test', supportEmail: 'destek@zemlor.test' })
  resetMailMemoryForTests()
  vi.mocked(sendDesktopNotice).mockClear()
})

afterEach(() => {
  vi.useRealTimers()
})

describe('fromServer', () => {
  it.each([
    ['mail_received', { source: 'mail', kind: 'info', title: 'S1', path: '/server/mail?box=zemlor&s=' }],
    ['reminder', { source: 'reminder', kind: 'warning', title: 'Hatırlatıcı', path: '/storage/notes' }],
    ['friend_request', { source: 'friend', kind: 'info', title: 'Arkadaşlık isteği', path: undefined }],
    ['sync_conflict', { source: 'sync', kind: 'warning', title: 'Senkron çakışması', path: '/storage/sync?tab=conflicts' }],
    ['dropbox_received', { source: 'dropbox', kind: 'success', title: 'Yükleme kutusuna dosya geldi', path: '/sharing/files?tab=dropbox' }],
    ['abuse_report', { source: 'abuse', kind: 'warning', title: 'Yeni şikâyet', path: undefined }],
    ['usage_report', { source: 'usage', kind: 'info', title: 'Aylık kullanım özeti', path: '/profile?tab=usage' }],
    ['device_agent_job', { source: 'agent', kind: 'info', title: 'Asistan cihaz işi', path: '/profile?tab=agent' }],
    ['warning', { source: 'system', kind: 'warning', title: 'Bildirim', path: undefined }],
    ['something_new', { source: 'system', kind: 'info', title: 'Bildirim', path: undefined }],
    ['constructor', { source: 'system', kind: 'info', title: 'Bildirim', path: undefined }],
  ])('type %s', (type, want) => {
    // The table's title is a fallback: only the mail type keeps the server's title here.
    const title = type === 'mail_received' ? 'S1' : ''
    const n = fromServer(record(1, { type, title }))
    expect({ source: n.source, kind: n.kind, title: n.title, path: n.path }).toEqual(want)
    expect(n).toMatchObject({ id: 's1', serverId: 1, type, read: false })
  })

  it.each([
    ['', 'İtiraz için: destek@zemlor.test'],
    ['İçeriğin kaldırıldı.', 'İçeriğin kaldırıldı. İtiraz için: destek@zemlor.test'],
    ['Yaz: destek@zemlor.test', 'Yaz: destek@zemlor.test'],
  ])('a takedown message %j names the support address once', (message, want) => {
    expect(fromServer(record(2, { type: 'abuse_takedown', message })).message).toBe(want)
  })

  it('leads a new-mail notification to the remembered message', () => {
    rememberMail('Ayşe', 'Fatura & özet', 'm-42')
    const n = fromServer(record(3, { type: 'mail_received', title: 'Ayşe', message: 'Fatura & özet' }))
    expect(n.path).toBe('/server/mail?box=zemlor&msg=m-42&s=Fatura%20%26%20%C3%B6zet')
  })

  it.each([
    [{ createdAt: '2025-03-01T00:00:00Z', timestamp: '2025-02-01T00:00:00Z' }, Date.parse('2025-03-01T00:00:00Z')],
    [{ createdAt: null, timestamp: '2025-02-01T00:00:00Z' }, Date.parse('2025-02-01T00:00:00Z')],
    [{ createdAt: 'dün', timestamp: '2025-02-01T00:00:00Z' }, NOW],
    [{ createdAt: null, timestamp: null }, NOW],
  ])('takes the time from %j', (times, at) => {
    expect(fromServer(record(4, times)).at).toBe(at)
  })

  it('is read when readAt is set', () => {
    expect(fromServer(record(5, { readAt: '2025-03-01T00:00:00Z' })).read).toBe(true)
  })
})

describe('paging', () => {
  it('fetch keeps the local notices, sorts, counts and keeps the cursor; hydrate fetches once', async () => {
    const store = useNotificationsStore()
    const get = vi.spyOn(apiClient, 'get').mockResolvedValue(
      ok({ items: [record(1), record(3, { readAt: 'x' })], unreadCount: 7, nextBefore: '3' }),
    )
    store.add(local({ id: 'mine', at: NOW - 2000 }))
    await store.hydrate()
    await store.hydrate()
    expect(get).toHaveBeenCalledTimes(1)
    expect(get).toHaveBeenCalledWith('/notifications?limit=50')
    expect(store.items.map((n) => n.id)).toEqual(['s1', 'mine', 's3'])
    expect(store.serverUnread).toBe(7)
    expect(store.unread).toBe(8)
    expect(store.nextBefore).toBe('3')

    get.mockResolvedValue(ok({ items: [record(2)] }))
    await store.fetch()
    expect(store.items.map((n) => n.id)).toEqual(['mine', 's2'])
    expect(store.serverUnread).toBe(0)
    expect(store.nextBefore).toBeNull()
  })

  it('a notification pushed while the list loads stays listed and counted, once, whether the page holds it or not', async () => {
    const cases = [
      { name: 'the page was read before the notification was stored', page: [record(1)], count: 1, unread: 2 },
      { name: 'the page was read after it was stored', page: [record(1), record(7, { createdAt: new Date(NOW).toISOString() })], count: 2, unread: 2 },
    ]
    for (const c of cases) {
      setActivePinia(createPinia())
      const store = useNotificationsStore()
      let answer: (r: ApiResult<unknown>) => void = () => {}
      vi.spyOn(apiClient, 'get').mockImplementation(() => new Promise((resolve) => (answer = resolve as typeof answer)))
      const loading = store.fetch()
      store.addServer(record(7, { createdAt: new Date(NOW).toISOString() }), { os: false })
      answer(ok({ items: c.page, unreadCount: c.count, nextBefore: null }))
      await loading
      expect(store.items.map((n) => n.id), c.name).toEqual(['s7', 's1'])
      expect(store.unread, c.name).toBe(c.unread)
    }
  })

  it('a failed page leaves the list as it was and clears loading', async () => {
    const store = useNotificationsStore()
    vi.spyOn(apiClient, 'get').mockResolvedValueOnce(ok({ items: [record(1)], unreadCount: 1, nextBefore: 'c' }))
    await store.fetch()
    vi.spyOn(apiClient, 'get').mockResolvedValue({ ok: false, status: 0, error: 'İstek başarısız' })
    await store.fetch()
    await store.loadMore()
    expect(store.items.map((n) => n.id)).toEqual(['s1'])
    expect(store.nextBefore).toBe('c')
    expect(store.loading).toBe(false)
  })

  it('loadMore adds only notices not yet listed, sends the cursor back, and stops at the end', async () => {
    const store = useNotificationsStore()
    const get = vi.spyOn(apiClient, 'get')
    get.mockResolvedValueOnce(ok({ items: [record(1), record(2)], unreadCount: 2, nextBefore: 'a b' }))
    await store.fetch()
    get.mockResolvedValueOnce(ok({ items: [record(2), record(5)], unreadCount: 9, nextBefore: null }))
    await store.loadMore()
    expect(get).toHaveBeenLastCalledWith('/notifications?limit=50&before=a%20b')
    expect(store.items.map((n) => n.id)).toEqual(['s1', 's2', 's5'])
    expect(store.serverUnread).toBe(2)
    await store.loadMore()
    expect(get).toHaveBeenCalledTimes(2)
  })

  it('loadMore does nothing while a page request runs', async () => {
    const store = useNotificationsStore()
    let answer!: (r: ApiResult) => void
    const get = vi.spyOn(apiClient, 'get').mockResolvedValueOnce(ok({ items: [], nextBefore: 'c' }))
    await store.fetch()
    get.mockImplementation(() => new Promise((resolve) => (answer = resolve)))
    const first = store.loadMore()
    void store.loadMore()
    expect(get).toHaveBeenCalledTimes(2)
    answer(ok({ items: [], nextBefore: null }))
    await first
  })

  it('refreshCount takes the unread count', async () => {
    const store = useNotificationsStore()
    vi.spyOn(apiClient, 'get').mockResolvedValue(ok({ unreadCount: 4 }))
    await store.refreshCount()
    expect(store.serverUnread).toBe(4)
  })
})

describe('adding', () => {
  it('a server notification pushed twice is listed and counted once but toasted twice', () => {
    const store = useNotificationsStore()
    store.addServer(record(9))
    store.addServer(record(9))
    expect(store.items).toHaveLength(1)
    expect(store.serverUnread).toBe(1)
    expect(store.toasts.map((t) => t.notice.id)).toEqual(['s9', 's9'])
    expect(sendDesktopNotice).toHaveBeenCalledTimes(2)
    store.addServer(record(10), { os: false })
    expect(sendDesktopNotice).toHaveBeenCalledTimes(2)
  })

  it('a read server notification does not raise the count', () => {
    const store = useNotificationsStore()
    store.addServer(record(9, { readAt: '2025-03-01T00:00:00Z' }))
    expect(store.serverUnread).toBe(0)
  })

  it('add stamps the notice, replaces one with the same id and sends a desktop notice', () => {
    const store = useNotificationsStore()
    const first = store.add(local({ id: 'x', title: 'eski' }))
    expect(first).toMatchObject({ id: 'x', at: NOW, read: false })
    store.add(local({ id: 'x', title: 'yeni', path: '/storage' }))
    expect(store.items).toHaveLength(1)
    expect(store.items[0]).toMatchObject({ title: 'yeni', path: '/storage' })
    expect(store.unread).toBe(1)
    expect(sendDesktopNotice).toHaveBeenLastCalledWith('yeni', 'm')
    const generated = store.add(local())
    expect(generated.id).toMatch(/^l\d+-\d+$/)
  })

  it('the 301st local notice drops the oldest notice of the list, whatever its kind', () => {
    const store = useNotificationsStore()
    store.addServer(record(1, { createdAt: new Date(NOW - 10_000_000).toISOString() }))
    for (let i = 0; i < MAX_NOTICES; i++) store.add(local({ kind: i % 2 ? 'error' : 'info', at: NOW - i }))
    expect(store.items).toHaveLength(MAX_NOTICES)
    expect(store.items.some((n) => n.id === 's1')).toBe(false)
  })

  it('shows the three newest toasts and removes each after 5 s', () => {
    const store = useNotificationsStore()
    for (const title of ['a', 'b', 'c', 'd']) store.add(local({ title }))
    expect(store.toasts.map((t) => t.notice.title)).toEqual(['d', 'c', 'b'])
    vi.advanceTimersByTime(4999)
    expect(store.toasts).toHaveLength(3)
    vi.advanceTimersByTime(1)
    expect(store.toasts).toHaveLength(0)
    const late = store.add(local({ title: 'e' }))
    store.dismissToast(store.toasts[0]!.key)
    expect(store.toasts).toHaveLength(0)
    expect(store.items.find((n) => n.id === late.id)?.read).toBe(false)
  })
})

describe('expect', () => {
  it.each([
    ['no server notification', null, true],
    ['a server notification 2 s later', 2000, false],
    ['one of another type', 'other', true],
    ['one 0.4 s before the call', -400, false],
    ['one 0.6 s before the call', -600, true],
  ])('with %s the local notice shows: %s', (_, when, shows) => {
    const store = useNotificationsStore()
    if (typeof when === 'number' && when < 0) {
      vi.setSystemTime(NOW + when)
      store.addServer(record(1, { type: 'friend_request' }))
      vi.setSystemTime(NOW)
    }
    store.expect('friend_request', local({ id: 'expected' }))
    if (when === 2000) {
      vi.advanceTimersByTime(2000)
      store.addServer(record(2, { type: 'friend_request' }))
    }
    if (when === 'other') store.addServer(record(3, { type: 'file_share' }))
    vi.advanceTimersByTime(2999 - (when === 2000 ? 2000 : 0))
    expect(store.items.some((n) => n.id === 'expected')).toBe(false)
    vi.advanceTimersByTime(1)
    expect(store.items.some((n) => n.id === 'expected')).toBe(shows)
  })
})

describe('reset', () => {
  it("drops the expected notices still waiting, so none of the last user's shows after a sign-out", () => {
    const store = useNotificationsStore()
    store.expect('reminder', local({ id: 'late' }))
    store.reset()
    vi.advanceTimersByTime(3000)
    expect(store.items).toEqual([])
  })
})

describe('reading and removing', () => {
  it('markRead lowers the server count once and tells the service', async () => {
    const store = useNotificationsStore()
    const post = vi.spyOn(apiClient, 'post').mockResolvedValue({ ok: true, status: 204 })
    store.addServer(record(7))
    store.add(local({ id: 'mine' }))
    expect(store.unread).toBe(2)
    store.markRead('s7')
    store.markRead('s7')
    store.markRead('mine')
    store.markRead('missing')
    expect(store.serverUnread).toBe(0)
    expect(store.unread).toBe(0)
    expect(post.mock.calls).toEqual([['/notifications/7/read', {}]])
  })

  it('remove of an unread server notice lowers the badge by one; of a read one it does not', () => {
    const store = useNotificationsStore()
    const del = vi.spyOn(apiClient, 'del').mockResolvedValue({ ok: true, status: 204 })
    vi.spyOn(apiClient, 'post').mockResolvedValue({ ok: true, status: 204 })
    store.addServer(record(1))
    store.addServer(record(2))
    store.markRead('s2')
    store.remove('s1')
    expect(store.serverUnread).toBe(0)
    store.serverUnread = 3
    store.remove('s2')
    expect(store.serverUnread).toBe(3)
    store.add(local({ id: 'mine' }))
    store.remove('mine')
    expect(store.items).toHaveLength(0)
    expect(del.mock.calls).toEqual([['/notifications/1'], ['/notifications/2']])
  })

  it('markAllRead, clear and reset', async () => {
    const store = useNotificationsStore()
    const post = vi.spyOn(apiClient, 'post').mockResolvedValue({ ok: false, status: 500, error: 'x' })
    const del = vi.spyOn(apiClient, 'del').mockResolvedValue({ ok: false, status: 500, error: 'x' })
    const get = vi.spyOn(apiClient, 'get').mockResolvedValue(ok({ items: [record(1)], unreadCount: 5, nextBefore: 'c' }))
    await store.fetch()
    store.add(local())
    store.markAllRead()
    // A failed request does not roll the local change back.
    expect(store.unread).toBe(0)
    expect(store.items.every((n) => n.read)).toBe(true)
    expect(post).toHaveBeenCalledWith('/notifications/read-all', {})
    store.clear()
    expect(del).toHaveBeenCalledWith('/notifications')
    expect([store.items.length, store.serverUnread, store.nextBefore]).toEqual([0, 0, null])

    await store.fetch()
    store.reset()
    expect([store.items.length, store.serverUnread, store.nextBefore]).toEqual([0, 0, null])
    // After a reset the first page counts as not loaded.
    await store.hydrate()
    expect(get).toHaveBeenCalledTimes(3)
    expect(del).toHaveBeenCalledTimes(1)
  })
})
