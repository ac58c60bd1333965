// What the notes view reads out of a note's text and writes from it: tags, check-list lines, the shown
// order, the export files and the reminder requests. Plain functions, so each rule is testable alone.
import { isEnciphered } from './noteCipher'
import type { Note, ReminderBody, ReminderChannel, ReminderType } from './notesApi'
import { lazyDateFormat } from '../app/util/format'

export const NOTE_PALETTE = ['#1a1a2e', '#2d3436', '#6c5ce7', '#00b894', '#fdcb6e', '#e17055', '#d63031', '#0984e3', '#00cec9', '#e84393'] as const
export const NEW_NOTE_COLOR = '#1a1a2e'
export const NEW_FOLDER_COLOR = '#6c5ce7'

const TAG = /#([\wğüşıöçĞÜŞİÖÇ]+)/gi

/**
 * The tags of a content: "#" and letters, digits, underscores or the Turkish letters, lower-cased by the
 * default mapping, each once in order of first appearance. An enciphered body has none.
 */
export function noteTags(content: string | null | undefined): string[] {
  if (!content || isEnciphered(content)) return []
  const tags: string[] = []
  for (const match of content.matchAll(TAG)) {
    const tag = `#${match[1]!.toLowerCase()}`
    if (!tags.includes(tag)) tags.push(tag)
  }
  return tags
}

const CHECK_ITEM = /^(\s*)-\s*\[\s*([xX]?)\s*\](.*)$/

export interface ContentLine {
  text: string
  /** Absent for a line that is not a check-list item. */
  done?: boolean
}

/** The lines of a text, check-list items with their state and the text after optional blanks. */
export function contentLines(text: string): ContentLine[] {
  return text.split('\n').map((line) => {
    const m = CHECK_ITEM.exec(line)
    return m ? { text: m[3]!.replace(/^\s+/, ''), done: m[2] !== '' } : { text: line }
  })
}

/** The text with the check-list item of line `index` ticked or unticked; other lines and text unchanged. */
export function toggleCheckItem(text: string, index: number): string {
  const lines = text.split('\n')
  const m = CHECK_ITEM.exec(lines[index] ?? '')
  if (!m) return text
  const open = m[2] === ''
  lines[index] = `${m[1]}${open ? '- [x]' : '- [ ]'}${m[3]}`
  return lines.join('\n')
}

/** Where "- [ ] " goes in a content box: at the cursor (over a selection), after a line break when needed. */
export function insertCheckItem(text: string, start: number, end: number): { text: string; cursor: number } {
  const before = text.slice(0, start)
  const insert = (before !== '' && !before.endsWith('\n') ? '\n' : '') + '- [ ] '
  return { text: before + insert + text.slice(end), cursor: start + insert.length }
}

/** The same without a content box: appended, after a line break when the text does not end in one. */
export function appendCheckItem(text: string): string {
  return text + (text !== '' && !text.endsWith('\n') ? '\n' : '') + '- [ ] '
}

export type SortKey = 'date' | 'title' | 'color'

const titleCollator = new Intl.Collator('tr', { sensitivity: 'base' })

/** The notes in the chosen order; a missing title counts as empty. */
export function sortNotes(notes: readonly Note[], by: SortKey, ascending: boolean): Note[] {
  const compare = (a: Note, b: Note): number => {
    if (by === 'title') return titleCollator.compare(a.title ?? '', b.title ?? '')
    if (by === 'color') return (a.color ?? '') < (b.color ?? '') ? -1 : (a.color ?? '') > (b.color ?? '') ? 1 : 0
    return Date.parse(a.updatedAt) - Date.parse(b.updatedAt)
  }
  return [...notes].sort((a, b) => (ascending ? compare(a, b) : compare(b, a)))
}

/** The notes a tag and a search text keep: the search looks into the content of plain notes only. */
export function filterNotes(notes: readonly Note[], tag: string | null, search: string): Note[] {
  const q = search.trim().toLowerCase()
  return notes.filter((note) => {
    if (tag && !noteTags(note.content).includes(tag)) return false
    if (!q) return true
    if ((note.title ?? '').toLowerCase().includes(q)) return true
    return !isEnciphered(note.content) && (note.content ?? '').toLowerCase().includes(q)
  })
}

/** Every tag of the notes, once, sorted by code point. */
export function allTags(notes: readonly Note[]): string[] {
  const tags = new Set<string>()
  for (const note of notes) for (const tag of noteTags(note.content)) tags.add(tag)
  return [...tags].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0))
}

/** The text on a card: the first 150 characters, "…" when longer. */
export function cardPreview(content: string | null): string {
  const text = content ?? ''
  return text.length > 150 ? `${text.slice(0, 150)}…` : text
}

