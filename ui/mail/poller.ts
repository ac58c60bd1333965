// The new-mail poller: every 3 minutes while the page is visible (and each time it becomes visible) it
// looks at the inbox of each of the user's saved accounts other than the managed mailbox (whose new mail
// the service pushes) and announces unread messages it had not seen at the last check.
import { useNotificationsStore } from '../app/notifications/notificationsStore'
import { emitWindowEvent } from '../app/util/events'
import { mailAccountHealth } from './health'
import { mailApi, type MailSession, type SavedAccount } from './mailApi'

export const POLL_MS = 180_000
export const POLL_PAGE_SIZE = 20

let timer: ReturnType<typeof setInterval> | null = null
let running = false
let visibilityListener: (() => void) | null = null
const seen = new Map<number, Set<string>>()

const same = (a: string | undefined, b: string | undefined) => (a ?? '').toLowerCase() === (b ?? '').toLowerCase()

/** The session to check an account on: an open one of its address, else a new one when it is due. */
async function sessionFor(account: SavedAccount, sessions: MailSession[]): Promise<string | null> {
  const open = sessions.find((s) => same(s.email, account.email))
  if (open) return open.id
  if (!mailAccountHealth.isDue(account.id)) return null
  const result = await mailApi.connectSaved(account.id)
  if (result.ok && result.data?.id) {
    mailAccountHealth.clear(account.id)
    return result.data.id
  }
  mailAccountHealth.recordFailure(account.id, result.ok ? undefined : result.error)
  return null
}

/** One check of every saved account; overlapping calls give one check. */
export async function checkMailOnce(): Promise<void> {
  if (running) return
  running = true
  try {
    const [saved, sessions] = await Promise.all([mailApi.savedAccounts(), mailApi.sessions()])
    if (!saved.ok || !Array.isArray(saved.data)) return
    const open = sessions.ok && Array.isArray(sessions.data) ? sessions.data : []
    for (const account of saved.data) {
      if (account.isManaged) continue
      const sessionId = await sessionFor(account, open)
      if (!sessionId) continue
      const page = await mailApi.messages(sessionId, 'INBOX', 1, POLL_PAGE_SIZE)
      if (!page.ok || !Array.isArray(page.data?.messages)) continue
      const unread = page.data.messages.filter((m) => !m.isRead)
      const before = seen.get(account.id)
      if (before) {
        const fresh = unread.filter((m) => !before.has(m.uniqueId))
        if (fresh.length > 0) {
          const notices = useNotificationsStore()
          if (fresh.length === 1) {
            const m = fresh[0]!
            notices.add({
              kind: 'info',
              title: m.from?.name || m.from?.email || account.email,
              message: m.subject || '(konu yok)',
              source: 'mail',
              path: '/server/mail',
            })
          } else {
            notices.add({
              kind: 'info',
              title: account.email,
              message: `${fresh.length} yeni mesaj`,
              source: 'mail',
              path: '/server/mail',
            })
          }
          emitWindowEvent('mail:received', { address: account.email })
        }
      }
      seen.set(account.id, new Set(unread.map((m) => m.uniqueId)))
    }
  } catch {
    // A check that fails ends silently; the next one tries again.
  } finally {
    running = false
  }
}

export function startMailPoller(): void {
  if (timer !== null) return
  void checkMailOnce()
  timer = setInterval(() => {
    if (document.visibilityState === 'visible') void checkMailOnce()
  }, POLL_MS)
  visibilityListener = () => {
    if (document.visibilityState === 'visible') void checkMailOnce()
  }
  document.addEventListener('visibilitychange', visibilityListener)
}

export function stopMailPoller(): void {
  if (timer !== null) clearInterval(timer)
  timer = null
  if (visibilityListener) document.removeEventListener('visibilitychange', visibilityListener)
  visibilityListener = null
  seen.clear()
}
