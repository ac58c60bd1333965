// The hub reactions of the frame's own areas: the notices of pushed events, the notification centre, the
// module list and the update check. The other areas add theirs through the registry (the sync pulls
// beside "SyncConflict", the friends store beside "ReceiveFriendRequest", and so on).
import { useModulesStore } from '../nav/modulesStore'
import { mailPath, rememberMail } from '../notifications/mailMemory'
import { useNotificationsStore } from '../notifications/notificationsStore'
import { kindOfType } from '../notifications/typeTable'
import type { LocalNotice, NoticeKind } from '../notifications/types'
import { checkForUpdate } from '../update/state'
import { emitWindowEvent } from '../util/events'
import { registerHubMethod, registerLifecycle } from './registry'
import { parseTime } from '../util/format'

type Payload = Record<string, unknown>

function payloadOf(args: unknown[]): Payload {
  const first = args[0]
  return first !== null && typeof first === 'object' && !Array.isArray(first) ? (first as Payload) : {}
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : ''
}

/** The payload's timestamp when it parses, else now. */
export function timeOfPayload(p: Payload): number {
  return parseTime(text(p.timestamp)) ?? Date.now()
}

function on(name: string, reaction: (p: Payload, args: unknown[]) => void): void {
  registerHubMethod(name, (...args) => reaction(payloadOf(args), args))
}

const notices = () => useNotificationsStore()
const notice = (local: LocalNotice) => notices().add(local)
const expected = (type: string, local: LocalNotice) => notices().expect(type, local)

function assistantTaskNotice(p: Payload): LocalNotice {
  const status = text(p.status)
  const pending = Number(p.pendingCount) || 0
  const kind: NoticeKind = status === 'error' ? 'error' : pending ? 'warning' : 'success'
  const summary = text(p.summary) || (status === 'error' ? 'Hata ile bitti' : 'Tamamlandı')
  let message = Array.from(summary).slice(0, 160).join('')
  if (pending) message += ` · ${pending} işlem onayını bekliyor`
  const title = text(p.title) || `#${String(p.taskId ?? '')}`
  return { kind, title: `Görev: ${title}`, message, source: 'assistant_task', path: '/assistant?tab=tasks' }
}

const NOTIFICATION_EVENTS: Readonly<Record<string, string>> = {
  dropbox_received: 'dropbox:received',
  assistant_task: 'assistant:tasks-changed',
  mail_received: 'mail:received-notification',
}

let registered = false

