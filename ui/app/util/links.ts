// Links: which ones open inside the application, and where the others go.
import type { Router } from 'vue-router'
import { API_BASE_ORIGIN, API_ORIGIN, PUBLIC_WEB } from '../api/config'
import * as opener from '../native/opener'
import * as deepLink from '../native/deepLink'
import { isNativeShell } from '../native/shell'

export const DEEP_LINK_SCHEME = 'zemlor:'

function parse(url: string): URL | null {
  try {
    return new URL(url)
  } catch {
    return null
  }
}

function segmentsOf(u: URL): string[] {
  const path = u.pathname.split('/').filter((s) => s !== '').map(decodeURIComponent)
  return u.protocol === DEEP_LINK_SCHEME && u.hostname ? [u.hostname, ...path] : path
}

/** The in-app route a link leads to, or null. Deep links name the first segment as their host. */
export function routeForLink(url: string): string | null {
  const u = parse(url)
  if (!u) return null
  const [first, ...restParts] = segmentsOf(u)
  const rest = restParts.join('/')
  switch (first) {
    case 'share':
      return rest ? `/share/${rest}` : null
    case 'd':
      return rest ? `/d/${rest}` : null
    case 'watch':
      return rest ? `/media/watch-party/${rest}` : null
    case 'profile':
      return rest ? `/profile/${rest}` : '/profile'
    case 'app':
      return `/${rest}`
    default:
      return null
  }
}

let appRouter: Router | null = null

/** Tells the link helpers which router to navigate with. */
export function setLinkRouter(router: Router | null): void {
  appRouter = router
}

function originOf(url: string): string {
  return parse(url)?.origin ?? ''
}

/**
 * Opens a link: inside the shell, one of the service's own web links with an in-app route navigates
 * there; every other link goes to the desktop's browser (or a new tab on the plain web).
 */
export async function openLink(url: string, router: Router | null = appRouter): Promise<void> {
  if (isNativeShell() && router) {
    try {
      const u = parse(url)
      const own = [originOf(API_BASE_ORIGIN), originOf(PUBLIC_WEB)].filter((o) => o && o !== 'null')
      const route = u ? routeForLink(url) : null
      if (u && route && own.includes(u.origin)) {
        await router.push(route)
        return
      }
    } catch {
      // Not handled here: the browser gets it.
    }
  }
  try {
    await opener.openUrl(url)
  } catch {
    // The opener refuses schemes other than http(s); nothing else can be done with the link.
  }
}

function shortLinkCode(u: URL): string | null {
  if (u.protocol === DEEP_LINK_SCHEME && u.hostname === 's') return u.pathname.replace(/^\/+/, '')
  if (u.pathname.startsWith('/s/')) return u.pathname.slice(2).replace(/^\/+/, '')
  return null
}

/** Handles a list of handed-over URLs: the first one with a route wins; a short link opens its page. */
export async function handleDeepLinks(urls: string[], router: Router): Promise<void> {
  for (const url of urls) {
    const u = parse(url)
    if (!u) continue
    const route = routeForLink(url)
    if (route) {
      await router.push(route)
      return
    }
    const code = shortLinkCode(u)
    if (code !== null) {
      await openLink(`${API_ORIGIN}/s/${code}`, router)
      return
    }
  }
}

/** Inside the shell: follows the links the application was started with, and every later one. */
export async function installDeepLinks(router: Router): Promise<() => void> {
  setLinkRouter(router)
  if (!isNativeShell()) return () => {}
  try {
    const current = await deepLink.getCurrent()
    if (current?.length) await handleDeepLinks(current, router)
  } catch {
    // A failed start-up link leaves the start page.
  }
  return deepLink.onOpenUrl((urls) => {
    handleDeepLinks(urls, router).catch(() => {})
  })
}
