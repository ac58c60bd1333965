// The game manager's rules made from data: the permission elevation, the key mask, the tester's
// requests and sample code, the message editors' display and save rules, and the maintenance save.
import { PERMISSION_FLAGS, publicUrl, type Flags, type MessageRecord, type Messages, type Project, type VersionRow } from './gameManagerApi'

export const SUGGESTED_LANGUAGES = ['tr', 'en', 'de', 'fr', 'es', 'ar', 'ru', 'zh', 'ja', 'ko'] as const
export const SUGGESTED_PLATFORMS = ['android', 'ios', 'windows', 'macos', 'linux', 'web'] as const
export const LANGUAGE_NAMES: Readonly<Record<string, string>> = {
  tr: 'Türkçe', en: 'İngilizce', de: 'Almanca', fr: 'Fransızca', es: 'İspanyolca', ar: 'Arapça',
  ru: 'Rusça', zh: 'Çince', ja: 'Japonca', ko: 'Korece', it: 'İtalyanca', pt: 'Portekizce',
}

export function languageLabel(code: string): string {
  const name = Object.hasOwn(LANGUAGE_NAMES, code) ? LANGUAGE_NAMES[code] : undefined
  return name ? `${code.toUpperCase()} · ${name}` : code.toUpperCase()
}

export const PERMISSION_SECTIONS: readonly { label: string; view: keyof Flags; edit: keyof Flags; add: keyof Flags | null }[] = [
  { label: 'Versiyonlar', view: 'canViewVersions', edit: 'canEditVersions', add: 'canAddVersions' },
  { label: 'Hata kodları', view: 'canViewErrors', edit: 'canEditErrors', add: 'canAddErrors' },
  { label: 'Uyarılar', view: 'canViewWarnings', edit: 'canEditWarnings', add: 'canAddWarnings' },
  { label: 'Bakım modu', view: 'canViewMaintenance', edit: 'canEditMaintenance', add: null },
  { label: 'Diller', view: 'canViewLanguages', edit: 'canEditLanguages', add: null },
  { label: 'Platformlar', view: 'canViewPlatforms', edit: 'canEditPlatforms', add: null },
]

/** Owners and admins hold every right whatever the answer says; others keep the answer's flags. */
export function elevate(project: Project): Project {
  if (!(project.isOwner === true || project.role === 'owner' || project.role === 'admin')) return project
  const all = Object.fromEntries(PERMISSION_FLAGS.map((f) => [f, true])) as Flags
  return { ...project, ...all, canAddMembers: true }
}

/** First and last 4 characters with up to 24 bullets between; "••••" for 8 characters or fewer. */
export function maskKey(key: string | null | undefined): string {
  if (!key || key.length <= 8) return '••••'
  return `${key.slice(0, 4)}${'•'.repeat(Math.min(24, key.length - 8))}${key.slice(-4)}`
}

export type Endpoint = 'check' | 'config' | 'errors' | 'maintenance' | 'warnings'

export const ENDPOINTS: readonly { id: Endpoint; description: string }[] = [
  { id: 'check', description: 'Sürüm kontrolü: bu sürüm geçerli mi, bağlanılacak sunucu, bakım var mı?' },
  { id: 'config', description: 'Platform yapılandırması: geçerli sürümler ve sunucular.' },
  { id: 'errors', description: 'Aktif hata kodları ve mesajları (dile göre).' },
  { id: 'maintenance', description: 'Bakım modu durumu ve mesajı.' },
  { id: 'warnings', description: 'Aktif uyarılar (dile göre, platforma göre).' },
]

export interface TesterInput {
  endpoint: Endpoint
  key: string
  platform: string
  version: string
  language: string
}

/** The request address of the tester, with the given key (the real one to send, the mask to show). */
export function testerUrl(input: TesterInput): string {
  const { key, platform, version, language } = input
  const params: Record<Endpoint, [string, string][]> = {
    check: [['key', key], ['platform', platform], ['version', version], ['language', language]],
    config: [['key', key], ['platform', platform], ['language', language]],
    errors: [['key', key], ['language', language], ['platform', platform]],
    maintenance: [['key', key], ['language', language]],
    warnings: [['key', key], ['language', language], ['platform', platform]],
  }
  return publicUrl(input.endpoint, params[input.endpoint])
}

export type SampleKind = 'curl' | 'js' | 'python' | 'csharp'

export function sampleCode(kind: SampleKind, url: string): string {
  const quoted = JSON.stringify(url)
  switch (kind) {
    case 'curl':
      return `curl -s '${url}'`
    case 'js':
      return `const res = await fetch(${quoted});\nconst { success, data } = await res.json();\nconsole.log(data);`
    case 'python':
      return `import requests\nr = requests.get(${quoted})\nprint(r.json()["data"])`
    case 'csharp':
      return `using var http = new HttpClient();\nvar json = await http.GetStringAsync(${quoted});\nConsole.WriteLine(json);`
  }
}

