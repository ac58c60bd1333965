// The mail view's pure rules: folder labels and order, pages, dates and sizes, the quote of a reply or
// forward (every text that is not the quoted mail's own HTML is escaped), the sender choices, the connect
// form's ports and presets.
import DOMPurify from 'dompurify'
import { keepLoadsLocal } from '../app/util/remoteLoads'
import type { MailFolder, MailMessage, MailPerson, MailSession, MessageSummary, SavedAccount } from './mailApi'

export const PAGE_SIZE = 50

// A sanitiser of the mail's own, so that its hooks touch no other HTML of the page.
let mailPurifier: typeof DOMPurify | null = null
function purifier(): typeof DOMPurify {
  if (!mailPurifier) {
    mailPurifier = DOMPurify(window)
    keepLoadsLocal(mailPurifier)
  }
  return mailPurifier
}

/**
 * A mail's HTML without scripts, event handlers or script links, and without anything that would load
 * from the network when it is shown (remote images, style sheets, fonts, media); layout, inline styles
 * and inline images stay.
 */
export function cleanMailHtml(html: string): string {
  return DOMPurify.isSupported ? purifier().sanitize(html, { ADD_ATTR: ['target'] }) : escapeHtml(html)
}

/** The quoted HTML of a reply or forward: without scripts, but with its images, as the earlier mail had them
 * (it goes to the recipient and is not shown here). */
function cleanQuotedHtml(html: string): string {
  return DOMPurify.isSupported ? DOMPurify.sanitize(html, { ADD_ATTR: ['target'] }) : escapeHtml(html)
}

/** The frame's policy: nothing from the network, only inline styles and inline (`data:`) images and fonts. */
export const MAIL_FRAME_POLICY = "default-src 'none'; img-src data:; style-src 'unsafe-inline'; font-src data:"

export function escapeHtml(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;')
}

// ---- folders

export const SPECIAL_FOLDERS = [
  { flag: 'isInbox', label: 'Gelen Kutusu', icon: 'pi pi-inbox' },
  { flag: 'isSent', label: 'Gönderilenler', icon: 'pi pi-send' },
  { flag: 'isDrafts', label: 'Taslaklar', icon: 'pi pi-file-edit' },
  { flag: 'isSpam', label: 'İstenmeyen', icon: 'pi pi-ban' },
  { flag: 'isTrash', label: 'Çöp Kutusu', icon: 'pi pi-trash' },
] as const

type Flag = (typeof SPECIAL_FOLDERS)[number]['flag']

export function specialOf(folder: MailFolder): (typeof SPECIAL_FOLDERS)[number] | undefined {
  return SPECIAL_FOLDERS.find((s) => folder[s.flag as Flag])
}

export function folderLabel(folder: MailFolder): string {
  return specialOf(folder)?.label ?? folder.name
}

export function currentFolderLabel(folders: MailFolder[], name: string): string {
  const folder = folders.find((f) => f.name === name)
  return folder ? folderLabel(folder) : name
}

/** The special folders in table order (the first folder with each flag), then the rest by Turkish collation. */
export function orderFolders(folders: MailFolder[]): { special: MailFolder[]; other: MailFolder[] } {
  const special: MailFolder[] = []
  for (const s of SPECIAL_FOLDERS) {
    const f = folders.find((x) => x[s.flag as Flag])
    if (f && !special.includes(f)) special.push(f)
  }
  const other = folders.filter((f) => !special.includes(f)).sort((a, b) => a.name.localeCompare(b.name, 'tr'))
  return { special, other }
}

/** The count a folder shows: its unread mail, or for drafts, spam and trash without unread mail its total. */
export function folderCount(folder: MailFolder): number {
  if (folder.unreadCount > 0) return folder.unreadCount
  if (folder.isDrafts || folder.isSpam || folder.isTrash) return folder.totalCount
  return 0
}

export function pageCount(total: number): number {
  return Math.max(1, Math.ceil(total / PAGE_SIZE))
}

export function clampPage(page: number, total: number): number {
  return Math.min(Math.max(1, page), pageCount(total))
}

// ---- dates and sizes

const DAY_MS = 86_400_000

