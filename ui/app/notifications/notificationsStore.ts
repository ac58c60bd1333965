// The notification centre: server notifications paged from the service and local notices in one list,
// newest first, with the unread counts, the toasts on screen and the desktop notice for each new one.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { apiClient, SUPPORT_EMAIL } from '../api/client'
import { sendDesktopNotice } from './desktopNotice'
import { mailMessageId, mailPath } from './mailMemory'
import { NOTIFICATION_TYPES, kindOfType } from './typeTable'
import type { LocalNotice, Notice, NotificationPage, ServerNotification, Toast } from './types'
import { parseTime } from '../util/format'
import { useLoadFailure } from '../util/loadFailure'

export const PAGE_LIMIT = 50
export const MAX_NOTICES = 300
export const MAX_TOASTS = 3
export const TOAST_MS = 5000
/** How long `expect` waits for the server's own notification before showing the local one. */
export const EXPECT_MS = 3000
/** A server notification this long before `expect` was called still counts as the expected one. */
export const EXPECT_LEAD_MS = 500
export const DEFAULT_TITLE = 'Bildirim'

let localCounter = 0
let toastCounter = 0

function timeOf(...candidates: (string | null | undefined)[]): number {
  for (const text of candidates) {
    if (!text) continue
    // An unparsable time counts as now, not as the next candidate.
    return parseTime(text) ?? Date.now()
  }
  return Date.now()
}

function takedownMessage(message: string): string {
  if (!SUPPORT_EMAIL || message.includes(SUPPORT_EMAIL)) return message
  return `${message ? message + ' ' : ''}İtiraz için: ${SUPPORT_EMAIL}`
}

/** A server record as a notice of the list. */
export function fromServer(record: ServerNotification): Notice {
  const type = record.type ?? ''
  const entry = Object.hasOwn(NOTIFICATION_TYPES, type) ? NOTIFICATION_TYPES[type] : undefined
  const title = record.title || entry?.title || DEFAULT_TITLE
  let message = record.message ?? ''
  if (type === 'abuse_takedown') message = takedownMessage(message)
  let path = entry?.path
  if (type === 'mail_received') path = mailPath(message, mailMessageId(title, message))
  const notice: Notice = {
    id: `s${record.id}`,
    serverId: record.id,
    kind: entry?.kind ?? kindOfType(type),
    title,
    message,
    source: entry?.source ?? 'system',
    at: timeOf(record.createdAt, record.timestamp),
    read: Boolean(record.readAt),
  }
  if (type) notice.type = type
  if (path !== undefined) notice.path = path
  return notice
}

function newestFirst(list: Notice[]): Notice[] {
  return [...list].sort((a, b) => b.at - a.at)
}

const isServer = (n: Notice) => n.serverId !== undefined

export interface AddServerOptions {
  /** False: no desktop notice for this one. */
  os?: boolean
}

