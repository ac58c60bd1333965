// Persistence of the sign-in token and other small secrets of the page: inside the shell the key-value
// file "auth.json" (opened once, lazily, shared by both objects), on the plain web local storage.
import { load, type KvStore } from '../native/kv'
import { isNativeShell } from '../native/shell'

export const AUTH_FILE = 'auth.json'
export const TOKEN_KEY = 'authToken'
export const TRUST_TOKEN_KEY = 'trustToken'

let file: Promise<KvStore> | null = null

function authFile(): Promise<KvStore> {
  if (!file) {
    file = load(AUTH_FILE)
    // A failed open is retried by the next call.
    file.catch(() => {
      file = null
    })
  }
  return file
}

export const kvStore = {
  /** The value under `key`, or null. */
  async get(key: string): Promise<string | null> {
    if (!isNativeShell()) return localStorage.getItem(key)
    const value = await (await authFile()).get(key)
    return typeof value === 'string' ? value : null
  },
  /** Stores the value and saves at once; a failed save rejects. */
  async set(key: string, value: string): Promise<void> {
    if (!isNativeShell()) {
      localStorage.setItem(key, value)
      return
    }
    const store = await authFile()
    await store.set(key, value)
    await store.save()
  },
  /** Removes the key and saves at once. */
  async clear(key: string): Promise<void> {
    if (!isNativeShell()) {
      localStorage.removeItem(key)
      return
    }
    const store = await authFile()
    await store.delete(key)
    await store.save()
  },
}

export const tokenStore = {
  get: (): Promise<string | null> => kvStore.get(TOKEN_KEY),
  set: (token: string): Promise<void> => kvStore.set(TOKEN_KEY, token),
  clear: (): Promise<void> => kvStore.clear(TOKEN_KEY),
}

/** Drops the shared file handle; for tests that switch between the shell and the plain web. */
export function resetTokenStoreForTests(): void {
  file = null
}
