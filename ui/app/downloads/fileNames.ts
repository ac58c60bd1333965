// File names for the disk: what a name from the service becomes before it is written below the
// download folder, and the " (n)" numbering of names already taken.

export const FALLBACK_NAME = 'indirilen-dosya'
const MAX_NUMBER = 999
/** The longest file name the usual Linux file systems take, in bytes of UTF-8. */
export const NAME_MAX_BYTES = 255

const utf8 = new TextEncoder()

function byteLength(text: string): number {
  return utf8.encode(text).length
}

/** The longest start of the text that fits the bytes, never cutting a character in two. */
function cutToBytes(text: string, bytes: number): string {
  if (byteLength(text) <= bytes) return text
  let out = ''
  let used = 0
  for (const char of text) {
    const size = byteLength(char)
    if (used + size > bytes) break
    out += char
    used += size
  }
  return out
}

/**
 * The name shortened to `limit` bytes, the extension kept: the base loses its end. An extension too
 * long to keep is cut as part of the whole name.
 */
export function fitName(name: string, limit = NAME_MAX_BYTES): string {
  if (byteLength(name) <= limit) return name
  const { base, ext } = splitName(name)
  const room = limit - byteLength(ext)
  if (ext !== '' && room >= 1) return cutToBytes(base, room).trimEnd() + ext
  return cutToBytes(name, limit)
}

/**
 * A name safe to join below a folder: runs of "/" and "\" become one "_", a leading run of dots one
 * "_", control characters "_"; surrounding white space goes; an empty result, "." or ".." becomes
 * "indirilen-dosya".
 */
export function safeFileName(name: string): string {
  let out = name.replace(/[/\\]+/g, '_')
  out = out.replace(/^\.+/, '_')
  out = out.replace(/[\u0000-\u001f\u007f]/g, '_')
  out = out.trim()
  if (out === '' || out === '.' || out === '..') return FALLBACK_NAME
  return fitName(out)
}

/**
 * A name another user chose, reduced to a plain base name before anything is saved under it: only the
 * part after the last "/" or "\\" counts (so "../../.bashrc" is ".bashrc" made harmless by
 * `safeFileName`), then the rules of `safeFileName`; `fallback` for a name that leaves nothing.
 */
export function plainBaseName(name: string | null | undefined, fallback = FALLBACK_NAME): string {
  const last = (name ?? '').split(/[/\\]/).pop() ?? ''
  if (/^\.*$/.test(last.trim())) return fallback
  return safeFileName(last)
}

/** Base and extension split at the last "." unless that dot is the first character. */
export function splitName(name: string): { base: string; ext: string } {
  const dot = name.lastIndexOf('.')
  if (dot <= 0) return { base: name, ext: '' }
  return { base: name.slice(0, dot), ext: name.slice(dot) }
}

/** "<base> (<n>)<ext>" for n = 1 … 999; for a long name the base is shortened so each one still fits. */
export function numberedNames(name: string): string[] {
  const { base, ext } = splitName(name)
  const out: string[] = []
  for (let n = 1; n <= MAX_NUMBER; n++) {
    const mark = ` (${n})`
    const room = NAME_MAX_BYTES - byteLength(mark) - byteLength(ext)
    const fitted = byteLength(base) + byteLength(mark) + byteLength(ext) <= NAME_MAX_BYTES ? base : cutToBytes(base, Math.max(1, room))
    out.push(`${fitted}${mark}${ext}`)
  }
  return out
}

/** The name itself when not taken, else the first free numbered name; the name itself when all are taken. */
export function uniqueName(name: string, taken: (candidate: string) => boolean): string {
  if (!taken(name)) return name
  return numberedNames(name).find((candidate) => !taken(candidate)) ?? name
}

/** `uniqueName` against the names of the task list. */
export function uniqueTaskName(tasks: readonly { name: string }[], name: string): string {
  const names = new Set(tasks.map((t) => t.name))
  return uniqueName(name, (candidate) => names.has(candidate))
}

/**
 * The first path below the folder, for the name or its numbered forms, where nothing exists yet; null
 * when all 1 … 999 are taken (a save never replaces a file).
 */
export async function uniqueDiskPath(
  folder: string,
  name: string,
  exists: (path: string) => Promise<boolean>,
  join: (folder: string, name: string) => Promise<string>,
): Promise<string | null> {
  for (const candidate of [name, ...numberedNames(name)]) {
    const path = await join(folder, candidate)
    if (!(await exists(path))) return path
  }
  return null
}
