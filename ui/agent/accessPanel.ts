// What the access panel shows and decides, apart from its screen: the texts of history rows, the age of
// an offline device, the order of devices, and which changes widen a device's permission.
import type { AgentDevice, AgentHistoryJob } from './bridge'
import type { AgentSettingsBody } from './agentCommands'
import { lazyDateFormat } from '../app/util/format'

export const KIND_LABELS: Readonly<Record<string, string>> = {
  ssh_exec: 'Komut',
  sftp_list: 'SFTP liste',
  sftp_read: 'SFTP oku',
  sftp_fetch: 'SFTP al',
  sftp_put: 'SFTP gönder',
  sftp_write: 'SFTP yaz',
  sftp_delete: 'SFTP sil',
  sftp_mkdir: 'SFTP klasör',
  sftp_rename: 'SFTP ad değiştir',
  db_tables: 'DB tablolar',
  db_columns: 'DB sütunlar',
  db_query: 'DB sorgu',
  redis_keys: 'Redis anahtarlar',
  redis_get: 'Redis oku',
  redis_command: 'Redis komut',
}

export const STATUS_LABELS: Readonly<Record<string, string>> = {
  done: 'tamam',
  error: 'hata',
  running: 'çalışıyor',
  pending: 'bekliyor',
  queued: 'kuyrukta',
  timeout: 'zaman aşımı',
}

export const WIDEN_REFUSED = 'Açmak ya da izni genişletmek için bu ayarı o cihazdan açın'
export const ASK_THAT_DEVICE = 'Bu ayarı o cihazdan açın'

export interface Draft {
  enabled: boolean
  allowAll: boolean
  ids: number[]
}

export function draftOf(device: AgentDevice): Draft {
  return { enabled: device.enabled, allowAll: device.allowAll, ids: [...(device.connectionIds ?? [])] }
}

export function bodyOf(draft: Draft): AgentSettingsBody {
  return { enabled: draft.enabled, allowAllConnections: draft.allowAll, connectionIds: [...draft.ids] }
}

/** Whether the draft gives the device more than its saved record: switched on, all, or a new id. */
export function widens(draft: Draft, device: AgentDevice): boolean {
  const saved = device.connectionIds ?? []
  return (draft.enabled && !device.enabled) || (draft.allowAll && !device.allowAll) || draft.ids.some((id) => !saved.includes(id))
}

function has(args: Record<string, unknown>, key: string): boolean {
  return args[key] !== undefined && args[key] !== null
}

/** The "Komut / sorgu" text of a history row; empty when the job carried none of the known members. */
export function commandText(job: AgentHistoryJob): string {
  const args = job.args && typeof job.args === 'object' ? job.args : {}
  for (const key of ['command', 'query']) if (has(args, key)) return String(args[key])
  if (has(args, 'newPath')) return `${String(args.path ?? '')} → ${String(args.newPath)}`
  for (const key of ['path', 'key', 'pattern', 'table']) if (has(args, key)) return String(args[key])
  return ''
}

export const kindLabel = (kind: string): string => KIND_LABELS[kind] ?? kind
export const statusLabel = (status: string): string => STATUS_LABELS[status] ?? status

const FULL = lazyDateFormat({
  day: '2-digit',
  month: '2-digit',
  hour: '2-digit',
  minute: '2-digit',
  second: '2-digit',
})

/** A time in the Turkish local form with two-digit day, month, hour, minute and second; "—" without one. */
export function fullTime(iso: string | null | undefined): string {
  if (!iso) return '—'
  const t = Date.parse(iso)
  return Number.isNaN(t) ? '—' : FULL.format(new Date(t))
}

/** How long ago an offline device was seen. */
export function offlineAge(iso: string | null | undefined, now = Date.now()): string {
  if (!iso) return '—'
  const t = Date.parse(iso)
  if (Number.isNaN(t)) return '—'
  const minutes = (now - t) / 60_000
  if (minutes < 1) return 'şimdi'
  if (minutes < 60) return `${Math.round(minutes)} dk önce`
  if (minutes < 1440) return `${Math.round(minutes / 60)} sa önce`
  return fullTime(iso)
}

const collator = new Intl.Collator('tr')

/** This device first, then the others by name in Turkish order. */
export function orderDevices(devices: readonly AgentDevice[], hereId: number | null): AgentDevice[] {
  return [...devices].sort((a, b) => {
    if (a.deviceId === hereId) return -1
    if (b.deviceId === hereId) return 1
    return collator.compare(a.name ?? '', b.name ?? '')
  })
}

export function platformIconOf(platform: string): string {
  if (platform === 'windows') return 'pi pi-microsoft'
  if (platform === 'macos') return 'pi pi-apple'
  return 'pi pi-desktop'
}

export interface ConnectionEntry {
  id: number
  name: string
  type: 'ssh' | 'database' | 'redis'
}

export const CONNECTION_ICONS: Readonly<Record<ConnectionEntry['type'], string>> = {
  ssh: 'pi pi-code',
  database: 'pi pi-database',
  redis: 'pi pi-bolt',
}

/** A profile's entry: its name, else its host, else "#" and its id. */
export function connectionEntry(profile: Record<string, unknown>, type: ConnectionEntry['type']): ConnectionEntry {
  let data = profile.connectionData
  if (typeof data === 'string') {
    try {
      data = JSON.parse(data)
    } catch {
      data = null
    }
  }
  const host = data && typeof data === 'object' ? (data as Record<string, unknown>).host : undefined
  const name =
    (typeof profile.name === 'string' && profile.name) || (typeof host === 'string' && host) || `#${String(profile.id)}`
  return { id: Number(profile.id), name, type }
}
