import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { applySettings, ready, resetConfigForTests } from '../api/config'
import { useModulesStore } from '../nav/modulesStore'
import { resetMailMemoryForTests } from '../notifications/mailMemory'
import { useNotificationsStore } from '../notifications/notificationsStore'
import type { Notice } from '../notifications/types'
import { fakeHubFactory, type FakeHubLink } from '../testing/fakeHub'
import { onWindowEvent } from '../util/events'
import { connectNotificationsHub, resetHubForTests, setHubLinkFactory } from './connection'
import { registerCoreReactions, resetCoreReactionsForTests } from './reactions'
import { resetRegistryForTests, runSignOut } from './registry'

vi.mock('../notifications/desktopNotice', () => ({ sendDesktopNotice: vi.fn(() => Promise.resolve()) }))
vi.mock('../update/state', () => ({ checkForUpdate: vi.fn(() => Promise.resolve()) }))
const { checkForUpdate } = await import('../update/state')

const NOW = Date.parse('2025-03-10T12:00:00Z')
const STAMP = '2025-03-09T08:30:00Z'
let link: FakeHubLink

beforeEach(async () => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] })
  vi.setSystemTime(NOW)
  setActivePinia(createPinia())
  resetConfigForTests()
  await ready()
  applySettings({ apiOrigin: 'https://api.zemlor.test' })
  resetRegistryForTests()
  resetCoreReactionsForTests()
  resetHubForTests()
  resetMailMemoryForTests()
  vi.mocked(checkForUpdate).mockClear()
  const hub = fakeHubFactory()
  setHubLinkFactory(hub.factory)
  registerCoreReactions()
  await connectNotificationsHub(null)
  link = hub.latest()
})

afterEach(() => {
  resetHubForTests()
  vi.useRealTimers()
})

const shown = (): Partial<Notice>[] =>
  useNotificationsStore().items.map(({ kind, title, message, source, path, at }) => {
    const n: Partial<Notice> = { kind, title, message, source, at }
    if (path !== undefined) n.path = path
    return n
  })

interface Row {
  method: string
  payload: Record<string, unknown>
  /** The server type an expected notice waits for; absent for an immediate notice. */
  expects?: string
  notice: Partial<Notice> | null
}