const timeFormat = lazyDateFormat({ day: '2-digit', month: '2-digit', year: 'numeric', hour: '2-digit', minute: '2-digit' })

/** Two-digit day and month, full year, two-digit hour and minute; empty for no time. */
export function noteTime(iso: string | null | undefined): string {
  if (!iso) return ''
  const ms = Date.parse(iso)
  return Number.isNaN(ms) ? '' : timeFormat.format(new Date(ms))
}

export interface ExportFile {
  name: string
  type: string
  text: string
}

/** One note as Markdown; an enciphered body is not written out. */
export function noteMarkdownFile(note: Pick<Note, 'title' | 'content'>): ExportFile {
  const content = isEnciphered(note.content) ? '*(şifreli içerik)*' : (note.content ?? '')
  return {
    name: `${note.title || 'not'}.md`,
    type: 'text/markdown',
    text: `# ${note.title || 'Başlıksız'}\n\n${content}`,
  }
}

/** Every note as JSON; enciphered notes keep their enciphered body. */
export function allNotesFile(notes: readonly Note[], now: Date = new Date()): ExportFile {
  const body = {
    exportedAt: now.toISOString(),
    noteCount: notes.length,
    notes: notes.map((n) => ({ title: n.title, content: n.content, color: n.color, isPinned: n.isPinned, createdAt: n.createdAt, updatedAt: n.updatedAt })),
  }
  return { name: `notlar-${now.toISOString().slice(0, 10)}.json`, type: 'application/json', text: JSON.stringify(body, null, 2) }
}

export interface ReminderKind {
  type: ReminderType
  label: string
  icon: string
  description: string
  needsTime: boolean
  sendsInterval: boolean
  sendsMaximum: boolean
}

export const REMINDER_KINDS: readonly ReminderKind[] = [
  { type: 'once', label: 'Tek Seferlik', icon: '⏰', description: 'Belirlenen zamanda bir kez', needsTime: true, sendsInterval: false, sendsMaximum: false },
  { type: 'recurring', label: 'Tekrarlayan', icon: '🔁', description: 'Belirli aralıklarla tekrar', needsTime: true, sendsInterval: true, sendsMaximum: false },
  { type: 'hourly', label: 'Saatlik', icon: '🕐', description: 'Her saat başı', needsTime: true, sendsInterval: false, sendsMaximum: false },
  { type: 'until_ack', label: 'Onaya Kadar', icon: '✅', description: 'Onaylanana kadar tekrar', needsTime: true, sendsInterval: true, sendsMaximum: true },
  { type: 'continuous', label: 'Sürekli', icon: '♾️', description: 'Durdurulana kadar', needsTime: false, sendsInterval: true, sendsMaximum: false },
  { type: 'on_visit', label: 'Girişte', icon: '🏠', description: 'Uygulamaya girdiğinde', needsTime: false, sendsInterval: false, sendsMaximum: false },
  { type: 'on_leave', label: 'Çıkışta', icon: '👋', description: 'Uygulamadan çıktığında', needsTime: false, sendsInterval: false, sendsMaximum: false },
]

/** The label of a reminder type; the raw value when unknown. */
export function reminderLabel(type: string): string {
  return REMINDER_KINDS.find((k) => k.type === type)?.label ?? type
}

export interface ReminderForm {
  channel: ReminderChannel
  type: ReminderType
  message: string
  /** YYYY-MM-DD */
  date: string
  /** HH:MM */
  time: string
  interval: number
  maximum: number
}

/** The request of a reminder form; the date and time are read as local time. */
export function reminderBody(form: ReminderForm, noteTitle: string | null | undefined): ReminderBody {
  const kind = REMINDER_KINDS.find((k) => k.type === form.type)!
  let remindAt: string | null = null
  if (form.date && form.time) {
    const [y, mo, d] = form.date.split('-').map(Number)
    const [h, mi] = form.time.split(':').map(Number)
    const at = new Date(y!, mo! - 1, d!, h!, mi!)
    remindAt = Number.isNaN(at.getTime()) ? null : at.toISOString()
  }
  return {
    reminderType: form.type,
    channel: form.channel,
    message: form.message.trim() ? form.message : noteTitle || 'Hatırlatıcı',
    remindAt,
    intervalMinutes: kind.sendsInterval ? form.interval : null,
    maxReminders: kind.sendsMaximum ? form.maximum : null,
  }
}

/** Whether the chosen type needs a date and time that the form lacks. */
export function reminderLacksTime(form: ReminderForm): boolean {
  const kind = REMINDER_KINDS.find((k) => k.type === form.type)!
  return kind.needsTime && (!form.date || !form.time)
}
