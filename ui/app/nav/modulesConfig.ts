// The service's list of switched-off modules: parsing either of its forms, fetching it, and the cache
// that lets a start without network keep the last known list.
import { MODULES_URL, ready } from '../api/config'
import { shellFetch } from '../native/http'
import { load } from '../native/kv'
import { isNativeShell } from '../native/shell'

export interface ModulesConfig {
  disabled: string[]
  message: string
  updatedAt: string | null
}

export interface CachedModules extends ModulesConfig {
  fetchedAt: number
}

export const MODULES_REFRESH_MS = 900_000
export const MODULES_FETCH_TIMEOUT_MS = 8_000
export const DEFAULT_DISABLED: readonly string[] = []
export const MODULES_FILE = 'modules.json'
export const MODULES_KEY = 'modules'
export const WEB_CACHE_KEY = 'modules.cache'

/** The list in either form (an array, or {disabled, message, updatedAt}); null when it is neither. */
export function parseModulesConfig(raw: unknown): ModulesConfig | null {
  let list: unknown
  let message = ''
  let updatedAt: string | null = null
  if (Array.isArray(raw)) {
    list = raw
  } else if (raw !== null && typeof raw === 'object' && 'disabled' in raw) {
    const object = raw as { disabled?: unknown; message?: unknown; updatedAt?: unknown }
    list = object.disabled
    if (typeof object.message === 'string' && object.message.trim()) message = object.message.trim()
    if (typeof object.updatedAt === 'string') updatedAt = object.updatedAt
  } else {
    return null
  }
  if (!Array.isArray(list)) return null
  const disabled: string[] = []
  for (const entry of list) {
    if (typeof entry !== 'string') continue
    const id = entry.trim()
    if (!id || id === 'home' || id === '/home' || disabled.includes(id)) continue
    disabled.push(id)
  }
  return { disabled, message, updatedAt }
}

function modulesUrl(now: number): string {
  return `${MODULES_URL}${MODULES_URL.includes('?') ? '&' : '?'}t=${now}`
}

/**
 * Fetches the list without a token and without any cache; null for a status outside 2xx or an answer
 * that is no list. Throws on a transport failure, a timeout or an unparsable body.
 */
export async function fetchModulesConfig(now: number = Date.now()): Promise<ModulesConfig | null> {
  await ready()
  const controller = new AbortController()
  const timer = setTimeout(() => controller.abort(), MODULES_FETCH_TIMEOUT_MS)
  try {
    const url = modulesUrl(now)
    const response = isNativeShell()
      ? await shellFetch(url, { method: 'GET', signal: controller.signal, whole: true })
      : await fetch(url, { method: 'GET', cache: 'no-store', signal: controller.signal })
    if (response.status < 200 || response.status > 299) return null
    return parseModulesConfig(JSON.parse(await response.text()))
  } finally {
    clearTimeout(timer)
  }
}

/** The cached list, or null when there is none or it cannot be read. */
export async function readModulesCache(): Promise<CachedModules | null> {
  try {
    let raw: unknown
    if (isNativeShell()) {
      raw = await (await load(MODULES_FILE)).get(MODULES_KEY)
    } else {
      const text = localStorage.getItem(WEB_CACHE_KEY)
      raw = text ? JSON.parse(text) : null
    }
    const parsed = parseModulesConfig(raw)
    if (!parsed) return null
    const fetchedAt = (raw as { fetchedAt?: unknown }).fetchedAt
    return { ...parsed, fetchedAt: typeof fetchedAt === 'number' ? fetchedAt : 0 }
  } catch {
    return null
  }
}

/** Keeps the list for the next start; failures are ignored (the list is fetched again anyway). */
export async function writeModulesCache(value: CachedModules): Promise<void> {
  try {
    if (isNativeShell()) {
      const store = await load(MODULES_FILE)
      await store.set(MODULES_KEY, value)
      await store.save()
    } else {
      localStorage.setItem(WEB_CACHE_KEY, JSON.stringify(value))
    }
  } catch {
    // See the doc comment.
  }
}
