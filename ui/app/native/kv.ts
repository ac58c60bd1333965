// Key-value files kept by the shell in the application's data folder ("auth.json", "modules.json", ...).
// A store keeps changes in memory until `save`; on the plain web a store lives in local storage under
// "kv:" followed by its file name, so pages behave the same in a browser.
import { invoke } from './bridge'
import { isNativeShell } from './shell'

export interface KvStore {
  readonly path: string
  /** The value under `key`, or undefined when there is none. */
  get<T = unknown>(key: string): Promise<T | undefined>
  set(key: string, value: unknown): Promise<void>
  has(key: string): Promise<boolean>
  /** Removes the key; true when it was there. */
  delete(key: string): Promise<boolean>
  clear(): Promise<void>
  reset(): Promise<void>
  keys(): Promise<string[]>
  values(): Promise<unknown[]>
  entries(): Promise<[string, unknown][]>
  length(): Promise<number>
  /** Drops unsaved changes and reads the file again. */
  reload(): Promise<void>
  /** Writes the store to its file; rejects when that fails. */
  save(): Promise<void>
}

class ShellKvStore implements KvStore {
  constructor(readonly path: string) {}

  async get<T>(key: string): Promise<T | undefined> {
    const answer = await invoke('store|get', { path: this.path, key })
    return answer?.exists ? (answer.value as T) : undefined
  }
  async set(key: string, value: unknown): Promise<void> {
    await invoke('store|set', { path: this.path, key, value })
  }
  has(key: string): Promise<boolean> {
    return invoke('store|has', { path: this.path, key })
  }
  delete(key: string): Promise<boolean> {
    return invoke('store|delete', { path: this.path, key })
  }
  async clear(): Promise<void> {
    await invoke('store|clear', { path: this.path })
  }
  async reset(): Promise<void> {
    await invoke('store|reset', { path: this.path })
  }
  keys(): Promise<string[]> {
    return invoke('store|keys', { path: this.path })
  }
  values(): Promise<unknown[]> {
    return invoke('store|values', { path: this.path })
  }
  entries(): Promise<[string, unknown][]> {
    return invoke('store|entries', { path: this.path })
  }
  length(): Promise<number> {
    return invoke('store|length', { path: this.path })
  }
  async reload(): Promise<void> {
    await invoke('store|reload', { path: this.path })
  }
  async save(): Promise<void> {
    await invoke('store|save', { path: this.path })
  }
}

class LocalKvStore implements KvStore {
  private data = new Map<string, unknown>()

  constructor(readonly path: string) {
    this.read()
  }

  private get storageKey(): string {
    return `kv:${this.path}`
  }

  private read(): void {
    this.data = new Map()
    try {
      const text = localStorage.getItem(this.storageKey)
      const parsed: unknown = text ? JSON.parse(text) : {}
      if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) {
        for (const [k, v] of Object.entries(parsed)) this.data.set(k, v)
      }
    } catch {
      // An unreadable entry counts as an empty store, as a missing file does in the shell.
    }
  }

  async get<T>(key: string): Promise<T | undefined> {
    return this.data.get(key) as T | undefined
  }
  async set(key: string, value: unknown): Promise<void> {
    this.data.set(key, value)
  }
  async has(key: string): Promise<boolean> {
    return this.data.has(key)
  }
  async delete(key: string): Promise<boolean> {
    return this.data.delete(key)
  }
  async clear(): Promise<void> {
    this.data.clear()
  }
  async reset(): Promise<void> {
    this.data.clear()
  }
  async keys(): Promise<string[]> {
    return [...this.data.keys()]
  }
  async values(): Promise<unknown[]> {
    return [...this.data.values()]
  }
  async entries(): Promise<[string, unknown][]> {
    return [...this.data.entries()]
  }
  async length(): Promise<number> {
    return this.data.size
  }
  async reload(): Promise<void> {
    this.read()
  }
  async save(): Promise<void> {
    localStorage.setItem(this.storageKey, JSON.stringify(Object.fromEntries(this.data)))
  }
}

/** Opens the store kept in `path` (a file name in the application's data folder). */
export async function load(path: string): Promise<KvStore> {
  return isNativeShell() ? new ShellKvStore(path) : new LocalKvStore(path)
}
