// The Redis sessions' native commands as the page calls them. A session is keyed by the id the page
// chooses; values come back in the forms the native side converts them to.

/** A key's type, its time to live in seconds (-1: none) and its value in the type's own form. */
export interface RedisKeyValue {
  keyType: string
  ttl: number
  value: unknown
}

/**
 * One key of a listing: its text, or, for a key whose bytes are not UTF-8, its text (with U+FFFD) and
 * its bytes in hex, which the key's later commands send as `keyRaw` to name it.
 */
export type RedisKeyEntry = string | { key: string; keyRaw: string }

interface Session {
  sessionId: string
}

/** The key a command names; `keyRaw`, when given, names it by its bytes instead. */
interface Key {
  key: string
  keyRaw?: string | null
}

declare module '../app/native/commands' {
  interface CommandMap {
    redis_connect: {
      args: Session & {
        host: string
        port: number
        username?: string | null
        password?: string | null
        db?: number | null
        cluster?: boolean | null
        nodes?: string[] | null
      }
      answer: null
    }
    redis_close: { args: Session; answer: null }
    redis_keys: { args: Session & { pattern: string }; answer: RedisKeyEntry[] }
    redis_types: { args: Session & { keys: string[] }; answer: Record<string, string> }
    redis_get: { args: Session & Key; answer: RedisKeyValue }
    redis_set: { args: Session & Key & { value: string; ttl?: number | null }; answer: null }
    redis_expire: { args: Session & Key & { ttl: number }; answer: null }
    redis_del: { args: Session & Key; answer: null }
    redis_command: { args: Session & { args: string[]; keyRaw?: string | null }; answer: unknown }
  }
}
