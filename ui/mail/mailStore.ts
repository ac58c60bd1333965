// The `mail` store: the state and the actions of the mail page: the accounts screen (managed mailbox,
// saved accounts with their health, presets, manual connection) and an open session (folders, pages,
// messages, compose, refresh, deep links). The components only show this state and call these actions.
// The state lives as long as the page (`reset` runs when the page goes) and never past a sign-out.
import { defineStore } from 'pinia'
import { computed, onScopeDispose, reactive } from 'vue'
import { registerLifecycle } from '../app/hub/registry'
import { useJobsStore } from '../app/stores/jobsStore'
import { useLoadFailure } from '../app/util/loadFailure'
import { holdDraft, settleDraft, takeDraft } from '../app/auth/keptDrafts'
import { mailAccountHealth } from './health'
import {
  mailApi,
  type ManagedMailbox,
  type MailFolder,
  type MailMessage,
  type MailSession,
  type MessageSummary,
  type SavedAccount,
} from './mailApi'
import {
  FORWARD_LABEL,
  MAIL_PRESETS,
  PAGE_SIZE,
  REPLY_LABEL,
  buildQuote,
  clampPage,
  composeBody,
  defaultPort,
  defaultSender,
  findLinkedMessage,
  forwardSubject,
  isExpiredSession,
  pageCount,
  replySender,
  replySubject,
  senderChoices,
  type MailPreset,
  type MailProtocol,
} from './mailText'
import { failureText } from '../app/api/errors'

export const FLASH_MS = 3000
export const REFRESH_MS = 60_000
export const MAIL_JOB_ID = 'mail-session'
export const EXPIRED_TEXT = 'Oturum süresi doldu, tekrar bağlan'

export type MobilePane = 'folders' | 'list' | 'detail'

export interface ConnectForm {
  type: MailProtocol
  host: string
  port: number
  username: string
  email: string
  password: string
  ssl: boolean
  smtpHost: string
  smtpPort: number
  separateSender: boolean
  domain: string | null
}

export interface ComposeModel {
  to: string
  cc: string
  subject: string
  body: string
  isHtml: boolean
  quote: string
  /**
   * A send whose answer was lost: the session it went through and when it left. The service may have sent
   * it, so the next send looks in that session's sent folder first instead of sending a second copy.
   */
  unsure?: { sessionId: string; at: number } | null
}

const COMPOSE_DRAFT = 'mail:compose'

export const MAIL_LOST_ANSWER_TEXT = 'Yanıt gelmedi; gönderilenler klasörüne bakılıyor…'
export const MAIL_UNKNOWN_OUTCOME_TEXT = 'Mailin gidip gitmediği anlaşılamadı. “Gönder” önce gönderilenlere bakar; ikinci kopya gitmez.'
/** How far the service's clock may be behind ours when a sent mail's date is compared with the send. */
const CLOCK_SLACK_MS = 2 * 60_000

export function emptyConnectForm(): ConnectForm {
  return {
    type: 'imap',
    host: '',
    port: 993,
    username: '',
    email: '',
    password: '',
    ssl: true,
    smtpHost: '',
    smtpPort: 587,
    separateSender: false,
    domain: null,
  }
}

function emptyCompose(): ComposeModel {
  return { to: '', cc: '', subject: '', body: '', isHtml: false, quote: '' }
}

const same = (a: string | undefined, b: string | undefined) => (a ?? '').toLowerCase() === (b ?? '').toLowerCase()
const failure = (r: { ok: boolean; status?: number; error?: string }, fallback: string) => failureText(r, fallback)

function initialState() {
  return {
    sessions: [] as MailSession[],
    saved: [] as SavedAccount[],
    sessionId: null as string | null,
    address: '',
    flash: '',
    folders: [] as MailFolder[],
    folder: 'INBOX',
    messages: [] as MessageSummary[],
    message: null as MailMessage | null,
    mobilePane: 'list' as MobilePane,
    page: 1,
    total: 0,
    unread: 0,
    loadingFolders: false,
    loadingMessages: false,
    loadingMessage: false,
    connecting: false,
    connectingSaved: null as number | null,
    form: emptyConnectForm(),
    showForm: false,
    compose: null as ComposeModel | null,
    sender: '',
    sending: false,
    /** Why the open compose dialog did not send; shown inside it. */
    composeError: '',
    confirm: null as null | { title: string; message: string; run: () => unknown },
    refreshing: false,
    mailbox: null as ManagedMailbox | null,
    mailboxNotice: null as null | { canCreate: boolean; error: string },
    creatingMailbox: false,
    settingsOpen: false,
    freshPassword: '',
  }
}

