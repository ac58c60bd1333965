import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { resetRegistryForTests, runSignOut } from '../app/hub/registry'
import { useJobsStore } from '../app/stores/jobsStore'
import { installFakeMail, type FakeMail } from './fakeMail'
import { mailAccountHealth, reloadHealthForTests } from './health'
import { EXPIRED_TEXT, useMailStore } from './mailStore'
import { MAIL_PRESETS } from './mailText'

describe('the mail view state', () => {
  let fake: FakeMail
  beforeEach(() => {
    vi.useFakeTimers()
    setActivePinia(createPinia())
    localStorage.clear()
    reloadHealthForTests()
    fake = installFakeMail()
    fake.mailbox = {
      exists: true,
      mailbox: { address: 'ben@posta.test', username: 'ben@posta.test', usedBytes: 1, quotaBytes: 2, locked: false, imap: { host: 'i', port: 993, security: 'SSL' }, smtp: { host: 's', port: 465, security: 'SSL' } },
    }
    fake.saved = [
      { id: 1, email: 'ben@posta.test', isManaged: true },
      { id: 2, email: 'ayse@x.test', isManaged: false },
    ]
    fake.boxes['ben@posta.test'] = { INBOX: [] }
    fake.boxes['ayse@x.test'] = { INBOX: [], Sent: [] }
  })
  afterEach(() => {
    resetRegistryForTests()
    vi.useRealTimers()
    vi.restoreAllMocks()
  })

  it('opens the managed account at start and lists the session as a job', async () => {
    const m = useMailStore()
    await m.start()
    expect(m.s.address).toBe('ben@posta.test')
    expect(useJobsStore().jobs.map((j) => [j.id, j.label, j.path])).toEqual([['mail-session', 'Mail: ben@posta.test', '/server/mail']])
    m.leave()
    await vi.advanceTimersByTimeAsync(1500)
    expect(useJobsStore().jobs).toEqual([])
  })

  it('a sign-out leaves the open session and forgets the lists, the mailbox and what was typed', async () => {
    const m = useMailStore()
    await m.start()
    m.s.form.password = 'gizli'
    m.flash('Bağlandı')
    runSignOut()
    expect([m.s.sessionId, m.s.address, m.s.saved, m.s.mailbox, m.s.messages, m.s.form.password, m.s.flash]).toEqual([null, '', [], null, [], '', ''])
    await vi.advanceTimersByTimeAsync(1500)
    expect(useJobsStore().jobs).toEqual([])
  })

  it('takes over an open session of the same address without connecting', async () => {
    fake.sessions = [{ id: 'open1', email: 'AYSE@x.test' }]
    const m = useMailStore()
    await m.loadLists()
    await m.openSaved(fake.saved[1]!)
    expect(m.s.sessionId).toBe('open1')
    expect(fake.calls.some((c) => c.member === 'connectSaved')).toBe(false)
  })

  it('records a failed saved account and flashes the server text', async () => {
    fake.down.add('ayse@x.test')
    const m = useMailStore()
    await m.openSaved(fake.saved[1]!)
    expect(m.s.flash).toBe('Sunucuya bağlanılamadı')
    expect(mailAccountHealth.get(2)?.fails).toBe(1)
    fake.down.delete('ayse@x.test')
    await m.openSaved(fake.saved[1]!)
    expect(mailAccountHealth.hasFailure(2)).toBe(false)
  })

  it('leaves an expired session with its text', async () => {
    const m = useMailStore()
    await m.start()
    fake.sessions = []
    await m.refresh(true)
    expect(m.s.sessionId).toBeNull()
    expect(m.s.flash).toBe(EXPIRED_TEXT)
  })

  it('the connect form: ports follow type and SSL, presets fill it, a separate sender is made of the user name', async () => {
    const m = useMailStore()
    m.setType('pop3')
    expect(m.s.form.port).toBe(995)
    m.setSsl(false)
    expect(m.s.form.port).toBe(110)
    await m.connectManual()
    expect(m.s.flash).toBe('Host, kullanıcı ve parola gerekli')
    m.applyPreset(MAIL_PRESETS[0]!)
    expect([m.s.form.type, m.s.form.ssl, m.s.form.port, m.s.form.smtpPort, m.s.form.separateSender]).toEqual(['imap', true, 993, 465, true])
    Object.assign(m.s.form, { username: 'veli', password: 'p' })
    await m.connectManual()
    const connect = fake.calls.find((c) => c.member === 'connect')!.args[0] as Record<string, unknown>
    expect(connect).toMatchObject({ type: 0, username: 'veli', email: 'veli@zemlor.com', port: 993, smtpPort: 465, useSsl: true })
    expect([m.s.flash, m.s.address]).toEqual(['Bağlandı', 'veli@zemlor.com'])

    setActivePinia(createPinia())
    const n = useMailStore()
    n.applyPreset({ label: 'X', imapHost: 'h', imapPort: 993, smtpHost: 'h', smtpPort: 465, separateSender: true })
    Object.assign(n.s.form, { username: 'veli', password: 'p' })
    await n.connectManual()
    expect(n.s.flash).toBe('Gönderen e-posta gerekli')
  })

  it('a reply to a plain-text mail sends HTML with the note above the escaped quote', async () => {
    fake.sessions = [{ id: 'sa', email: 'ayse@x.test' }]
    fake.add('ayse@x.test', { subject: 'Soru <1>', textBody: 'a & b\nc', from: { name: 'Ali', email: 'ali@x.test' } })
    const m = useMailStore()
    await m.loadLists()
    await m.openSaved(fake.saved[1]!)
    await m.openMessage(m.s.messages[0]!)
    m.reply()
    expect(m.s.sender).toBe('sid:sa')
    expect(m.s.compose).toMatchObject({ to: 'ali@x.test', subject: 'Re: Soru <1>' })
    m.s.compose!.body = 'Tamam\nolur'
    await m.send()
    const sent = fake.sent[0]!
    expect(sent.isHtml).toBe(true)
    expect(sent.body.startsWith('<div>Tamam<br>olur</div><br><div style="border-left:2px solid #ccc')).toBe(true)
    expect(sent.body).toContain('Konu: Soru &lt;1&gt;')
    expect(sent.body).toContain('>a &amp; b\nc</pre>')
    expect(m.s.flash).toBe('Gönderildi')

    m.newMessage()
    expect(m.s.sender).toBe('acc:1') // the managed box, though another account is current
    m.s.compose!.to = 'x@y'
    m.s.flash = ''
    await m.send()
    // Said inside the open dialog, where the user looks, not in the page bar under its overlay.
    expect(m.s.composeError).toBe('Alıcı ve konu gerekli')
    expect(m.s.flash).toBe('')
    m.s.compose!.subject = 'Konu'
    fake.failOnce.send = 'SMTP reddetti'
    await m.send()
    expect([m.s.composeError, m.s.compose !== null]).toEqual(['SMTP reddetti', true])
    m.newMessage()
    expect(m.s.composeError).toBe('')
  })

  it('a refresh tells how much new mail came, a user refresh without news says so', async () => {
    const m = useMailStore()
    await m.start()
    fake.add('ben@posta.test', { subject: 'a' })
    fake.add('ben@posta.test', { subject: 'b' })
    await m.refresh()
    expect(m.s.flash).toBe('2 yeni mesaj')
    m.s.flash = ''
    await m.refresh()
    expect(m.s.flash).toBe('')
    await m.refresh(true)
    expect(m.s.flash).toBe('Güncel')
    m.onMailReceived({ address: 'other@x.test' })
    fake.add('ben@posta.test', { subject: 'c' })
    await vi.advanceTimersByTimeAsync(0)
    expect(m.s.messages).toHaveLength(2)
    m.onMailReceived({ address: 'BEN@posta.test' })
    await vi.advanceTimersByTimeAsync(0)
    expect(m.s.messages).toHaveLength(3)
  })

  it('a deep link opens the message by subject when its id is unknown', async () => {
    fake.add('ben@posta.test', { subject: 'Fatura', messageId: '<f1@x>' })
    fake.add('ben@posta.test', { subject: 'Başka' })
    const m = useMailStore()
    await m.followLink('zemlor', '<unknown>', 'Fatura')
    expect(m.s.message?.subject).toBe('Fatura')
    expect(m.s.address).toBe('ben@posta.test')
  })

  it('removing the current account leaves it and opens the managed one; the managed one stays', async () => {
    const m = useMailStore()
    await m.loadLists()
    await m.openSaved(fake.saved[1]!)
    m.askRemove(fake.saved[0]!)
    expect(m.s.flash).toBe('Zemlor posta kutusu kaldırılamaz')
    m.askRemove(fake.saved[1]!)
    expect(m.s.confirm?.message).toBe('ayse@x.test bu uygulamadan kaldırılsın mı? Maillerin sunucuda kalır.')
    await m.s.confirm!.run()
    expect(fake.saved.map((a) => a.email)).toEqual(['ben@posta.test'])
    expect(m.s.address).toBe('ben@posta.test')
  })

  it('pages stay within the folder', async () => {
    for (let i = 0; i < 101; i++) fake.add('ben@posta.test', { subject: `m${i}` })
    const m = useMailStore()
    await m.start()
    expect(m.pages).toBe(3)
    await m.goToPage(4)
    expect(m.s.page).toBe(3)
    expect(m.s.messages).toHaveLength(1)
  })
})