const rows: Row[] = [
  {
    method: 'SyncConflict',
    payload: { path: 'Belgeler/a.txt' },
    expects: 'sync_conflict',
    notice: { kind: 'warning', title: 'Senkron çakışması', message: 'Belgeler/a.txt iki cihazda aynı anda değişti. Senkronizasyon → Çakışmalar', source: 'sync', path: '/storage/sync', at: NOW },
  },
  {
    method: 'SyncConflict',
    payload: {},
    expects: 'sync_conflict',
    notice: { kind: 'warning', title: 'Senkron çakışması', message: 'Bir dosya iki cihazda aynı anda değişti. Senkronizasyon → Çakışmalar', source: 'sync', path: '/storage/sync', at: NOW },
  },
  {
    method: 'SyncDeviceAdded',
    payload: {},
    notice: { kind: 'info', title: 'Yeni cihaz', message: "Bir cihaz senkrona eklendi. Aynalamak için Senkronizasyon'a bak.", source: 'sync', path: '/storage/sync', at: NOW },
  },
  {
    method: 'SyncShareAdded',
    payload: { ownerUsername: 'ali', path: 'Proje' },
    expects: 'sync_share_added',
    notice: { kind: 'info', title: 'Senkron paylaşımı', message: 'ali seninle senkron paylaştı: Proje', source: 'sync', path: '/storage/sync', at: NOW },
  },
  {
    method: 'SyncShareAdded',
    payload: {},
    expects: 'sync_share_added',
    notice: { kind: 'info', title: 'Senkron paylaşımı', message: 'Bir arkadaşın seninle senkron paylaştı: ', source: 'sync', path: '/storage/sync', at: NOW },
  },
  {
    method: 'AssistantTaskRun',
    payload: { taskId: 12, status: 'error' },
    expects: 'assistant_task',
    notice: { kind: 'error', title: 'Görev: #12', message: 'Hata ile bitti', source: 'assistant_task', path: '/assistant?tab=tasks', at: NOW },
  },
  {
    method: 'AssistantTaskRun',
    payload: { taskId: 12, title: 'Yedek', status: 'done', summary: 'x'.repeat(170), pendingCount: 2 },
    expects: 'assistant_task',
    notice: { kind: 'warning', title: 'Görev: Yedek', message: 'x'.repeat(160) + ' · 2 işlem onayını bekliyor', source: 'assistant_task', path: '/assistant?tab=tasks', at: NOW },
  },
  {
    method: 'AssistantTaskRun',
    payload: { taskId: 3, title: 'Yedek', status: 'done', pendingCount: 0 },
    expects: 'assistant_task',
    notice: { kind: 'success', title: 'Görev: Yedek', message: 'Tamamlandı', source: 'assistant_task', path: '/assistant?tab=tasks', at: NOW },
  },
  {
    method: 'ReceiveNotification',
    payload: { type: 'warning', message: 'Disk dolu', timestamp: STAMP },
    notice: { kind: 'warning', title: 'Bildirim', message: 'Disk dolu', source: 'system', at: Date.parse(STAMP) },
  },
  {
    method: 'ReceiveToast',
    payload: { type: 'success', message: 'Kaydedildi', timestamp: 'geçersiz' },
    notice: { kind: 'success', title: 'Bildirim', message: 'Kaydedildi', source: 'system', at: NOW },
  },
  {
    method: 'ReceiveReminder',
    payload: { noteTitle: 'Alışveriş', message: 'Süt', timestamp: STAMP },
    expects: 'reminder',
    notice: { kind: 'warning', title: 'Hatırlatıcı: Alışveriş', message: 'Süt', source: 'reminder', path: '/storage/notes', at: Date.parse(STAMP) },
  },
  {
    method: 'ReceiveReminder',
    payload: { message: 'Süt' },
    expects: 'reminder',
    notice: { kind: 'warning', title: 'Hatırlatıcı', message: 'Süt', source: 'reminder', path: '/storage/notes', at: NOW },
  },
  {
    method: 'ReceiveServiceReminder',
    payload: { serviceType: 'VPS', message: 'Ödeme', timestamp: STAMP },
    notice: { kind: 'warning', title: 'Servis hatırlatıcı (VPS)', message: 'Ödeme', source: 'reminder', at: Date.parse(STAMP) },
  },
  {
    method: 'ReceiveServiceReminder',
    payload: { message: 'Ödeme' },
    notice: { kind: 'warning', title: 'Servis hatırlatıcı (servis)', message: 'Ödeme', source: 'reminder', at: NOW },
  },
  {
    method: 'ReceiveFileShare',
    payload: { itemType: 'file', itemName: 'rapor.pdf', ownerUsername: 'ayse', timestamp: STAMP },
    expects: 'file_share',
    notice: { kind: 'info', title: 'Yeni paylaşım', message: 'ayse sizinle bir dosya paylaştı: rapor.pdf', source: 'share', path: '/storage/shared', at: Date.parse(STAMP) },
  },
  {
    method: 'ReceiveFileShare',
    payload: { itemType: 'folder', itemName: 'Fotoğraflar', ownerUsername: 'ayse' },
    expects: 'file_share',
    notice: { kind: 'info', title: 'Yeni paylaşım', message: 'ayse sizinle bir klasör paylaştı: Fotoğraflar', source: 'share', path: '/storage/shared', at: NOW },
  },
  {
    method: 'ReceiveSharedFolderUpdate',
    payload: { actionByUsername: 'can', action: 'add', fileName: 'a.png' },
    notice: { kind: 'info', title: 'Paylaşılan klasör', message: 'can bir dosya ekledi: a.png', source: 'share', path: '/storage/shared', at: NOW },
  },
  {
    method: 'ReceiveSharedFolderUpdate',
    payload: { actionByUsername: 'can', action: 'delete', fileName: 'a.png' },
    notice: { kind: 'info', title: 'Paylaşılan klasör', message: 'can bir dosya sildi: a.png', source: 'share', path: '/storage/shared', at: NOW },
  },
  {
    method: 'ReceiveFriendRequest',
    payload: { requestId: 1, senderId: 2, senderUsername: 'deniz', timestamp: STAMP },
    expects: 'friend_request',
    notice: { kind: 'info', title: 'Arkadaşlık isteği', message: 'deniz size arkadaşlık isteği gönderdi', source: 'friend', at: Date.parse(STAMP) },
  },
  {
    method: 'FriendRequestAccepted',
    payload: { friendUsername: 'deniz' },
    expects: 'friend_accepted',
    notice: { kind: 'success', title: 'Arkadaşlık', message: 'deniz isteğinizi kabul etti', source: 'friend', at: NOW },
  },
  {
    method: 'UserUpdated',
    payload: { badge: 'gold' },
    notice: { kind: 'success', title: 'Profil', message: 'Rozetiniz güncellendi: gold', source: 'system', at: NOW },
  },
  { method: 'UserUpdated', payload: {}, notice: null },
  { method: 'MailReceived', payload: { spam: true, from: 'x@y.z', subject: 'Kazandınız' }, notice: null },
  {
    method: 'MailReceived',
    payload: { from: 'x@y.z', subject: 'Fatura', messageId: 'm1' },
    expects: 'mail_received',
    notice: { kind: 'info', title: 'x@y.z', message: 'Fatura', source: 'mail', path: '/server/mail?box=zemlor&msg=m1&s=Fatura', at: NOW },
  },
  {
    method: 'MailReceived',
    payload: { fromName: 'Ayşe', from: 'a@y.z' },
    expects: 'mail_received',
    notice: { kind: 'info', title: 'Ayşe', message: '(konu yok)', source: 'mail', path: '/server/mail?box=zemlor&s=', at: NOW },
  },
  {
    method: 'MailReceived',
    payload: {},
    expects: 'mail_received',
    notice: { kind: 'info', title: 'Yeni mail', message: '(konu yok)', source: 'mail', path: '/server/mail?box=zemlor&s=', at: NOW },
  },
]

