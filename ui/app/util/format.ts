// Text formatters for sizes, ages and dates (Turkish locale), and the icon tables.

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB', 'PB'] as const

/** "0 B" for 0 or no value; else the size in steps of 1024 ("512 B", "1.5 KB"). */
export function formatBytes(size: number | null | undefined): string {
  if (!size || !Number.isFinite(size)) return '0 B'
  const i = Math.max(0, Math.min(UNITS.length - 1, Math.floor(Math.log(Math.abs(size)) / Math.log(1024))))
  const value = size / 1024 ** i
  return `${value.toFixed(i === 0 ? 0 : 1)} ${UNITS[i]}`
}

/** The milliseconds of an ISO time; null for none or one that does not parse. */
export function parseTime(iso: string | null | undefined): number | null {
  if (!iso) return null
  const ms = Date.parse(iso)
  return Number.isNaN(ms) ? null : ms
}

/** The age of an ISO time: "şimdi", "<n> dk önce", "<n> sa önce", "<n> gün önce"; "—" for none. */
export function timeAgo(iso: string | null | undefined, now: number = Date.now()): string {
  const at = parseTime(iso)
  if (at === null) return '—'
  const seconds = Math.floor((now - at) / 1000)
  if (seconds < 60) return 'şimdi'
  const minutes = Math.floor(seconds / 60)
  if (minutes < 60) return `${minutes} dk önce`
  const hours = Math.floor(minutes / 60)
  if (hours < 24) return `${hours} sa önce`
  return `${Math.floor(hours / 24)} gün önce`
}

/**
 * A Turkish date format made when first used. The page's first format loads the locale's calendar data,
 * about 15 ms of the page's one thread, and the first page shows no date; made at module load, every
 * format of the start-up code paid for it before anything was shown.
 */
export function lazyDateFormat(options: Intl.DateTimeFormatOptions): { format(date?: Date | number): string } {
  let made: Intl.DateTimeFormat | null = null
  return { format: (date) => (made ??= new Intl.DateTimeFormat('tr-TR', options)).format(date) }
}

const dateTimeFormat = lazyDateFormat({ dateStyle: 'medium', timeStyle: 'short' })

/** The local date (medium) and time (short) in the Turkish locale; "—" for none. */
export function formatDateTime(iso: string | null | undefined): string {
  const at = parseTime(iso)
  return at === null ? '—' : dateTimeFormat.format(new Date(at))
}

export type DevicePlatform = 'windows' | 'linux' | 'macos' | 'android' | 'ios' | 'unknown'

export const platformIcons: Record<DevicePlatform, string> = {
  windows: 'pi pi-microsoft',
  linux: 'pi pi-desktop',
  macos: 'pi pi-apple',
  android: 'pi pi-android',
  ios: 'pi pi-mobile',
  unknown: 'pi pi-question-circle',
}

/** The icon of a device platform; unknown names get the question mark. */
export function platformIcon(name: string | null | undefined): string {
  return platformIcons[(name ?? 'unknown') as DevicePlatform] ?? platformIcons.unknown
}

/** The icon class of a content type; the first matching rule wins. */
export function mimeIcon(type: string | null | undefined): string {
  const t = type ?? ''
  if (t.startsWith('image/')) return 'pi pi-image'
  if (t.startsWith('video/')) return 'pi pi-video'
  if (t.startsWith('audio/')) return 'pi pi-volume-up'
  if (t.includes('pdf')) return 'pi pi-file-pdf'
  if (t.startsWith('text/')) return 'pi pi-file-edit'
  if (t.includes('zip') || t.includes('rar') || t.includes('7z')) return 'pi pi-box'
  return 'pi pi-file'
}

/** The text of a count badge: the count, or "99+" above 99. */
export function badgeText(count: number): string {
  return count > 99 ? '99+' : String(count)
}

/** The label of a member's badge. */
export const badgeLabels: Record<string, string> = {
  none: 'Üye',
  bronze: 'Bronz',
  silver: 'Gümüş',
  gold: 'Altın',
  platinum: 'Platin',
}

const dateFormat = lazyDateFormat({ dateStyle: 'medium' })
/** A day as "16 Ara 2026" (Turkish medium style); empty for nothing or an unreadable time. */
export function dateText(iso: string | null | undefined): string {
  if (!iso) return ''
  const at = new Date(iso)
  return Number.isNaN(at.getTime()) ? '' : dateFormat.format(at)
}