export const useMailStore = defineStore('mail', () => {
  const jobs = useJobsStore()
  const s = reactive(initialState())
  // The open folder's list that did not come is said (with a retry) in place of "Mesaj yok.".
  const messagesFailure = useLoadFailure(() => loadMessages())
  let flashTimer: ReturnType<typeof setTimeout> | null = null

  function flash(text: string): void {
    s.flash = text
    if (flashTimer) clearTimeout(flashTimer)
    flashTimer = setTimeout(() => {
      s.flash = ''
      flashTimer = null
    }, FLASH_MS)
  }

  const managedAccount = computed(() => s.saved.find((a) => a.isManaged))
  const otherAccounts = computed(() => s.saved.filter((a) => a !== managedAccount.value))
  const pages = computed(() => pageCount(s.total))
  const choices = computed(() => senderChoices(s.sessions, s.saved, s.mailbox?.address ?? managedAccount.value?.email))

  // ---- lists

  async function loadLists(): Promise<void> {
    const [sessions, saved] = await Promise.all([mailApi.sessions(), mailApi.savedAccounts()])
    if (sessions.ok && Array.isArray(sessions.data)) s.sessions = sessions.data
    if (saved.ok && Array.isArray(saved.data)) s.saved = saved.data
  }

  async function loadMailbox(): Promise<void> {
    const r = await mailApi.mailbox()
    if (r.ok && r.data) {
      if (r.data.exists && r.data.mailbox) {
        s.mailbox = r.data.mailbox
        s.mailboxNotice = null
      } else {
        s.mailbox = null
        s.mailboxNotice = {
          canCreate: r.data.canCreate !== false,
          error: r.data.error || r.data.message || 'Zemlor posta kutun henüz açılmamış.',
        }
      }
    } else {
      s.mailboxNotice = { canCreate: true, error: failure(r, 'Posta kutusu bilgisi alınamadı') }
    }
  }

  async function createMailbox(): Promise<void> {
    s.creatingMailbox = true
    try {
      const r = await mailApi.createMailbox()
      if (!r.ok) {
        s.mailboxNotice = { canCreate: true, error: failure(r, 'Posta kutusu açılamadı') }
        return
      }
      await Promise.all([loadMailbox(), loadLists()])
      if (managedAccount.value) await openSaved(managedAccount.value)
    } finally {
      s.creatingMailbox = false
    }
  }

  // ---- sessions

  /** Leaves the session when the failure says it is gone; returns whether it did. */
  function expired(error: string | undefined): boolean {
    if (!s.sessionId || !isExpiredSession(error)) return false
    flash(EXPIRED_TEXT)
    leave()
    return true
  }

  async function openSession(session: MailSession, address: string): Promise<void> {
    s.sessionId = session.id
    s.address = address
    s.folder = 'INBOX'
    s.message = null
    s.page = 1
    jobs.start({ id: MAIL_JOB_ID, label: `Mail: ${address}`, path: '/server/mail', icon: 'pi pi-envelope', cancel: () => end(), session: true })
    await loadLists()
    await Promise.all([loadFolders(), loadMessages()])
    giveBackCompose()
  }

  /** Opens again the mail whose send a lost sign-in interrupted, with what the user had typed. */
  function giveBackCompose(): void {
    const kept = takeDraft<ComposeModel>(COMPOSE_DRAFT)
    if (!kept) return
    s.compose = { ...kept, unsure: null }
    s.composeError = ''
    s.sender = defaultSender(choices.value, s.sessionId)
  }

  async function chooseOpenSession(session: MailSession): Promise<void> {
    s.sessionId = session.id
    s.address = session.email || session.id
    s.folder = 'INBOX'
    s.message = null
    s.page = 1
    await Promise.all([loadFolders(), loadMessages()])
    giveBackCompose()
  }

  async function openSaved(account: SavedAccount): Promise<void> {
    const open = s.sessions.find((x) => same(x.email, account.email))
    if (open) {
      await openSession(open, account.email)
      return
    }
    s.connectingSaved = account.id
    try {
      const r = await mailApi.connectSaved(account.id)
      if (r.ok && r.data?.id) {
        if (!account.isManaged) mailAccountHealth.clear(account.id)
        await openSession(r.data, account.email)
      } else {
        if (!account.isManaged) mailAccountHealth.recordFailure(account.id, r.ok ? undefined : r.error)
        flash(failure(r, 'Bağlantı hatası'))
      }
    } finally {
      s.connectingSaved = null
    }
  }

  function leave(): void {
    jobs.finish(MAIL_JOB_ID)
    s.sessionId = null
    s.address = ''
    s.folders = []
    s.messages = []
    s.message = null
    s.compose = null
    messagesFailure.clear()
  }

  async function end(): Promise<void> {
    const id = s.sessionId
    if (id) await mailApi.disconnect(id)
    leave()
    await loadLists()
    flash('Bağlantı kesildi')
  }

  function addAccount(): void {
    leave()
    s.showForm = true
  }

  // ---- the connect form

  function setType(type: MailProtocol): void {
    s.form.type = type
    s.form.port = defaultPort(type, s.form.ssl)
  }

  function setSsl(ssl: boolean): void {
    s.form.ssl = ssl
    s.form.port = defaultPort(s.form.type, ssl)
  }

  function applyPreset(p: MailPreset): void {
    Object.assign(s.form, {
      type: 'imap',
      ssl: true,
      host: p.imapHost,
      port: p.imapPort,
      smtpHost: p.smtpHost,
      smtpPort: p.smtpPort,
      separateSender: !!p.separateSender,
      domain: p.domain ?? null,
      email: '',
    })
  }

  async function connectManual(): Promise<void> {
    const f = s.form
    if (!f.host.trim() || !f.username.trim() || !f.password) {
      flash('Host, kullanıcı ve parola gerekli')
      return
    }
    let email = f.email.trim()
    if (f.separateSender) {
      if (!email && f.domain) email = `${f.username.trim()}@${f.domain}`
      if (!email || !email.includes('@')) {
        flash('Gönderen e-posta gerekli')
        return
      }
    }
    s.connecting = true
    try {
      const r = await mailApi.connect({
        type: f.type === 'pop3' ? 1 : 0,
        host: f.host.trim(),
        port: Number(f.port),
        username: f.username.trim(),
        email: f.separateSender ? email : undefined,
        password: f.password,
        useSsl: f.ssl,
        smtpHost: f.smtpHost.trim() || undefined,
        smtpPort: Number(f.smtpPort),
      })
      if (!r.ok || !r.data?.id) {
        flash(failure(r, 'Bağlantı hatası'))
        return
      }
      flash('Bağlandı')
      s.showForm = false
      const address = email || f.username.trim()
      const saved = s.saved.find((a) => same(a.email, address))
      if (saved) mailAccountHealth.clear(saved.id)
      s.form = emptyConnectForm()
      await openSession(r.data, address)
    } finally {
      s.connecting = false
    }
  }

  // ---- removal

  function askRemove(account: SavedAccount): void {
    if (account.isManaged) {
      flash('Zemlor posta kutusu kaldırılamaz')
      return
    }
    s.confirm = {
      title: 'Hesabı kaldır',
      message: `${account.email} bu uygulamadan kaldırılsın mı? Maillerin sunucuda kalır.`,
      run: () => remove(account),
    }
  }

  async function remove(account: SavedAccount): Promise<void> {
    const open = s.sessions.find((x) => same(x.email, account.email))
    if (open) await mailApi.disconnect(open.id)
    const r = await mailApi.deleteSaved(account.id)
    if (!r.ok) {
      flash(failure(r, 'Kaldırılamadı'))
      return
    }
    mailAccountHealth.clear(account.id)
    flash('Hesap kaldırıldı')
    await loadLists()
    if (same(s.address, account.email)) {
      leave()
      if (managedAccount.value) await openSaved(managedAccount.value)
    }
  }

  // ---- folders, pages and messages

  async function loadFolders(silent = false): Promise<void> {
    const id = s.sessionId
    if (!id) return
    if (!silent) s.loadingFolders = true
    try {
      const r = await mailApi.folders(id)
      if (id !== s.sessionId) return
      if (r.ok && Array.isArray(r.data)) s.folders = r.data
      else if (!r.ok) expired(r.error)
    } finally {
      if (!silent) s.loadingFolders = false
    }
  }

  async function loadMessages(silent = false): Promise<void> {
    const id = s.sessionId
    if (!id) return
    if (!silent) s.loadingMessages = true
    try {
      const r = await mailApi.messages(id, s.folder, s.page, PAGE_SIZE)
      if (id !== s.sessionId) return
      if (r.ok && r.data) {
        messagesFailure.note(r)
        s.messages = Array.isArray(r.data.messages) ? r.data.messages : []
        s.total = r.data.totalCount ?? 0
        s.unread = r.data.unreadCount ?? 0
      } else if (!r.ok && !expired(r.error) && !silent) {
        messagesFailure.note(r)
      }
    } finally {
      if (!silent) s.loadingMessages = false
    }
  }

  async function chooseFolder(name: string): Promise<void> {
    s.folder = name
    s.mobilePane = 'list'
    s.message = null
    s.page = 1
    await loadMessages()
  }

  async function goToPage(page: number): Promise<void> {
    s.page = clampPage(page, s.total)
    await loadMessages()
  }

  async function openMessage(summary: MessageSummary): Promise<void> {
    const id = s.sessionId
    if (!id) return
    s.mobilePane = 'detail'
    s.loadingMessage = true
    s.message = null
    try {
      const r = await mailApi.message(id, s.folder, summary.uniqueId)
      if (r.ok && r.data) {
        s.message = r.data
        if (!summary.isRead) {
          summary.isRead = true
          void mailApi.read(id, s.folder, summary.uniqueId)
        }
      } else if (!r.ok && !expired(r.error)) {
        flash(failure(r, 'Mesaj yüklenemedi'))
      }
    } finally {
      s.loadingMessage = false
    }
  }

  function askDelete(summary: MessageSummary): void {
    s.confirm = { title: 'Mesajı Sil', message: 'Bu mesaj silinsin mi?', run: () => deleteMessage(summary) }
  }

  async function deleteMessage(summary: MessageSummary): Promise<void> {
    const id = s.sessionId
    if (!id) return
    const r = await mailApi.remove(id, s.folder, summary.uniqueId)
    if (!r.ok) {
      if (!expired(r.error)) flash('Silinemedi')
      return
    }
    s.messages = s.messages.filter((m) => m !== summary)
    if (s.message?.uniqueId === summary.uniqueId) s.message = null
    flash('Silindi')
  }

  function inboxUnread(): number {
    return s.folders.find((f) => f.isInbox)?.unreadCount ?? 0
  }

  async function refresh(byUser = false): Promise<void> {
    if (!s.sessionId || s.refreshing) return
    s.refreshing = true
    const id = s.sessionId
    try {
      const before = inboxUnread()
      await Promise.all([loadFolders(true), loadMessages(true)])
      if (s.sessionId !== id) return // the session ended meanwhile (expired, left)
      const rise = inboxUnread() - before
      if (rise > 0) flash(`${rise} yeni mesaj`)
      else if (byUser) flash('Güncel')
    } finally {
      s.refreshing = false
    }
  }

  function onMailReceived(detail: unknown): void {
    if (!s.sessionId) return
    const address = (detail as { address?: string } | null)?.address
    if (address && !same(address, s.address)) return
    void refresh()
  }

  // ---- compose

  function newMessage(): void {
    s.compose = emptyCompose()
    s.composeError = ''
    s.sender = defaultSender(choices.value, s.sessionId)
  }

  function reply(forward = false): void {
    const m = s.message
    if (!m) return
    s.compose = {
      ...emptyCompose(),
      to: forward ? '' : (m.from?.email ?? ''),
      subject: forward ? forwardSubject(m.subject) : replySubject(m.subject),
      quote: buildQuote(forward ? FORWARD_LABEL : REPLY_LABEL, m),
    }
    s.composeError = ''
    s.sender = replySender(choices.value, s.sessionId)
  }

  async function send(): Promise<void> {
    const c = s.compose
    if (!c) return
    s.composeError = ''
    if (!c.to.trim() || !c.subject.trim()) {
      s.composeError = 'Alıcı ve konu gerekli'
      return
    }
    s.sending = true
    // Held while on its way: a lost sign-in keeps the mail for the next one.
    holdDraft(COMPOSE_DRAFT, { ...c })
    try {
      let sessionId: string | null = null
      if (s.sender.startsWith('sid:')) {
        sessionId = s.sender.slice(4)
      } else if (s.sender.startsWith('acc:')) {
        const r = await mailApi.connectSaved(Number(s.sender.slice(4)))
        await loadLists()
        if (!r.ok || !r.data?.id) {
          s.composeError = failure(r, 'Gönderen hesaba bağlanılamadı')
          return
        }
        sessionId = r.data.id
      } else {
        sessionId = s.sessionId
      }
      if (!sessionId) return
      if (c.unsure) {
        const found = await sentSince(c, c.unsure)
        if (found === null) return
        if (found) return sent()
      }
      const { body, isHtml } = composeBody(c.body, c.quote, c.isHtml)
      const at = Date.now()
      const r = await mailApi.send(sessionId, { to: c.to.trim(), cc: c.cc.trim() || undefined, subject: c.subject, body, isHtml })
      if (r.ok) return sent()
      if (r.status === 0) {
        s.composeError = MAIL_LOST_ANSWER_TEXT
        const found = await sentSince(c, { sessionId, at })
        if (found === null) return
        if (found) return sent()
      }
      if (!expired(r.error)) s.composeError = failure(r, 'Gönderilemedi')
    } finally {
      settleDraft(COMPOSE_DRAFT)
      // Left while it was sent, and it did not go: the mail comes back with the reason.
      if (s.compose === null && s.composeError) s.compose = c
      s.sending = false
    }
  }

  function sent(): void {
    flash('Gönderildi')
    s.composeError = ''
    s.compose = null
  }

  /**
   * Whether the compose's mail is in the sent folder of the session it went through, dated from the send
   * on: true or false, or null when the folder could not be read (the compose then says the outcome is
   * unknown and keeps the send to look again).
   */
  async function sentSince(c: ComposeModel, send: { sessionId: string; at: number }): Promise<boolean | null> {
    const folders = await mailApi.folders(send.sessionId)
    const name = (folders.ok && Array.isArray(folders.data) ? folders.data.find((f) => f.isSent)?.name : undefined) ?? 'Sent'
    const r = folders.ok ? await mailApi.messages(send.sessionId, name, 1, PAGE_SIZE) : folders
    if (!r.ok || !r.data) {
      c.unsure = send
      s.composeError = MAIL_UNKNOWN_OUTCOME_TEXT
      return null
    }
    c.unsure = null
    const since = send.at - CLOCK_SLACK_MS
    return (r.data.messages ?? []).some((m) => (m.subject ?? '') === c.subject && (!m.date || Date.parse(m.date) >= since))
  }

  // ---- the managed mailbox's settings

  function openSettings(): void {
    s.freshPassword = ''
    s.settingsOpen = true
  }

  async function makePassword(): Promise<void> {
    const r = await mailApi.resetMailboxPassword()
    if (r.ok && r.data?.password) s.freshPassword = r.data.password
    else flash(failure(r, 'Parola oluşturulamadı'))
  }

  // ---- start and deep links

  async function start(): Promise<void> {
    await Promise.all([loadLists(), loadMailbox()])
    if (!s.sessionId && managedAccount.value) await openSaved(managedAccount.value)
  }

  /** Opens the message a notification points at; answers once the link was followed. */
  async function followLink(box: string | undefined, msg: string | undefined, subject: string | undefined): Promise<void> {
    if (!managedAccount.value) await Promise.all([loadLists(), loadMailbox()])
    const managed = managedAccount.value
    void box
    if (managed && !same(s.address, managed.email)) await openSaved(managed)
    if (!s.sessionId) return
    const inbox = s.folders.find((f) => f.isInbox)?.name ?? 'INBOX'
    if (s.folder !== inbox || s.page !== 1) {
      s.folder = inbox
      s.page = 1
    }
    await loadMessages(true)
    const found = findLinkedMessage(s.messages, msg, subject)
    if (found) await openMessage(found)
  }

  /** Leaves the open session and forgets everything: the page went, or nobody is signed in any more. */
  function reset(): void {
    if (s.sessionId) leave()
    if (flashTimer) clearTimeout(flashTimer)
    flashTimer = null
    Object.assign(s, initialState())
  }
  onScopeDispose(registerLifecycle({ onSignOut: reset }))

  return {
    s,
    messagesFailure,
    managedAccount,
    otherAccounts,
    pages,
    choices,
    presets: MAIL_PRESETS,
    flash,
    loadLists,
    loadMailbox,
    createMailbox,
    openSaved,
    chooseOpenSession,
    leave,
    end,
    addAccount,
    setType,
    setSsl,
    applyPreset,
    connectManual,
    askRemove,
    chooseFolder,
    goToPage,
    openMessage,
    askDelete,
    refresh,
    onMailReceived,
    newMessage,
    reply,
    send,
    openSettings,
    makePassword,
    start,
    followLink,
    reset,
  }
})
