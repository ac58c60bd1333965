// The notices of the notification centre: server notifications (stored per user on the service) and
// local notices the UI makes itself, in one list.

export type NoticeKind = 'info' | 'success' | 'warning' | 'error'

export type NoticeSource =
  | 'mail'
  | 'reminder'
  | 'friend'
  | 'share'
  | 'chat'
  | 'sync'
  | 'assistant'
  | 'assistant_task'
  | 'dropbox'
  | 'abuse'
  | 'usage'
  | 'agent'
  | 'system'

export interface Notice {
  /** "s" and the server id for server notifications; for local notices the given id or a generated one. */
  id: string
  /** Absent for local notices. */
  serverId?: number | string
  /** The server's notification type, when any. */
  type?: string
  kind: NoticeKind
  title: string
  message: string
  source: NoticeSource
  /** The page opening the notice leads to. */
  path?: string
  /** Milliseconds since the epoch. */
  at: number
  read: boolean
}

/** What a caller gives to `add`: a local notice before it is stamped and listed. */
export interface LocalNotice {
  id?: string
  kind: NoticeKind
  title: string
  message: string
  source: NoticeSource
  path?: string
  at?: number
}

/** A server notification record, as the REST pages and the hub carry it. */
export interface ServerNotification {
  id: number | string
  type?: string | null
  title?: string | null
  message?: string | null
  createdAt?: string | null
  timestamp?: string | null
  readAt?: string | null
}

export interface NotificationPage {
  items?: ServerNotification[]
  unreadCount?: number
  nextBefore?: string | null
}

/** One toast on screen; the same notice may be toasted more than once, so a toast has its own key. */
export interface Toast {
  key: string
  notice: Notice
}
