// Persistence of the sign-in token and other small secrets of the page: inside the shell the key-value
// file "auth.json" (opened once, lazily, shared by both objects), on the plain web local storage.
// Inside the shell a value read is kept for the page's life: nothing but this module writes the file,
// and every request asks for the token, which would cost each one a round trip to the shell before it
// can leave. A change (set or clear) forgets the kept value, so the next read asks the shell again.
import { load, type KvStore } from '../native/kv'
import { isNativeShell } from '../native/shell'

export const AUTH_FILE = 'auth.json'
export const TOKEN_KEY = 'authToken'
export const TRUST_TOKEN_KEY = 'trustToken'

let file: Promise<KvStore> | null = null
const read = new Map<string, Promise<string | null>>()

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
  get(key: string): Promise<string | null> {
    if (!isNativeShell()) return Promise.resolve(localStorage.getItem(key))
    let value = read.get(key)
    if (!value) {
      value = (async () => {
        const stored = await (await authFile()).get(key)
        return typeof stored === 'string' ? stored : null
      })()
      read.set(key, value)
      // A failed read is asked again by the next caller.
      value.catch(() => {
        if (read.get(key) === value) read.delete(key)
      })
    }
    return value
  },
  /** Stores the value and saves at once; a failed save rejects. */
  async set(key: string, value: string): Promise<void> {
    if (!isNativeShell()) {
      localStorage.setItem(key, value)
      return
    }
    read.delete(key)
    try {
      const store = await authFile()
      await store.set(key, value)
      await store.save()
    } finally {
      read.delete(key)
    }
  },
  /** Removes the key and saves at once. */
  async clear(key: string): Promise<void> {
    if (!isNativeShell()) {
      localStorage.removeItem(key)
      return
    }
    read.delete(key)
    try {
      const store = await authFile()
      await store.delete(key)
      await store.save()
    } finally {
      read.delete(key)
    }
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
  read.clear()
}