/** The body as JSON indented by 2 blanks when it parses, else as it came. */
export function responseText(body: string): string {
  try {
    return JSON.stringify(JSON.parse(body), null, 2)
  } catch {
    return body
  }
}

/** The message shown for a record: its default language's, the project's first language's, or its first. */
export function displayMessage(record: MessageRecord, projectLanguages: readonly string[]): { title: string; description: string } | null {
  const m = record.messages ?? {}
  const first = projectLanguages[0] ?? 'tr'
  if (record.defaultLanguage && m[record.defaultLanguage]) return m[record.defaultLanguage]!
  if (m[first]) return m[first]!
  return Object.values(m)[0] ?? null
}

/** Whether a record matches the lower-cased search in its key or any message title. */
export function matchesSearch(record: MessageRecord, kind: 'error' | 'warning', search: string): boolean {
  const q = search.trim().toLocaleLowerCase('tr-TR')
  if (!q) return true
  const key = (kind === 'error' ? record.code : record.title) ?? ''
  if (key.toLocaleLowerCase('tr-TR').includes(q)) return true
  return Object.values(record.messages ?? {}).some((m) => (m.title ?? '').toLocaleLowerCase('tr-TR').includes(q))
}

/** A platform chip's click: null means every platform. */
export function togglePlatform(current: string[] | null, platform: string, all: readonly string[]): string[] | null {
  let next: string[]
  if (current === null) next = all.filter((p) => p !== platform)
  else if (current.includes(platform)) next = current.filter((p) => p !== platform)
  else next = [...current, platform]
  return all.length > 0 && all.every((p) => next.includes(p)) ? null : next
}

export interface MessageDraft {
  id?: number
  key: string
  isActive: boolean
  severity: string
  messages: Messages
  platforms: string[] | null
  defaultLanguage: string
}

/** The refusal of a message editor's save, or null when it may be sent. */
export function messageProblem(draft: MessageDraft, kind: 'error' | 'warning'): string | null {
  if (!draft.key.trim()) return kind === 'error' ? 'Hata kodu gerekli' : 'Başlık gerekli'
  if (Object.keys(draft.messages).length === 0) return 'En az bir dilde mesaj gir'
  return null
}

export function messageBody(draft: MessageDraft, kind: 'error' | 'warning'): Record<string, unknown> {
  const body: Record<string, unknown> = { isActive: draft.isActive, messages: draft.messages, platforms: draft.platforms, defaultLanguage: draft.defaultLanguage }
  if (kind === 'error') body.code = draft.key.trim()
  else {
    body.title = draft.key.trim()
    body.severity = draft.severity
  }
  return body
}

export function newMessageDraft(languages: readonly string[]): MessageDraft {
  const lang = languages[0] ?? 'tr'
  return { key: '', isActive: true, severity: 'warning', messages: { [lang]: { title: '', description: '' } }, platforms: null, defaultLanguage: lang }
}

export function messageDraftOf(record: MessageRecord, kind: 'error' | 'warning'): MessageDraft {
  const messages = Object.fromEntries(Object.entries(record.messages ?? {}).map(([k, v]) => [k, { title: v.title ?? '', description: v.description ?? '' }]))
  return {
    id: record.id,
    key: (kind === 'error' ? record.code : record.title) ?? '',
    isActive: record.isActive !== false,
    severity: kind === 'error' ? 'warning' : (record.severity ?? 'warning'),
    messages,
    platforms: record.platforms ? [...record.platforms] : null,
    defaultLanguage: record.defaultLanguage || Object.keys(messages)[0] || 'tr',
  }
}

/** Version rows may be saved when there is one and each has a version number. */
export function versionRowsProblem(rows: readonly VersionRow[]): string | null {
  return rows.length === 0 || rows.some((r) => !r.version.trim()) ? 'Her satırda sürüm numarası olmalı' : null
}

/** The variables of the maintenance editor's rows: named rows only, the later of a name wins. */
export function variablesOf(rows: readonly { name: string; value: string }[]): Record<string, string> {
  const out: Record<string, string> = {}
  for (const row of rows) if (row.name.trim()) out[row.name.trim()] = row.value
  return out
}

/** The bypass addresses of the text: split at any white space, no empty pieces. */
export function bypassOf(text: string): string[] {
  return text.split(/\s+/).map((s) => s.trim()).filter(Boolean)
}

/** The request address as the tester shows it: the key masked, readable, the rest as sent. */
export function shownTesterUrl(input: TesterInput): string {
  const marker = '\u0000'
  return testerUrl({ ...input, key: marker }).replace(encodeURIComponent(marker), maskKey(input.key))
}