export function listDate(iso: string | undefined, now = Date.now()): string {
  if (!iso) return ''
  const at = Date.parse(iso)
  if (Number.isNaN(at)) return iso
  const d = new Date(at)
  if (now - at < DAY_MS) return d.toLocaleTimeString('tr-TR', { hour: '2-digit', minute: '2-digit' })
  if (now - at < 7 * DAY_MS) return d.toLocaleDateString('tr-TR', { weekday: 'short' })
  return d.toLocaleDateString('tr-TR', { day: '2-digit', month: 'short' })
}

export function fullDate(iso: string | undefined): string {
  if (!iso) return ''
  const at = Date.parse(iso)
  return Number.isNaN(at) ? iso : new Date(at).toLocaleString('tr-TR')
}

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB', 'PB']

/** Steps of 1,024; one decimal below 10 (above bytes), otherwise rounded; "0 B" for none. */
export function formatSize(bytes: number | undefined): string {
  if (!bytes || !Number.isFinite(bytes) || bytes <= 0) return '0 B'
  let i = 0
  let value = bytes
  while (value >= 1024 && i < UNITS.length - 1) {
    value /= 1024
    i++
  }
  const text = i > 0 && value < 10 ? value.toFixed(1) : String(Math.round(value))
  return `${text} ${UNITS[i]}`
}

export function quotaPercent(used: number | undefined, quota: number | undefined): number {
  if (!quota || quota <= 0) return 0
  return Math.min(100, ((used ?? 0) / quota) * 100)
}

// ---- replies and forwards

export const REPLY_LABEL = 'Önceki mesaj'
export const FORWARD_LABEL = 'İletilen mesaj'

function senderLine(from: MailPerson | undefined): string {
  if (!from) return ''
  const name = from.name ?? ''
  const email = from.email ?? ''
  return `${name} ${email ? `<${email}>` : ''}`.trim()
}

/**
 * The quoted earlier message: a header of escaped texts, then its HTML body (without its scripts, which
 * would otherwise go on to the recipient in the user's name) or its escaped text body.
 */
export function buildQuote(label: string, message: MailMessage): string {
  const header =
    `---------- ${escapeHtml(label)} ----------<br>` +
    `Kimden: ${escapeHtml(senderLine(message.from))}` +
    `<br>Konu: ${escapeHtml(message.subject ?? '')}` +
    `<br>Tarih: ${escapeHtml(fullDate(message.date))}`
  const body = message.htmlBody
    ? cleanQuotedHtml(message.htmlBody)
    : `<pre style="white-space:pre-wrap;font-family:inherit;margin:0">${escapeHtml(message.textBody ?? '')}</pre>`
  return (
    '<br><div style="border-left:2px solid #ccc;padding-left:12px;margin-top:8px">' +
    `<div style="font-size:12px;color:#666;margin-bottom:10px">${header}</div>` +
    body +
    '</div>'
  )
}

/** What is sent: with a quote, the typed note escaped with "<br>" line breaks, then the quote, as HTML. */
export function composeBody(note: string, quote: string, isHtml: boolean): { body: string; isHtml: boolean } {
  if (!quote) return { body: note, isHtml }
  return { body: `<div>${escapeHtml(note).replace(/\r?\n/g, '<br>')}</div>${quote}`, isHtml: true }
}

export function replySubject(subject: string | undefined): string {
  return `Re: ${subject ?? ''}`
}

export function forwardSubject(subject: string | undefined): string {
  return `Fwd: ${subject ?? ''}`
}

export function composeTitle(subject: string): string {
  if (subject.startsWith('Fwd:')) return 'Yönlendir'
  if (subject.startsWith('Re:')) return 'Yanıtla'
  return 'Yeni Mesaj'
}

// ---- senders

export interface SenderChoice {
  key: string
  address: string
  managed: boolean
}

const same = (a: string | undefined, b: string | undefined) => (a ?? '').toLowerCase() === (b ?? '').toLowerCase()

export function senderChoices(
  sessions: MailSession[],
  saved: SavedAccount[],
  managedAddress: string | undefined,
): SenderChoice[] {
  const choices: SenderChoice[] = []
  for (const s of sessions) {
    const address = s.email || s.id
    choices.push({ key: `sid:${s.id}`, address, managed: !!managedAddress && same(address, managedAddress) })
  }
  for (const a of saved) {
    if (choices.some((c) => same(c.address, a.email))) continue
    choices.push({ key: `acc:${a.id}`, address: a.email, managed: a.isManaged || (!!managedAddress && same(a.email, managedAddress)) })
  }
  return [...choices.filter((c) => c.managed), ...choices.filter((c) => !c.managed)]
}

