// An in-memory mail service behind `mailApi` for the tests of the poller and the view: accounts,
// sessions, folders and messages, with the calls recorded.
import { vi } from 'vitest'
import type { ApiResult } from '../app/api/client'
import { mailApi, type MailFolder, type MailMessage, type MailSession, type SavedAccount } from './mailApi'

export interface FakeMessage extends MailMessage {
  isRead: boolean
  messageId?: string
}

export interface FakeMail {
  saved: SavedAccount[]
  sessions: MailSession[]
  /** Messages per address and folder. */
  boxes: Record<string, Record<string, FakeMessage[]>>
  /** Addresses whose server cannot be reached. */
  down: Set<string>
  /** Errors to answer once per member name. */
  failOnce: Record<string, string>
  calls: { member: string; args: unknown[] }[]
  sent: { sessionId: string; to: string; cc?: string; subject: string; body: string; isHtml: boolean }[]
  mailbox: { exists: boolean; mailbox?: { address: string; username: string; usedBytes: number; quotaBytes: number; locked: boolean; imap: { host: string; port: number; security: string }; smtp: { host: string; port: number; security: string } } }
  add(email: string, message: Partial<FakeMessage> & { subject: string }, folder?: string): FakeMessage
}

const ok = <T>(data?: T): ApiResult<T> => ({ ok: true, status: 200, data })
const fail = (error: string, status = 400): ApiResult<never> => ({ ok: false, status, error })

export function installFakeMail(): FakeMail {
  let nextSession = 1
  let nextUid = 1
  const fake: FakeMail = {
    saved: [],
    sessions: [],
    boxes: {},
    down: new Set(),
    failOnce: {},
    calls: [],
    sent: [],
    mailbox: { exists: false },
    add(email, message, folder = 'INBOX') {
      const box = (fake.boxes[email] ??= { INBOX: [] })
      const list = (box[folder] ??= [])
      const m: FakeMessage = { uniqueId: String(nextUid++), isRead: false, from: { name: 'Gönderen', email: 'g@example.test' }, date: new Date().toISOString(), ...message }
      list.unshift(m)
      return m
    },
  }
  const session = (id: string) => fake.sessions.find((s) => s.id === id)
  const open = (email: string): MailSession => {
    const s = { id: `s${nextSession++}`, email }
    fake.sessions.push(s)
    return s
  }
  // The members' own argument lists vary; each stand-in names its arguments' types itself.
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  function member<K extends keyof typeof mailApi>(name: K, impl: (...args: any[]) => ApiResult<unknown>) {
    vi.spyOn(mailApi, name).mockImplementation((async (...args: unknown[]) => {
      fake.calls.push({ member: name, args })
      const once = fake.failOnce[name]
      if (once !== undefined) {
        delete fake.failOnce[name]
        return fail(once)
      }
      return impl(...args)
    }) as never)
  }
  const folderOf = (sessionId: string, name: string) => {
    const s = session(sessionId)
    if (!s) return null
    return ((fake.boxes[s.email ?? ''] ??= { INBOX: [] })[name] ??= [])
  }
  member('mailbox', () => ok(fake.mailbox))
  member('createMailbox', () => ok())
  member('resetMailboxPassword', () => ok({ password: 'yeni-parola' }))
  member('sessions', () => ok([...fake.sessions]))
  member('savedAccounts', () => ok([...fake.saved]))
  member('connect', (req: { username: string; email?: string }) => ok(open(req.email || req.username)))
  member('connectSaved', (id: number) => {
    const a = fake.saved.find((x) => x.id === id)
    if (!a) return fail('Kayıtlı hesap bulunamadı', 404)
    if (fake.down.has(a.email)) return fail('Sunucuya bağlanılamadı', 502)
    return ok(open(a.email))
  })
  member('deleteSaved', (id: number) => {
    fake.saved = fake.saved.filter((a) => a.id !== id)
    return ok()
  })
  member('disconnect', (id: string) => {
    fake.sessions = fake.sessions.filter((s) => s.id !== id)
    return ok()
  })
  member('folders', (id: string) => {
    const s = session(id)
    if (!s) return fail('Oturum bulunamadı', 404)
    const box = fake.boxes[s.email ?? ''] ?? { INBOX: [] }
    const folders: MailFolder[] = Object.entries(box).map(([name, list]) => ({
      name,
      unreadCount: list.filter((m) => !m.isRead).length,
      totalCount: list.length,
      isInbox: name === 'INBOX',
      isSent: name === 'Sent',
      isDrafts: name === 'Drafts',
      isSpam: name === 'Spam',
      isTrash: name === 'Trash',
    }))
    return ok(folders)
  })
  member('messages', (id: string, folder: string, page: number, size: number) => {
    const list = folderOf(id, folder)
    if (!list) return fail('Oturum bulunamadı', 404)
    const messages = list.slice((page - 1) * size, page * size).map((m) => ({
      uniqueId: m.uniqueId,
      id: Number(m.uniqueId),
      messageId: m.messageId,
      from: m.from,
      date: m.date,
      subject: m.subject,
      isRead: m.isRead,
      hasAttachments: (m.attachments?.length ?? 0) > 0,
    }))
    return ok({ messages, totalCount: list.length, unreadCount: list.filter((m) => !m.isRead).length })
  })
  member('message', (id: string, folder: string, uid: string) => {
    const m = folderOf(id, folder)?.find((x) => x.uniqueId === uid)
    return m ? ok(m) : fail('Mesaj bulunamadı', 404)
  })
  member('read', (id: string, folder: string, uid: string) => {
    const m = folderOf(id, folder)?.find((x) => x.uniqueId === uid)
    if (m) m.isRead = true
    return ok()
  })
  member('remove', (id: string, folder: string, uid: string) => {
    const list = folderOf(id, folder)
    if (!list) return fail('Oturum bulunamadı', 404)
    const at = list.findIndex((x) => x.uniqueId === uid)
    if (at >= 0) list.splice(at, 1)
    return ok()
  })
  member('send', (id: string, mail: { to: string; cc?: string; subject: string; body: string; isHtml: boolean }) => {
    if (!session(id)) return fail('Oturum bulunamadı', 404)
    fake.sent.push({ sessionId: id, ...mail })
    return ok()
  })
  return fake
}
