// How each server notification type is presented: where it comes from, where it leads, its kind and
// its fallback title (absent where the server's own title is used).
import type { NoticeKind, NoticeSource } from './types'

export interface TypePresentation {
  source: NoticeSource
  path?: string
  kind: NoticeKind
  title?: string
}

export const NOTIFICATION_TYPES: Readonly<Record<string, TypePresentation>> = {
  mail_received: { source: 'mail', path: '/server/mail', kind: 'info' },
  reminder: { source: 'reminder', path: '/storage/notes', kind: 'warning', title: 'Hatırlatıcı' },
  friend_request: { source: 'friend', kind: 'info', title: 'Arkadaşlık isteği' },
  friend_accepted: { source: 'friend', kind: 'success', title: 'Arkadaşlık' },
  file_share: { source: 'share', path: '/storage/shared', kind: 'info', title: 'Yeni paylaşım' },
  chat_message: { source: 'chat', kind: 'info' },
  sync_conflict: { source: 'sync', path: '/storage/sync?tab=conflicts', kind: 'warning', title: 'Senkron çakışması' },
  sync_share_added: { source: 'sync', path: '/storage/sync?tab=shares', kind: 'info', title: 'Senkron paylaşımı' },
  sync_share_removed: {
    source: 'sync',
    path: '/storage/sync?tab=shares',
    kind: 'info',
    title: 'Senkron paylaşımı kaldırıldı',
  },
  assistant_task: { source: 'assistant_task', path: '/assistant?tab=tasks', kind: 'info' },
  dropbox_received: {
    source: 'dropbox',
    path: '/sharing/files?tab=dropbox',
    kind: 'success',
    title: 'Yükleme kutusuna dosya geldi',
  },
  abuse_takedown: { source: 'abuse', path: '/storage', kind: 'error', title: 'İçerik kaldırıldı' },
  abuse_report: { source: 'abuse', kind: 'warning', title: 'Yeni şikâyet' },
  usage_report: { source: 'usage', path: '/profile?tab=usage', kind: 'info', title: 'Aylık kullanım özeti' },
  device_agent_job: { source: 'agent', path: '/profile?tab=agent', kind: 'info', title: 'Asistan cihaz işi' },
}

/** The notice kind of a type outside the table: the type itself when it names a kind, else info. */
export function kindOfType(type: string | null | undefined): NoticeKind {
  return type === 'success' || type === 'warning' || type === 'error' ? type : 'info'
}
