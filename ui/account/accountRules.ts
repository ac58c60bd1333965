// The account views' rules and texts made from data: input checks, the activity labels, last-seen
// times, platform labels, the usage figures' sizes and percentages, and the profile tabs.
import { badgeLabels, lazyDateFormat } from '../app/util/format'

export const MIN_USERNAME = 3
export const MIN_PASSWORD = 8
export const MAX_AVATAR_BYTES = 5 * 1024 * 1024
export const AVATAR_TYPES = ['image/png', 'image/jpeg', 'image/jpg', 'image/gif', 'image/webp'] as const

export const RULE_TEXTS = {
  shortUsername: 'Kullanıcı adı en az 3 karakter',
  avatarType: 'Avatar yalnız PNG, JPG, WEBP ya da GIF olabilir',
  avatarSize: 'Avatar en fazla 5 MB olabilir',
  shortPassword: 'Yeni şifre en az 8 karakter',
  passwordsDiffer: 'Yeni şifreler eşleşmiyor',
  badEmail: 'Geçerli bir e-posta gir',
} as const

/** The text refusing an avatar file, or null when it may be uploaded. */
export function avatarProblem(file: { type: string; size: number }): string | null {
  if (!(AVATAR_TYPES as readonly string[]).includes(file.type.toLowerCase())) return RULE_TEXTS.avatarType
  if (file.size > MAX_AVATAR_BYTES) return RULE_TEXTS.avatarSize
  return null
}

export function passwordProblem(next: string, repeat: string): string | null {
  if (next.length < MIN_PASSWORD) return RULE_TEXTS.shortPassword
  if (next !== repeat) return RULE_TEXTS.passwordsDiffer
  return null
}

/** A part without blanks or "@", "@", such a part, a point and a last such part. */
export function isEmail(text: string): boolean {
  return /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(text)
}

/** The label of a member's badge: an unknown badge as it is, "Üye" when nothing gives a text. */
export function badgeLabel(badge: string | null | undefined): string {
  const key = badge || 'none'
  return (Object.hasOwn(badgeLabels, key) ? badgeLabels[key] : key) || 'Üye'
}

export const ACTIVITY_LABELS: Readonly<Record<string, string>> = {
  login: 'Giriş yapıldı',
  logout: 'Çıkış yapıldı',
  register: 'Hesap oluşturuldu',
  profile_update: 'Profil güncellendi',
  avatar_upload: 'Avatar yüklendi',
  avatar_delete: 'Avatar silindi',
  password_reset: 'Şifre sıfırlandı',
  password_change: 'Şifre değiştirildi',
  session_revoke: 'Cihaz çıkarıldı',
  session_freeze: 'Cihaz donduruldu',
  session_unfreeze: 'Cihaz çözüldü',
  session_delete: 'Cihaz silindi',
  '2fa_enable': 'İki adımlı doğrulama açıldı',
  '2fa_disable': 'İki adımlı doğrulama kapatıldı',
  '2fa_recovery_regen': 'Kurtarma kodları yenilendi',
  two_factor_enabled: 'İki adımlı doğrulama açıldı',
  two_factor_disabled: 'İki adımlı doğrulama kapatıldı',
  ip_verified: 'Yeni IP doğrulandı',
  save_connection: 'Bağlantı kaydedildi',
  delete_connection: 'Bağlantı silindi',
  update_connection: 'Bağlantı güncellendi',
  email_verified: 'E-posta doğrulandı',
  email_change: 'E-posta değiştirildi',
  account_delete: 'Hesap silme istendi',
  token_refresh: 'Oturum yenilendi',
}

export function activityLabel(action: string): string {
  return Object.hasOwn(ACTIVITY_LABELS, action) ? ACTIVITY_LABELS[action]! : action
}

const mediumDateTime = lazyDateFormat({ dateStyle: 'medium', timeStyle: 'short' })
const mediumDate = lazyDateFormat({ dateStyle: 'medium' })

function parsed(iso: string | null | undefined): Date | null {
  if (!iso) return null
  const at = new Date(iso)
  return Number.isNaN(at.getTime()) ? null : at
}

export function dateTimeText(iso: string | null | undefined): string {
  const at = parsed(iso)
  return at ? mediumDateTime.format(at) : '—'
}

export function dateText(iso: string | null | undefined): string {
  const at = parsed(iso)
  return at ? mediumDate.format(at) : '—'
}

