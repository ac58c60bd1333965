// Reads the payload of `ssh://output` from its JSON text: {"session_id":"…","data":[n,…]}, the bytes a
// JSON array of numbers 0 to 255. The shell writes it in exactly that form, which is read here straight
// into bytes; any other spelling of the same JSON goes through JSON.parse, and anything else is refused.

export interface OutputPayload {
  sessionId: string
  bytes: Uint8Array
}

const PREFIX = '{"session_id":'
const DATA = ',"data":['
let scratch = new Uint8Array(0)

function fromParsed(text: string): OutputPayload | null {
  let p: unknown
  try {
    p = JSON.parse(text)
  } catch {
    return null
  }
  if (!p || typeof p !== 'object') return null
  const { session_id: id, data } = p as { session_id?: unknown; data?: unknown }
  if (typeof id !== 'string' || !Array.isArray(data)) return null
  if (!data.every((b) => Number.isInteger(b) && b >= 0 && b <= 255)) return null
  return { sessionId: id, bytes: Uint8Array.from(data as number[]) }
}

/** The session and its bytes; null when the text is not such a payload. */
export function readOutputPayload(text: string): OutputPayload | null {
  if (!text.startsWith(PREFIX)) return fromParsed(text)
  // The id: a JSON string, its end the first quote that no backslash escapes.
  let at = PREFIX.length
  if (text.charCodeAt(at) !== 0x22) return fromParsed(text)
  let end = at + 1
  for (; end < text.length; end++) {
    const c = text.charCodeAt(end)
    if (c === 0x5c) end++
    else if (c === 0x22) break
  }
  if (end >= text.length || !text.startsWith(DATA, end + 1)) return fromParsed(text)
  let sessionId: string
  try {
    sessionId = JSON.parse(text.slice(at, end + 1)) as string
  } catch {
    return null
  }
  at = end + 1 + DATA.length
  // Each byte takes at least two characters ("0,"), so half of what is left holds them all. The bytes
  // are read into a buffer kept between payloads and copied out at their size: a flood brings hundreds
  // of megabytes, and a fresh buffer of that bound for each payload was more than half again as much
  // for the collector to take back.
  const bound = (text.length - at + 1) >> 1
  if (scratch.length < bound) scratch = new Uint8Array(Math.max(bound, scratch.length * 2))
  const bytes = scratch
  let n = 0
  if (text.charCodeAt(at) === 0x5d) {
    at++ // "[]"
  } else {
    for (;;) {
      let value = 0
      let digits = 0
      let c = text.charCodeAt(at)
      while (c >= 0x30 && c <= 0x39) {
        value = value * 10 + (c - 0x30)
        digits++
        c = text.charCodeAt(++at)
      }
      // A leading zero, more than three digits or a value past a byte is not this form.
      if (digits === 0 || digits > 3 || value > 255 || (digits > 1 && text.charCodeAt(at - digits) === 0x30)) {
        return fromParsed(text)
      }
      bytes[n++] = value
      if (c === 0x2c) at++
      else if (c === 0x5d) {
        at++
        break
      } else return fromParsed(text)
    }
  }
  if (at !== text.length - 1 || text.charCodeAt(at) !== 0x7d) return fromParsed(text)
  return { sessionId, bytes: bytes.slice(0, n) }
}
