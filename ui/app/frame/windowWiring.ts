// The frame's listeners on the window-event bus: whether the service answers, and a lost sign-in.
import type { Router } from 'vue-router'
import { useAuthStore } from '../auth/authStore'
import { onWindowEvent } from '../util/events'

export interface WindowWiringOptions {
  router: Router
  /** Told after every HTTP answer (true) or failure (false). */
  reportApi(reached: boolean): void
}

/** Listens to "api:reach" and "auth:401"; gives the function that stops listening. */
export function installWindowWiring({ router, reportApi }: WindowWiringOptions): () => void {
  const auth = useAuthStore()
  const stopReach = onWindowEvent('api:reach', (detail) => reportApi(Boolean(detail)))
  const stopLost = onWindowEvent('auth:401', (detail) => {
    if (!auth.isAuthenticated) return
    const reason = detail?.reason
    if (reason === 'session_frozen' || reason === 'account_frozen') {
      auth.setLocked(reason)
      if (router.currentRoute.value.path !== '/locked') void router.push('/locked')
      return
    }
    auth.sessionEnded(reason)
    void router.push('/login')
  })
  return () => {
    stopReach()
    stopLost()
  }
}