/** A new message's sender: the first managed choice, else the current session's, else the first. */
export function defaultSender(choices: SenderChoice[], currentSessionId: string | null): string {
  return (
    choices.find((c) => c.managed)?.key ??
    choices.find((c) => c.key === `sid:${currentSessionId}`)?.key ??
    choices[0]?.key ??
    ''
  )
}

/** A reply's or forward's sender: the current session's choice when listed, else as for a new message. */
export function replySender(choices: SenderChoice[], currentSessionId: string | null): string {
  return choices.find((c) => c.key === `sid:${currentSessionId}`)?.key ?? defaultSender(choices, currentSessionId)
}

// ---- deep links

export function findLinkedMessage(messages: MessageSummary[], msg: string | undefined, subject: string | undefined): MessageSummary | undefined {
  if (msg) {
    const byId = messages.find((m) => m.messageId === msg) ?? messages.find((m) => m.uniqueId === msg || String(m.id ?? '') === msg)
    if (byId) return byId
  }
  if (subject !== undefined && subject !== '') return messages.find((m) => (m.subject ?? '') === subject)
  return undefined
}

// ---- the connect form

export type MailProtocol = 'imap' | 'pop3'

export function defaultPort(type: MailProtocol, ssl: boolean): number {
  if (type === 'imap') return ssl ? 993 : 143
  return ssl ? 995 : 110
}

export interface MailPreset {
  label: string
  imapHost: string
  imapPort: number
  smtpHost: string
  smtpPort: number
  separateSender?: boolean
  domain?: string
}

export const MAIL_PRESETS: MailPreset[] = [
  { label: 'Zemlor', imapHost: 'mail.zemlor.com', imapPort: 993, smtpHost: 'mail.zemlor.com', smtpPort: 465, separateSender: true, domain: 'zemlor.com' },
  { label: 'Gmail', imapHost: 'imap.gmail.com', imapPort: 993, smtpHost: 'smtp.gmail.com', smtpPort: 587 },
  { label: 'Outlook', imapHost: 'outlook.office365.com', imapPort: 993, smtpHost: 'smtp.office365.com', smtpPort: 587 },
  { label: 'Yahoo', imapHost: 'imap.mail.yahoo.com', imapPort: 993, smtpHost: 'smtp.mail.yahoo.com', smtpPort: 587 },
  { label: 'iCloud', imapHost: 'imap.mail.me.com', imapPort: 993, smtpHost: 'smtp.mail.me.com', smtpPort: 587 },
  { label: 'Yandex', imapHost: 'imap.yandex.com', imapPort: 993, smtpHost: 'smtp.yandex.com', smtpPort: 587 },
]

/** The HTML document of a mail for its sandboxed frame: links open a new window, the theme's colours. */
export function frameDocument(html: string): string {
  return (
    // The policy comes first: it governs only what the document names after it.
    `<!doctype html><html><head><meta http-equiv="Content-Security-Policy" content="${MAIL_FRAME_POLICY}">` +
    '<meta charset="utf-8"><base target="_blank">' +
    '<style>body{margin:0;padding:18px;font-family:-apple-system,Segoe UI,Roboto,Arial,sans-serif;font-size:14px;' +
    'line-height:1.55;color:#E6E8EC;background:#161922;word-break:break-word;overflow-wrap:anywhere}' +
    'img{max-width:100%;height:auto}table{max-width:100%}pre{white-space:pre-wrap}' +
    'blockquote{border-left:3px solid #2A2F3C;margin-left:.4em;padding-left:1em;color:#9AA1AD}' +
    '::selection{color:#0F1115;background:#2DD4BF}a{color:#2DD4BF}</style></head><body>' +
    html +
    '</body></html>'
  )
}

/** Whether a failed call's text means the session on the service is gone. */
export function isExpiredSession(error: string | undefined): boolean {
  return !!error && (error.includes('Oturum') || error.includes('session'))
}