describe('the notices of pushed events', () => {
  it.each(rows.map((r) => [`${r.method} ${JSON.stringify(r.payload).slice(0, 60)}`, r] as const))('%s', (_, row) => {
    link.push(row.method, row.payload)
    if (row.expects) {
      expect(shown()).toEqual([])
      vi.advanceTimersByTime(3000)
    }
    expect(shown()).toEqual(row.notice ? [row.notice] : [])
  })

  it('an expected notice gives way to the server notification of its type', () => {
    link.push('ReceiveFileShare', { itemType: 'file', itemName: 'a', ownerUsername: 'b' })
    vi.advanceTimersByTime(1500)
    link.push('ReceiveNotification', { id: 77, type: 'file_share', title: 'Yeni paylaşım', message: 'b paylaştı' })
    vi.advanceTimersByTime(1500)
    expect(shown().map((n) => n.message)).toEqual(['b paylaştı'])
  })
})

describe('ReceiveNotification', () => {
  it('with an id goes to the server list and counts; without one it never counts', () => {
    const store = useNotificationsStore()
    link.push('ReceiveNotification', { id: 5, type: 'usage_report', title: '', message: 'Mart', timestamp: STAMP })
    link.push('ReceiveNotification', { type: 'usage_report', message: 'yerel' })
    expect(store.items.map((n) => [n.id.startsWith('s5'), n.title])).toEqual([
      [false, 'Bildirim'],
      [true, 'Aylık kullanım özeti'],
    ])
    expect(store.serverUnread).toBe(1)
    expect(store.items[1]).toMatchObject({ serverId: 5, path: '/profile?tab=usage', at: Date.parse(STAMP) })
  })

  it.each([
    ['dropbox_received', 'dropbox:received'],
    ['assistant_task', 'assistant:tasks-changed'],
    ['mail_received', 'mail:received-notification'],
  ])('type %s raises %s with the payload', (type, event) => {
    const seen: unknown[] = []
    const stop = onWindowEvent(event, (d) => seen.push(d))
    const payload = { id: 9, type, title: 't', message: 'm' }
    link.push('ReceiveNotification', payload)
    stop()
    expect(seen).toEqual([payload])
  })
})

describe('the other reactions', () => {
  it('AssistantTaskRun raises assistant:tasks-changed at once', () => {
    const seen: unknown[] = []
    const stop = onWindowEvent('assistant:tasks-changed', (d) => seen.push(d))
    link.push('AssistantTaskRun', { taskId: 1, status: 'done' })
    stop()
    expect(seen).toEqual([{ taskId: 1, status: 'done' }])
  })

  it('MailReceived raises mail:received and points present new-mail notices at the message', () => {
    const store = useNotificationsStore()
    store.addServer({ id: 1, type: 'mail_received', title: 'Ayşe', message: 'Fatura', createdAt: '2025-03-10T11:00:00Z' })
    store.addServer({ id: 2, type: 'mail_received', title: 'Ayşe', message: 'Başka', createdAt: '2025-03-10T10:00:00Z' })
    const seen: unknown[] = []
    const stop = onWindowEvent('mail:received', (d) => seen.push(d))
    link.push('MailReceived', { fromName: 'Ayşe', subject: 'Fatura', messageId: 'id/7' })
    link.push('MailReceived', { fromName: 'Spam', spam: true })
    stop()
    expect(seen).toEqual([{ fromName: 'Ayşe', subject: 'Fatura', messageId: 'id/7' }])
    expect(store.items.map((n) => n.path)).toEqual([
      '/server/mail?box=zemlor&msg=id%2F7&s=Fatura',
      '/server/mail?box=zemlor&s=Ba%C5%9Fka',
    ])
    // A server notification of the same mail arriving later also leads to the message.
    link.push('ReceiveNotification', { id: 3, type: 'mail_received', title: 'Ayşe', message: 'Fatura' })
    expect(store.items.find((n) => n.id === 's3')?.path).toBe('/server/mail?box=zemlor&msg=id%2F7&s=Fatura')
  })

  it('ModulesChanged hands the pushed list to the modules store', () => {
    const modules = useModulesStore()
    const applied = vi.spyOn(modules, 'applyPushed').mockImplementation(() => {})
    const list = { disabled: ['voice'], message: null }
    link.push('ModulesChanged', list)
    expect(applied).toHaveBeenCalledWith(list)
  })

  it('AppUpdateAvailable runs an update check', () => {
    link.push('AppUpdateAvailable')
    expect(checkForUpdate).toHaveBeenCalledTimes(1)
  })

  it('signing out empties the notification centre', () => {
    const store = useNotificationsStore()
    store.add({ kind: 'info', title: 't', message: 'm', source: 'system' })
    runSignOut()
    expect(store.items).toEqual([])
  })
})
