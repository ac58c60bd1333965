// The chat panel's texts made from data: previews of a last message, row and message times, day
// separators and file sizes.
import type { ChatMessage } from '../app/friends/friendsApi'
import { lazyDateFormat } from '../app/util/format'

export const MAX_CHAT_FILE_BYTES = 50 * 1024 * 1024
export const FILE_TOO_LARGE_TEXT = 'Dosya en fazla 50 MB'

export function previewOf(message: ChatMessage | null | undefined): string {
  if (!message) return ''
  const prefix = message.isMine ? 'Sen: ' : ''
  if (message.messageType === 'image') return `${prefix}📷 Fotoğraf`
  if (message.messageType === 'file') return `${prefix}📎 ${message.fileName || 'Dosya'}`
  return prefix + (message.content ?? '')
}

function sameDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate()
}

const clock = lazyDateFormat({ hour: '2-digit', minute: '2-digit' })
const shortDate = lazyDateFormat({ day: '2-digit', month: '2-digit' })
const longDate = lazyDateFormat({ day: '2-digit', month: 'long', year: 'numeric' })

/** Today's moments as the time of day, others as day and month. */
export function timeText(iso: string | null | undefined, now: Date = new Date()): string {
  if (!iso) return ''
  const at = new Date(iso)
  if (Number.isNaN(at.getTime())) return ''
  return sameDay(at, now) ? clock.format(at) : shortDate.format(at)
}

/** "Bugün", "Dün" or the long date of the message's calendar day. */
export function dayLabel(iso: string, now: Date = new Date()): string {
  const at = new Date(iso)
  if (sameDay(at, now)) return 'Bugün'
  const yesterday = new Date(now)
  yesterday.setDate(now.getDate() - 1)
  if (sameDay(at, yesterday)) return 'Dün'
  return longDate.format(at)
}

/** Whether a day separator stands before the message at `index`. */
export function startsDay(list: readonly ChatMessage[], index: number): boolean {
  if (index === 0) return true
  return !sameDay(new Date(list[index - 1]!.createdAt), new Date(list[index]!.createdAt))
}

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB', 'PB'] as const

/** Nothing for an empty or zero size; else one decimal in steps of 1024 ("512.0 B", "1.5 KB"). */
export function chatFileSize(size: number | null | undefined): string {
  if (!size || !Number.isFinite(size) || size <= 0) return ''
  const i = Math.min(UNITS.length - 1, Math.floor(Math.log(size) / Math.log(1024)))
  return `${(size / 1024 ** i).toFixed(1)} ${UNITS[i]}`
}
