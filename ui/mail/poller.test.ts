import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { useNotificationsStore } from '../app/notifications/notificationsStore'
import { onWindowEvent } from '../app/util/events'
import { installFakeMail, type FakeMail } from './fakeMail'
import { mailAccountHealth, reloadHealthForTests } from './health'
import { POLL_MS, checkMailOnce, startMailPoller, stopMailPoller } from './poller'

describe('the new-mail poller', () => {
  let fake: FakeMail
  let events: unknown[]
  let stopEvents: () => void
  const notices = () => useNotificationsStore().items.map((n) => [n.kind, n.title, n.message, n.source, n.path])
  const flush = () => vi.advanceTimersByTimeAsync(0)

  beforeEach(() => {
    vi.useFakeTimers()
    vi.setSystemTime(new Date('2026-03-01T10:00:00Z'))
    setActivePinia(createPinia())
    localStorage.clear()
    reloadHealthForTests()
    fake = installFakeMail()
    fake.saved = [
      { id: 1, email: 'ben@posta.test', isManaged: true },
      { id: 2, email: 'ayse@x.test', isManaged: false },
    ]
    fake.boxes['ayse@x.test'] = { INBOX: [] }
    fake.boxes['ben@posta.test'] = { INBOX: [] }
    events = []
    stopEvents = onWindowEvent('mail:received', (d) => events.push(d))
  })
  afterEach(() => {
    stopMailPoller()
    stopEvents()
    vi.useRealTimers()
    vi.restoreAllMocks()
  })

  it('announces only what arrived since the last check', async () => {
    fake.add('ayse@x.test', { subject: 'Eski', from: { name: 'Ali', email: 'ali@x.test' } })
    startMailPoller()
    await flush()
    expect(notices()).toEqual([])
    expect(fake.calls.filter((c) => c.member === 'messages').map((c) => c.args)).toEqual([[expect.any(String), 'INBOX', 1, 20]])

    fake.add('ayse@x.test', { subject: 'Yeni', from: { name: 'Ali', email: 'ali@x.test' } })
    await vi.advanceTimersByTimeAsync(POLL_MS)
    expect(notices()).toEqual([['info', 'Ali', 'Yeni', 'mail', '/server/mail']])
    expect(events).toEqual([{ address: 'ayse@x.test' }])

    fake.add('ayse@x.test', { subject: 'Bir', from: { email: 'veli@x.test' } })
    fake.add('ayse@x.test', { subject: '', from: {} })
    await vi.advanceTimersByTimeAsync(POLL_MS)
    expect(notices()[0]).toEqual(['info', 'ayse@x.test', '2 yeni mesaj', 'mail', '/server/mail'])
    expect(events).toHaveLength(2)

    await vi.advanceTimersByTimeAsync(POLL_MS)
    expect(notices()).toHaveLength(2) // nothing new
  })

  it('announces a message again that was read and became unread', async () => {
    const m = fake.add('ayse@x.test', { subject: 'Tekrar', from: { name: 'Ali' } })
    await checkMailOnce()
    m.isRead = true
    await checkMailOnce()
    m.isRead = false
    await checkMailOnce()
    expect(notices()).toEqual([['info', 'Ali', 'Tekrar', 'mail', '/server/mail']])
  })

  it('titles a lone message by the sender, else the account, and has a subject of its own', async () => {
    await checkMailOnce()
    fake.add('ayse@x.test', { subject: '', from: {} })
    await checkMailOnce()
    expect(notices()).toEqual([['info', 'ayse@x.test', '(konu yok)', 'mail', '/server/mail']])
  })

  it('never checks the managed mailbox', async () => {
    await checkMailOnce()
    fake.add('ben@posta.test', { subject: 'Yönetilen' })
    await checkMailOnce()
    expect(notices()).toEqual([])
    expect(fake.calls.filter((c) => c.member === 'connectSaved').map((c) => c.args[0])).toEqual([2])
  })

  it('spaces out an unreachable account, but checks it on an open session whenever', async () => {
    fake.down.add('ayse@x.test')
    await checkMailOnce()
    expect(mailAccountHealth.get(2)).toEqual({ fails: 1, nextAt: Date.now() + 60_000, error: 'Sunucuya bağlanılamadı' })
    await checkMailOnce()
    expect(fake.calls.filter((c) => c.member === 'connectSaved')).toHaveLength(1) // not due yet
    vi.setSystemTime(Date.now() + 61_000)
    await checkMailOnce()
    expect(mailAccountHealth.get(2)?.fails).toBe(2)

    fake.sessions.push({ id: 'open', email: 'AYSE@x.test' })
    await checkMailOnce()
    expect(fake.calls.filter((c) => c.member === 'messages').map((c) => c.args[0])).toEqual(['open'])
    fake.down.delete('ayse@x.test')
    fake.sessions = []
    vi.setSystemTime(Date.now() + 6 * 60_000)
    await checkMailOnce()
    expect(mailAccountHealth.hasFailure(2)).toBe(false)
  })

  it('starts one timer however often it is started, and forgets what it saw when stopped', async () => {
    startMailPoller()
    startMailPoller()
    await flush()
    await vi.advanceTimersByTimeAsync(POLL_MS)
    expect(fake.calls.filter((c) => c.member === 'savedAccounts')).toHaveLength(2)
    stopMailPoller()
    fake.add('ayse@x.test', { subject: 'Arada' })
    await vi.advanceTimersByTimeAsync(POLL_MS)
    expect(fake.calls.filter((c) => c.member === 'savedAccounts')).toHaveLength(2)
    startMailPoller()
    await flush()
    expect(notices()).toEqual([]) // the first check after a start only looks
  })

  it('runs one check at a time and a failed account list ends the check', async () => {
    await Promise.all([checkMailOnce(), checkMailOnce()])
    expect(fake.calls.filter((c) => c.member === 'savedAccounts')).toHaveLength(1)
    fake.failOnce.savedAccounts = 'Sunucuya ulaşılamadı'
    await checkMailOnce()
    expect(fake.calls.filter((c) => c.member === 'messages')).toHaveLength(1)
  })
})
