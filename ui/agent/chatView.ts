// What the chat shows besides its markup: the rows of a preview, whether a preview proposes a task,
// the work line, and the times of messages and conversations.
import { API_BASE_ORIGIN } from '../app/api/config'
import { renderMarkdown } from '../app/util/markdown'
import type { AssistantMessage } from './assistantStore'
import { TASK_PREVIEW_LABELS, UNKNOWN_TOOL_TEXT, WORK_TEXTS, toolLabel } from './toolLabels'
import { lazyDateFormat } from '../app/util/format'

export interface PreviewRow {
  label: string
  value: string
}

export function isTaskProposal(preview: Record<string, unknown> | undefined): boolean {
  return !!preview && preview.kind === 'assistant_task'
}

function shown(value: unknown, joinLists: boolean): string {
  if (typeof value === 'string') return value
  if (joinLists && Array.isArray(value)) return value.map((v) => (typeof v === 'string' ? v : JSON.stringify(v))).join(', ')
  return JSON.stringify(value)
}

/** The rows of a message's preview, as the confirmation card and the preview block show them. */
export function previewRows(message: AssistantMessage): PreviewRow[] {
  const preview = message.preview ?? {}
  if (isTaskProposal(preview)) {
    return Object.entries(preview)
      .filter(([k, v]) => k !== 'kind' && k !== 'warning' && v !== null && v !== undefined && v !== '')
      .map(([k, v]) => ({ label: TASK_PREVIEW_LABELS[k] ?? k, value: shown(v, true) }))
  }
  const rows = Object.entries(preview)
    .filter(([k]) => k !== 'subject' && k !== 'body')
    .map(([k, v]) => ({ label: k, value: shown(v, false) }))
  if (message.editSubject !== undefined) rows.push({ label: 'subject', value: message.editSubject })
  if (message.editBody !== undefined) rows.push({ label: 'body', value: message.editBody })
  return rows
}

export function previewWarning(message: AssistantMessage): string {
  const w = message.preview?.warning
  return isTaskProposal(message.preview) && typeof w === 'string' ? w : ''
}

/** The work line while a loop runs. */
export function workLine(continuing: boolean, progressKey: string, rotation: number): string {
  if (continuing) return '⏩ Devam ediyor…'
  if (progressKey) return toolLabel(progressKey)
  return WORK_TEXTS[rotation % WORK_TEXTS.length]!
}

export { UNKNOWN_TOOL_TEXT }

/** An assistant answer as sanitised HTML; a text that fails to render is shown as itself. */
export function answerHtml(text: string): string | null {
  try {
    // An answer may quote mail, notes or pages of others: images only from the service itself.
    return renderMarkdown(text, { imageOrigin: API_BASE_ORIGIN })
  } catch {
    return null
  }
}

const HOUR_MINUTE = lazyDateFormat({ hour: '2-digit', minute: '2-digit' })
const DAY_MONTH = lazyDateFormat({ day: '2-digit', month: '2-digit' })
const DAY_MONTH_TIME = lazyDateFormat({ day: '2-digit', month: '2-digit', hour: '2-digit', minute: '2-digit' })

export const messageTime = (at: number): string => HOUR_MINUTE.format(new Date(at))

/** Hours and minutes today, else day and month. */
export function conversationDate(iso: string | null | undefined, now = new Date()): string {
  if (!iso) return ''
  const t = Date.parse(iso)
  if (Number.isNaN(t)) return ''
  const d = new Date(t)
  const today = d.getFullYear() === now.getFullYear() && d.getMonth() === now.getMonth() && d.getDate() === now.getDate()
  return today ? HOUR_MINUTE.format(d) : DAY_MONTH.format(d)
}

/** Day, month, hour and minute in Turkish form; "—" without a time. */
export function taskTime(iso: string | null | undefined): string {
  if (!iso) return '—'
  const t = Date.parse(iso)
  return Number.isNaN(t) ? '—' : DAY_MONTH_TIME.format(new Date(t))
}
