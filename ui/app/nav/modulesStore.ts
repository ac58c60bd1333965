// The `modules` store: the current list of switched-off modules, where it came from, and the visible
// navigation that follows from it.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { filterNavigation, isPathDisabled, isPlatformHidden } from './gating'
import {
  DEFAULT_DISABLED,
  MODULES_REFRESH_MS,
  fetchModulesConfig,
  parseModulesConfig,
  readModulesCache,
  writeModulesCache,
  type ModulesConfig,
} from './modulesConfig'

export type ModulesSource = 'default' | 'cache' | 'remote'

export const NO_LIST_TEXT = 'Liste okunamadı'
export const NO_CONNECTION_TEXT = 'Bağlantı yok'

export const useModulesStore = defineStore('modules', () => {
  const disabled = ref<string[]>([...DEFAULT_DISABLED])
  const message = ref('')
  const source = ref<ModulesSource>('default')
  const fetchedAt = ref<number | null>(null)
  const updatedAt = ref<string | null>(null)
  const lastError = ref('')

  const disabledSet = computed(() => new Set(disabled.value))
  const visibleNavigation = computed(() => filterNavigation(disabledSet.value))

  let cacheRead: Promise<void> | null = null
  let running: Promise<boolean> | null = null
  let timer: ReturnType<typeof setInterval> | null = null

  function apply(config: ModulesConfig, from: ModulesSource, at: number | null): void {
    disabled.value = [...config.disabled]
    message.value = config.message
    source.value = from
    fetchedAt.value = at
    updatedAt.value = config.updatedAt
  }

  function ensureCache(): Promise<void> {
    if (!cacheRead) {
      cacheRead = readModulesCache().then((cached) => {
        // A fetch or push that landed first is newer than the cache.
        if (cached && source.value === 'default') apply(cached, 'cache', cached.fetchedAt)
      })
    }
    return cacheRead
  }

  async function fetchOnce(): Promise<boolean> {
    try {
      const config = await fetchModulesConfig()
      if (!config) {
        lastError.value = NO_LIST_TEXT
        return false
      }
      const now = Date.now()
      apply(config, 'remote', now)
      lastError.value = ''
      await writeModulesCache({ ...config, fetchedAt: now })
      return true
    } catch (error) {
      lastError.value = (error instanceof Error ? error.message : typeof error === 'string' ? error : '') || NO_CONNECTION_TEXT
      return false
    }
  }

  function refresh(): Promise<boolean> {
    if (!running) running = fetchOnce().finally(() => (running = null))
    return running
  }

  async function init(): Promise<void> {
    await ensureCache()
    void refresh()
    if (!timer) timer = setInterval(() => void refresh(), MODULES_REFRESH_MS)
  }

  /** A list pushed by the notifications hub; anything that is no list is ignored. */
  function applyPushed(raw: unknown): void {
    const config = parseModulesConfig(raw)
    if (!config) return
    const now = Date.now()
    apply(config, 'remote', now)
    void writeModulesCache({ ...config, fetchedAt: now })
  }

  function isDisabled(path: string): boolean {
    return isPathDisabled(path, disabledSet.value) || isPlatformHidden(path)
  }

  /** Stops the refresh timer; for tests. */
  function stop(): void {
    if (timer) clearInterval(timer)
    timer = null
  }

  return {
    disabled,
    message,
    source,
    fetchedAt,
    updatedAt,
    lastError,
    visibleNavigation,
    ensureCache,
    refresh,
    init,
    applyPushed,
    isDisabled,
    stop,
  }
})
