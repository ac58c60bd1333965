// The Redis sessions' native commands as the page calls them. A session is keyed by the id the page
// chooses; values come back in the forms the native side converts them to.

/** A key's type, its time to live in seconds (-1: none) and its value in the type's own form. */
export interface RedisKeyValue {
  keyType: string
  ttl: number
  value: unknown
}

interface Session {
  sessionId: string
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
    redis_keys: { args: Session & { pattern: string }; answer: string[] }
    redis_types: { args: Session & { keys: string[] }; answer: Record<string, string> }
    redis_get: { args: Session & { key: string }; answer: RedisKeyValue }
    redis_set: { args: Session & { key: string; value: string; ttl?: number | null }; answer: null }
    redis_expire: { args: Session & { key: string; ttl: number }; answer: null }
    redis_del: { args: Session & { key: string }; answer: null }
    redis_command: { args: Session & { args: string[] }; answer: unknown }
  }
}
