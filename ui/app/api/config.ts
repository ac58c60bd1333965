// Where the service lives. Inside the shell the origin comes from the shell's deployment settings, read
// once at start (the bundle never carries it); on the plain web it is the page's own origin, which a
// development build may override with VITE_API_ORIGIN. The exported names are live bindings: read them
// after `ready()` has resolved.
import { getSettings } from '../native/appInfo'
import { isNativeShell } from '../native/shell'

export let API_ORIGIN_SETTING = ''
/** The REST API's base URL: the API origin followed by "/api". */
export let API_BASE = ''
export let MODULES_URL = ''
/** The origin the hubs live on. */
export let HUB_ORIGIN = ''
/** The parsed origin of the API host; empty when it does not parse. */
export let API_BASE_ORIGIN = ''
/** The public web base (download pages "/d/<id>"), without a trailing "/". */
export let PUBLIC_WEB = ''
/** `API_BASE` without its "/api" suffix; the origin the native engines are given. */
export let API_ORIGIN = ''
export let SUPPORT_EMAIL = ''
export let MAKER_DOMAIN = ''
export let DOWNLOAD_PAGE = ''
export const TAKEDOWN_PREFIX = 'Bu içerik bir şikâyet üzerine kaldırıldı. İtiraz için: '
/** The takedown notice with the service's support address. */
export let TAKEDOWN_TEXT = TAKEDOWN_PREFIX

export interface ApiSettings {
  apiOrigin: string
  supportEmail?: string
  makerDomain?: string
  downloadPage?: string
}

/** Derives every endpoint name from the settings. */
export function applySettings(settings: ApiSettings): void {
  const origin = settings.apiOrigin.replace(/\/+$/, '')
  API_ORIGIN_SETTING = origin
  API_BASE = origin + '/api'
  MODULES_URL = API_BASE + '/app-modules'
  HUB_ORIGIN = origin
  try {
    const parsed = new URL(origin).origin
    API_BASE_ORIGIN = parsed === 'null' ? '' : parsed
  } catch {
    API_BASE_ORIGIN = ''
  }
  PUBLIC_WEB = origin
  API_ORIGIN = API_BASE.replace(/\/api$/, '')
  SUPPORT_EMAIL = settings.supportEmail ?? ''
  MAKER_DOMAIN = settings.makerDomain ?? ''
  DOWNLOAD_PAGE = settings.downloadPage ?? ''
  TAKEDOWN_TEXT = TAKEDOWN_PREFIX + SUPPORT_EMAIL
}

function webSettings(): ApiSettings {
  const override = import.meta.env.VITE_API_ORIGIN
  const origin = override || (typeof location === 'undefined' ? '' : location.origin)
  return { apiOrigin: origin }
}

let pending: Promise<void> | null = null

/** Resolves once the settings are known; every request awaits it, so nothing uses an unresolved base. */
export function ready(): Promise<void> {
  if (!pending) {
    pending = (async () => {
      if (!isNativeShell()) {
        applySettings(webSettings())
        return
      }
      try {
        const settings = await getSettings()
        if (settings) applySettings(settings)
      } catch {
        // Without settings the requests fail with no answer, which the views already handle.
      }
    })()
  }
  return pending
}

/** Forgets the resolved settings; for tests that switch between the shell and the plain web. */
export function resetConfigForTests(): void {
  pending = null
  applySettings({ apiOrigin: '' })
}

// The plain web knows its origin at once.
if (!isNativeShell()) applySettings(webSettings())