/** Registers the frame's hub and lifecycle reactions, once per page. */
export function registerCoreReactions(): void {
  if (registered) return
  registered = true

  registerLifecycle({ onSignOut: () => notices().reset() })

  on('SyncConflict', (p) =>
    expected('sync_conflict', {
      kind: 'warning',
      title: 'Senkron çakışması',
      message: `${text(p.path) || 'Bir dosya'} iki cihazda aynı anda değişti. Senkronizasyon → Çakışmalar`,
      source: 'sync',
      path: '/storage/sync',
    }),
  )
  on('SyncDeviceAdded', (p) =>
    notice({
      kind: 'info',
      title: 'Yeni cihaz',
      message: `${text(p.name) || 'Bir cihaz'} senkrona eklendi. Aynalamak için Senkronizasyon'a bak.`,
      source: 'sync',
      path: '/storage/sync',
    }),
  )
  on('SyncShareAdded', (p) =>
    expected('sync_share_added', {
      kind: 'info',
      title: 'Senkron paylaşımı',
      message: `${text(p.ownerUsername) || 'Bir arkadaşın'} seninle senkron paylaştı: ${text(p.path)}`,
      source: 'sync',
      path: '/storage/sync',
    }),
  )
  on('AssistantTaskRun', (p) => {
    expected('assistant_task', assistantTaskNotice(p))
    emitWindowEvent('assistant:tasks-changed', p)
  })
  on('AppUpdateAvailable', () => void checkForUpdate())
  registerHubMethod('ModulesChanged', (list) => useModulesStore().applyPushed(list))
  on('ReceiveNotification', (p) => {
    const type = text(p.type)
    if (p.id !== undefined && p.id !== null && p.id !== '') {
      notices().addServer({
        id: p.id as number | string,
        type,
        title: text(p.title),
        message: text(p.message),
        timestamp: text(p.timestamp),
      })
    } else {
      notice({
        kind: kindOfType(type),
        title: text(p.title) || 'Bildirim',
        message: text(p.message),
        source: 'system',
        at: timeOfPayload(p),
      })
    }
    const event = Object.hasOwn(NOTIFICATION_EVENTS, type) ? NOTIFICATION_EVENTS[type] : undefined
    if (event) emitWindowEvent(event, p)
  })
  on('MailReceived', (p) => {
    if (p.spam) return
    const title = text(p.fromName) || text(p.from) || 'Yeni mail'
    const subject = text(p.subject)
    const messageId = p.messageId === undefined || p.messageId === null ? '' : String(p.messageId)
    if (messageId) {
      rememberMail(title, subject, messageId)
      notices().pointMailAt(title, subject, messageId)
    }
    emitWindowEvent('mail:received', p)
    expected('mail_received', {
      kind: 'info',
      title,
      message: subject || '(konu yok)',
      source: 'mail',
      path: mailPath(subject, messageId || undefined),
    })
  })
  on('ReceiveToast', (p) =>
    notice({
      kind: kindOfType(text(p.type)),
      title: 'Bildirim',
      message: text(p.message),
      source: 'system',
      at: timeOfPayload(p),
    }),
  )
  on('ReceiveReminder', (p) =>
    expected('reminder', {
      kind: 'warning',
      title: text(p.noteTitle) ? `Hatırlatıcı: ${text(p.noteTitle)}` : 'Hatırlatıcı',
      message: text(p.message),
      source: 'reminder',
      path: '/storage/notes',
      at: timeOfPayload(p),
    }),
  )
  on('ReceiveServiceReminder', (p) =>
    notice({
      kind: 'warning',
      title: `Servis hatırlatıcı (${text(p.serviceType) || 'servis'})`,
      message: text(p.message),
      source: 'reminder',
      at: timeOfPayload(p),
    }),
  )
  on('ReceiveFileShare', (p) =>
    expected('file_share', {
      kind: 'info',
      title: 'Yeni paylaşım',
      message: `${text(p.ownerUsername)} sizinle bir ${p.itemType === 'file' ? 'dosya' : 'klasör'} paylaştı: ${text(p.itemName)}`,
      source: 'share',
      path: '/storage/shared',
      at: timeOfPayload(p),
    }),
  )
  on('ReceiveSharedFolderUpdate', (p) =>
    notice({
      kind: 'info',
      title: 'Paylaşılan klasör',
      message: `${text(p.actionByUsername)} bir dosya ${p.action === 'add' ? 'ekledi' : 'sildi'}: ${text(p.fileName)}`,
      source: 'share',
      path: '/storage/shared',
    }),
  )
  on('ReceiveFriendRequest', (p) =>
    expected('friend_request', {
      kind: 'info',
      title: 'Arkadaşlık isteği',
      message: `${text(p.senderUsername)} size arkadaşlık isteği gönderdi`,
      source: 'friend',
      at: timeOfPayload(p),
    }),
  )
  on('FriendRequestAccepted', (p) =>
    expected('friend_accepted', {
      kind: 'success',
      title: 'Arkadaşlık',
      message: `${text(p.friendUsername)} isteğinizi kabul etti`,
      source: 'friend',
      at: timeOfPayload(p),
    }),
  )
  on('UserUpdated', (p) => {
    const badge = text(p.badge)
    if (badge) notice({ kind: 'success', title: 'Profil', message: `Rozetiniz güncellendi: ${badge}`, source: 'system' })
  })
}

export function resetCoreReactionsForTests(): void {
  registered = false
}
