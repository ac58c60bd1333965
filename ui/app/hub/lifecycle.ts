// The sign-in lifecycle: what starts when a user signs in and stops when they sign out (each area's
// reactions come from the registry), the hub connection that follows the token, the watchdog that
// reconnects a hub that gave up, and the notice about clipboard items the watcher did not send.
import { watch } from 'vue'
import { useAuthStore } from '../auth/authStore'
import { afterFirstPage } from '../frame/firstPage'
import { listenEvent } from '../native/bridge'
import { useNotificationsStore } from '../notifications/notificationsStore'
import { isNativeShell } from '../platform'
import { connectNotificationsHub, hubDisconnected, hubOpenedWith, hubStarting } from './connection'
import { registerCoreReactions } from './reactions'
import { runSignIn, runSignOut } from './registry'

export const WATCHDOG_MS = 60_000

/** What the clipboard watcher reports about an item it did not send. */
export interface ClipSkipped {
  kind?: string
  size?: number
  name?: string | null
  limitMb?: number
}

function clipSkippedText(p: ClipSkipped): string {
  const what = p.kind === 'text' ? 'Metin' : p.kind === 'image' ? 'Görsel' : p.name || 'Dosya'
  let why: string
  if (p.limitMb === 0) why = 'bu tür için oto gönder kapalı'
  else if (p.kind === 'text') why = '256 KB sınırını aşıyor'
  else why = `${((p.size ?? 0) / 1048576).toFixed(1)} MB, sınır ${p.limitMb ?? 0} MB`
  return `${what} havuza gönderilmedi (${why}). Senkron → Pano → ayarlar`
}

function listenClipSkipped(): void {
  let previous: string | null = null
  listenEvent('clip:skipped', ({ payload }) => {
    const p = (payload ?? {}) as ClipSkipped
    const key = `${p.kind ?? ''}:${p.size ?? ''}:${p.name ?? ''}`
    // The watcher reports the same copied item on every pass; one notice is enough.
    if (key === previous) return
    previous = key
    useNotificationsStore().add({
      kind: 'info',
      title: 'Pano: gönderilmedi',
      message: clipSkippedText(p),
      source: 'sync',
      path: '/storage/sync?tab=clipboard',
    })
  }).catch(() => {})
}

let installed: (() => void) | null = null

/** Installs, once per page, the sign-in watch, the watchdog and the clipboard notice; gives the undo. */
export function installAuthLifecycle(): () => void {
  if (installed) return installed
  registerCoreReactions()
  if (isNativeShell()) listenClipSkipped()
  const auth = useAuthStore()
  // The hub's first connection waits until the first page is up: loading its client and opening the
  // socket hold the page's thread, which the first page needs.
  const pageUp = new Promise<void>((resolve) => afterFirstPage(resolve))

  const stopWatch = watch(
    [() => auth.ready, () => auth.token],
    ([ready, token]) => {
      if (!ready) return
      if (token) runSignIn(token)
      else runSignOut()
      const wanted = token ?? null
      void pageUp.then(() => {
        // A token that changed meanwhile has its own connection coming.
        if ((auth.token ?? null) === wanted && !hubOpenedWith(wanted)) void connectNotificationsHub(wanted)
      })
    },
    { immediate: true },
  )

  const watchdog = setInterval(() => {
    if (hubDisconnected() && auth.ready && !hubStarting()) void connectNotificationsHub(auth.token ?? null)
  }, WATCHDOG_MS)

  installed = () => {
    stopWatch()
    clearInterval(watchdog)
  }
  return installed
}

export function resetAuthLifecycleForTests(): void {
  installed?.()
  installed = null
}