/** "az önce", "{m} dk önce", "{h} sa önce", else the date and time; "—" when absent. */
export function lastSeenText(iso: string | null | undefined, now: number = Date.now()): string {
  const at = parsed(iso)
  if (!at) return '—'
  const seconds = (now - at.getTime()) / 1000
  if (seconds < 60) return 'az önce'
  if (seconds < 3600) return `${Math.floor(seconds / 60)} dk önce`
  if (seconds < 86400) return `${Math.floor(seconds / 3600)} sa önce`
  return mediumDateTime.format(at)
}

const PLATFORM_LABELS: Readonly<Record<string, string>> = {
  windows: 'Windows',
  linux: 'Linux',
  macos: 'macOS',
  android: 'Android',
  ios: 'iOS',
  web: 'Web',
}

export function platformLabel(platform: string | null | undefined): string {
  if (!platform) return '?'
  return Object.hasOwn(PLATFORM_LABELS, platform) ? PLATFORM_LABELS[platform]! : platform
}

const SESSION_ICONS: Readonly<Record<string, string>> = {
  windows: 'pi pi-microsoft',
  linux: 'pi pi-desktop',
  macos: 'pi pi-apple',
  android: 'pi pi-android',
  ios: 'pi pi-mobile',
  web: 'pi pi-globe',
}

export function sessionIcon(platform: string | null | undefined): string {
  return (platform && Object.hasOwn(SESSION_ICONS, platform) ? SESSION_ICONS[platform] : undefined) ?? 'pi pi-desktop'
}

/** The first 40 characters of a user agent, with "…" when it is longer. */
export function shortAgent(agent: string | null | undefined): string {
  const text = agent ?? ''
  return text.length > 40 ? `${text.slice(0, 40)}…` : text
}

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB', 'PB'] as const

/** Steps of 1024; one decimal below 10 above bytes, else whole; "—" when absent. */
export function usageSize(bytes: number | null | undefined): string {
  if (bytes === null || bytes === undefined || !Number.isFinite(bytes)) return '—'
  let i = 0
  let value = bytes
  while (Math.abs(value) >= 1024 && i < UNITS.length - 1) {
    value /= 1024
    i++
  }
  const shown = i > 0 && value < 10 ? value.toFixed(1) : String(Math.round(value))
  return `${shown} ${UNITS[i]}`
}

/** The service's wording of a size when it gives one, else the size written out. */
export function sizeOr(text: string | null | undefined, bytes: number | null | undefined): string {
  return text || usageSize(bytes)
}

/** Quota use in percent (0–100), or null when there is no quota. */
export function quotaPercent(storage: { bytes?: number | null; percent?: number | null; quotaMb?: number | null } | undefined): number | null {
  if (!storage) return null
  if (typeof storage.percent === 'number' && Number.isFinite(storage.percent)) return Math.min(100, Math.max(0, storage.percent))
  if (!storage.quotaMb || storage.quotaMb <= 0) return null
  return Math.min(100, ((storage.bytes ?? 0) / (storage.quotaMb * 1_048_576)) * 100)
}

/** The bytes block de-duplication saves and their whole percent, or null when there is no gain. */
export function dedupeGain(sync: { logicalBytes?: number | null; storedBytes?: number | null } | undefined): { bytes: number; pct: number } | null {
  const logical = sync?.logicalBytes
  if (!logical) return null
  const gain = logical - (sync?.storedBytes ?? 0)
  if (gain <= 0) return null
  return { bytes: gain, pct: Math.round((gain / logical) * 100) }
}

export interface MonthOption {
  value: string
  label: string
}

const monthName = lazyDateFormat({ month: 'long', year: 'numeric' })

/** The current month and the five before it, newest first. */
export function monthOptions(now: Date = new Date()): MonthOption[] {
  return Array.from({ length: 6 }, (_, back) => {
    const d = new Date(now.getFullYear(), now.getMonth() - back, 1)
    return { value: `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}`, label: monthName.format(d) }
  })
}

export type ProfileTab = 'profile' | 'security' | 'devices' | 'activity' | 'usage' | 'agent'

/** The tab a `tab` query opens: "usage", "agent" where that tab exists, else the profile. */
export function tabOfQuery(query: unknown, agentTab: boolean): ProfileTab | null {
  if (query === 'usage') return 'usage'
  if (query === 'agent' && agentTab) return 'agent'
  return null
}
