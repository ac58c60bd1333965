// The Redis page's client of the native Redis commands, and the pure helpers of the page: the key tree,
// the type badges, the console's line splitting and reply text. Each client operation resolves to the
// command's answer and rejects with its error text, unchanged.
import { invokeCommand } from '../app/native/bridge'
import type { RedisKeyEntry, RedisKeyValue } from './redisCommands'

export type { RedisKeyEntry, RedisKeyValue }

/** A flattened Redis profile or the new-connection form. */
export interface RedisRecord {
  name?: string
  host?: string
  port?: number | string
  username?: string
  password?: string
  db?: number | string
  cluster?: boolean
  nodes?: string[]
}

export const DEFAULT_REDIS_PORT = 6379

/** The record's port as a number; 6379 when it is 0, empty or not a number. */
export function redisPort(port: unknown): number {
  const n = typeof port === 'number' ? port : Number(String(port ?? '').trim() || NaN)
  return Number.isFinite(n) && n !== 0 ? n : DEFAULT_REDIS_PORT
}

/** The database index as a whole number; 0 when absent or not a number. */
export function redisDb(db: unknown): number {
  const n = typeof db === 'number' ? db : Number(String(db ?? '').trim() || NaN)
  return Number.isFinite(n) ? Math.max(0, Math.trunc(n)) : 0
}

/** The cluster's other nodes: each trimmed, blank ones dropped. */
export function cleanNodes(nodes: unknown): string[] {
  if (!Array.isArray(nodes)) return []
  return nodes.map((n) => String(n ?? '').trim()).filter((n) => n !== '')
}

/** The `keyRaw` argument, sent only for a key that the listing gave by its bytes. */
const raw = (keyRaw: string | undefined) => (keyRaw === undefined ? {} : { keyRaw })

/**
 * A listing as texts for the tree, and the bytes of the keys that are not UTF-8, by their text. Keys
 * that read as the same text are one entry: the first in the listing keeps it.
 */
export function splitKeyEntries(entries: readonly RedisKeyEntry[]): { keys: string[]; raw: Record<string, string> } {
  const keys: string[] = []
  const raw: Record<string, string> = {}
  const seen = new Set<string>()
  for (const e of entries) {
    const text = typeof e === 'string' ? e : e.key
    if (seen.has(text)) continue
    seen.add(text)
    keys.push(text)
    if (typeof e !== 'string') raw[text] = e.keyRaw
  }
  return { keys, raw }
}

export const redisApi = {
  connect: (sessionId: string, r: RedisRecord) =>
    invokeCommand('redis_connect', {
      sessionId,
      host: r.host ?? '',
      port: redisPort(r.port),
      username: r.username ? r.username : null,
      password: r.password ? r.password : null,
      db: redisDb(r.db),
      cluster: !!r.cluster,
      nodes: r.cluster ? cleanNodes(r.nodes) : [],
    }),
  keys: (sessionId: string, pattern: string) => invokeCommand('redis_keys', { sessionId, pattern }),
  types: (sessionId: string, keys: string[]) => invokeCommand('redis_types', { sessionId, keys }),
  get: (sessionId: string, key: string, keyRaw?: string) => invokeCommand('redis_get', { sessionId, key, ...raw(keyRaw) }),
  set: (sessionId: string, key: string, value: string, ttl?: number | null, keyRaw?: string) =>
    invokeCommand('redis_set', { sessionId, key, ...raw(keyRaw), value, ttl: ttl ?? null }),
  del: (sessionId: string, key: string, keyRaw?: string) => invokeCommand('redis_del', { sessionId, key, ...raw(keyRaw) }),
  expire: (sessionId: string, key: string, ttl: number, keyRaw?: string) =>
    invokeCommand('redis_expire', { sessionId, key, ...raw(keyRaw), ttl }),
  /** `keyRaw` names the command's key, its first argument, by the key's bytes. */
  command: (sessionId: string, args: string[], keyRaw?: string) =>
    invokeCommand('redis_command', { sessionId, args, ...raw(keyRaw) }),
  close: (sessionId: string) => invokeCommand('redis_close', { sessionId }),
}

export interface KeyTreeNode {
  name: string
  children: KeyTreeNode[]
  fullKey?: string
}

/** The keys split on ":" into a tree; children in order of first appearance. */
export function buildKeyTree(keys: readonly string[]): KeyTreeNode[] {
  const root: KeyTreeNode = { name: '', children: [] }
  for (const key of keys) {
    let node = root
    for (const segment of key.split(':')) {
      let child = node.children.find((c) => c.name === segment)
      if (!child) {
        child = { name: segment, children: [] }
        node.children.push(child)
      }
      node = child
    }
    node.fullKey = key
  }
  return root.children
}

export const TYPE_BADGES: Readonly<Record<string, string>> = {
  string: 'str',
  list: 'list',
  set: 'set',
  hash: 'hash',
  zset: 'zset',
}

export function typeBadge(type: string | undefined): string {
  return (type !== undefined && Object.hasOwn(TYPE_BADGES, type) ? TYPE_BADGES[type]! : '').toUpperCase()
}

/**
 * Splits a console line into arguments: a double-quoted run, a single-quoted run or a run without white
 * space, whichever matches first at each point. Quotes around a whole piece are dropped; no escapes.
 */
export function splitCommandLine(line: string): string[] {
  const pieces = line.match(/"[^"]*"|'[^']*'|\S+/g) ?? []
  return pieces.map((p) => {
    if (p.length >= 2 && (p[0] === '"' || p[0] === "'") && p[p.length - 1] === p[0]) return p.slice(1, -1)
    return p
  })
}

/** The text the console shows for a reply: arrays, objects and null as indented JSON, others as text. */
export function replyText(reply: unknown): string {
  if (reply === null || reply === undefined || typeof reply === 'object') return JSON.stringify(reply ?? null, null, 2)
  return String(reply)
}

const RESCAN_PREFIXES = ['set', 'del', 'expire', 'hset', 'lpush', 'rpush', 'sadd', 'zadd', 'rename', 'flushdb', 'flushall']

/** Whether a console line may have changed the key list (a plain prefix test, ignoring case). */
export function changesKeys(line: string): boolean {
  const lower = line.trim().toLowerCase()
  return RESCAN_PREFIXES.some((p) => lower.startsWith(p))
}

/** The JSON value of a text, or undefined when it does not parse. */
export function parseJson(text: string): { value: unknown } | undefined {
  try {
    return { value: JSON.parse(text) }
  } catch {
    return undefined
  }
}

export function isJsonContainer(text: string): boolean {
  const parsed = parseJson(text)
  return !!parsed && parsed.value !== null && typeof parsed.value === 'object'
}

/** One line of a saved Redis profile: "{host}:{port} · db {n}" or "… · cluster · {n} düğüm". */
export function profileLine(data: Record<string, unknown>): string {
  const head = `${String(data.host ?? '')}:${redisPort(data.port)} · `
  if (data.cluster) return `${head}cluster · ${1 + cleanNodes(data.nodes).length} düğüm`
  return `${head}db ${redisDb(data.db)}`
}