export const useNotificationsStore = defineStore('notifications', () => {
  const items = ref<Notice[]>([])
  const serverUnread = ref(0)
  const nextBefore = ref<string | null>(null)
  const loading = ref(false)
  // A list that did not come is said (with a retry) rather than shown as "Henüz bildirim yok.".
  const loadFailure = useLoadFailure(() => fetch())
  const toasts = ref<Toast[]>([])
  let loaded = false
  // Which push brought each server notification, counted from the first: a page asked before a push
  // cannot know of it.
  let pushes = 0
  const pushedAt = new Map<string, number>()
  // For each server type, when its last server notification arrived (for `expect`).
  const lastArrival = new Map<string, number>()
  // Expected notices still waiting; a sign-out drops them with the list they belonged to.
  const waiting = new Set<ReturnType<typeof setTimeout>>()

  const unread = computed(
    () => serverUnread.value + items.value.filter((n) => !isServer(n) && !n.read).length,
  )

  function find(id: string): Notice | undefined {
    return items.value.find((n) => n.id === id)
  }

  function toast(notice: Notice, desktop: boolean): void {
    const key = `t${++toastCounter}`
    toasts.value = [{ key, notice }, ...toasts.value].slice(0, MAX_TOASTS)
    setTimeout(() => dismissToast(key), TOAST_MS)
    if (desktop) void sendDesktopNotice(notice.title, notice.message)
  }

  function dismissToast(key: string): void {
    toasts.value = toasts.value.filter((t) => t.key !== key)
  }

  function pageOf(data: NotificationPage | undefined): Notice[] {
    return (Array.isArray(data?.items) ? data.items : []).map(fromServer)
  }

  async function fetch(): Promise<void> {
    loading.value = true
    const askedAt = pushes
    try {
      const result = await apiClient.get<NotificationPage>(`/notifications?limit=${PAGE_LIMIT}`)
      if (!loadFailure.note(result)) return
      const page = pageOf(result.data)
      // A notification pushed while the page was on its way may have been stored after the service read
      // the page: it stays listed and counted on top of the page's count, unless the page holds it.
      const inPage = new Set(page.map((n) => n.id))
      const pushedSince = items.value.filter((n) => (pushedAt.get(n.id) ?? 0) > askedAt && !inPage.has(n.id))
      items.value = newestFirst([...items.value.filter((n) => !isServer(n)), ...page, ...pushedSince])
      serverUnread.value =
        (typeof result.data?.unreadCount === 'number' ? result.data.unreadCount : 0) +
        pushedSince.filter((n) => !n.read).length
      nextBefore.value = result.data?.nextBefore ?? null
      loaded = true
    } finally {
      loading.value = false
    }
  }

  async function hydrate(): Promise<void> {
    if (!loaded) await fetch()
  }

  async function loadMore(): Promise<void> {
    const cursor = nextBefore.value
    if (cursor === null || loading.value) return
    loading.value = true
    try {
      const result = await apiClient.get<NotificationPage>(
        `/notifications?limit=${PAGE_LIMIT}&before=${encodeURIComponent(cursor)}`,
      )
      if (!result.ok) return
      const present = new Set(items.value.map((n) => n.id))
      const fresh = pageOf(result.data).filter((n) => !present.has(n.id))
      items.value = newestFirst([...items.value, ...fresh])
      nextBefore.value = result.data?.nextBefore ?? null
    } finally {
      loading.value = false
    }
  }

  async function refreshCount(): Promise<void> {
    const result = await apiClient.get<{ unreadCount?: number }>('/notifications/unread-count')
    if (result.ok && typeof result.data?.unreadCount === 'number') serverUnread.value = result.data.unreadCount
  }

  function addServer(record: ServerNotification, options: AddServerOptions = {}): Notice {
    if (record.type) lastArrival.set(record.type, Date.now())
    const notice = fromServer(record)
    if (!find(notice.id)) {
      items.value = newestFirst([notice, ...items.value])
      if (!notice.read) serverUnread.value++
      pushedAt.set(notice.id, ++pushes)
    }
    toast(notice, options.os !== false)
    return notice
  }

  function add(local: LocalNotice): Notice {
    const notice: Notice = {
      id: local.id ?? `l${Date.now()}-${++localCounter}`,
      kind: local.kind,
      title: local.title,
      message: local.message,
      source: local.source,
      at: local.at ?? Date.now(),
      read: false,
    }
    if (local.path !== undefined) notice.path = local.path
    items.value = newestFirst([notice, ...items.value.filter((n) => n.id !== notice.id)]).slice(0, MAX_NOTICES)
    toast(notice, true)
    return notice
  }

  function expect(type: string, local: LocalNotice): void {
    // The notice is dated when the event happened, not when the wait ended.
    const stamped: LocalNotice = { ...local, at: local.at ?? Date.now() }
    const since = Date.now() - EXPECT_LEAD_MS
    const timer = setTimeout(() => {
      waiting.delete(timer)
      const arrived = lastArrival.get(type)
      if (arrived !== undefined && arrived >= since) return
      add(stamped)
    }, EXPECT_MS)
    waiting.add(timer)
  }

  /** Points the present new-mail notices of this sender and subject at the message. */
  function pointMailAt(title: string, subject: string, messageId: string): void {
    for (const notice of items.value) {
      if (notice.type === 'mail_received' && notice.title === title && notice.message === subject) {
        notice.path = mailPath(subject, messageId)
      }
    }
  }

  function markRead(id: string): void {
    const notice = find(id)
    if (!notice || notice.read) return
    notice.read = true
    if (isServer(notice)) {
      serverUnread.value = Math.max(0, serverUnread.value - 1)
      void apiClient.post(`/notifications/${encodeURIComponent(String(notice.serverId))}/read`, {})
    }
  }

  function markAllRead(): void {
    for (const notice of items.value) notice.read = true
    serverUnread.value = 0
    void apiClient.post('/notifications/read-all', {})
  }

  function remove(id: string): void {
    const notice = find(id)
    if (!notice) return
    items.value = items.value.filter((n) => n.id !== id)
    if (isServer(notice)) {
      if (!notice.read) serverUnread.value = Math.max(0, serverUnread.value - 1)
      void apiClient.del(`/notifications/${encodeURIComponent(String(notice.serverId))}`)
    }
  }

  function clear(): void {
    items.value = []
    serverUnread.value = 0
    nextBefore.value = null
    void apiClient.del('/notifications')
  }

  function reset(): void {
    loadFailure.clear()
    items.value = []
    serverUnread.value = 0
    nextBefore.value = null
    loaded = false
    pushedAt.clear()
    for (const timer of waiting) clearTimeout(timer)
    waiting.clear()
  }

  return {
    loadFailure,
    items,
    serverUnread,
    unread,
    nextBefore,
    loading,
    toasts,
    hydrate,
    fetch,
    loadMore,
    refreshCount,
    addServer,
    add,
    expect,
    pointMailAt,
    markRead,
    markAllRead,
    remove,
    clear,
    reset,
    dismissToast,
  }
})
