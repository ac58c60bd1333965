// Icons of notices: by kind, and by source where the source says more than the kind.
import type { Notice, NoticeKind, NoticeSource } from './types'

export const KIND_ICONS: Readonly<Record<NoticeKind, string>> = {
  error: 'pi pi-times-circle',
  warning: 'pi pi-exclamation-triangle',
  success: 'pi pi-check-circle',
  info: 'pi pi-info-circle',
}

const TOAST_SOURCE_ICONS: Partial<Record<NoticeSource, string>> = {
  assistant: 'pi pi-sparkles',
  chat: 'pi pi-comment',
  sync: 'pi pi-sync',
  reminder: 'pi pi-clock',
}

const LIST_SOURCE_ICONS: Partial<Record<NoticeSource, string>> = {
  mail: 'pi pi-envelope',
  agent: 'pi pi-desktop',
  reminder: 'pi pi-clock',
  share: 'pi pi-share-alt',
  friend: 'pi pi-user-plus',
  chat: 'pi pi-comment',
  sync: 'pi pi-sync',
  assistant: 'pi pi-sparkles',
  assistant_task: 'pi pi-clock',
  dropbox: 'pi pi-inbox',
  abuse: 'pi pi-flag',
  usage: 'pi pi-chart-bar',
}

export function toastIcon(notice: Notice): string {
  return TOAST_SOURCE_ICONS[notice.source] ?? KIND_ICONS[notice.kind]
}

export function listIcon(notice: Notice): string {
  return LIST_SOURCE_ICONS[notice.source] ?? KIND_ICONS[notice.kind]
}

/** The age shown in the list: "şimdi", "<n> dk", "<n> sa", else the day and month ("05.03"). */
export function noticeAge(at: number, now: number = Date.now()): string {
  const minutes = Math.floor((now - at) / 60000)
  if (minutes < 1) return 'şimdi'
  if (minutes < 60) return `${minutes} dk`
  const hours = Math.floor(minutes / 60)
  if (hours < 24) return `${hours} sa`
  // Written out: engines disagree on the separator of a day-and-month date in Turkish.
  const date = new Date(at)
  const two = (n: number) => String(n).padStart(2, '0')
  return `${two(date.getDate())}.${two(date.getMonth() + 1)}`
}
