// A JSON text laid out anew (indented by two spaces, or without white space) by moving only the white
// space between its tokens. Numbers, strings and the order of members stay exactly as they were
// written: a parse and a new dump would round 12345678901234567890, turn 1e400 into null, write 1.10 as
// 1.1 and move members whose names are numbers to the front.

const PUNCTUATION = new Set(['{', '}', '[', ']', ':', ','])
const SPACE = new Set([' ', '\t', '\n', '\r'])

/** The tokens of a text already known to parse: strings as written, punctuation, and bare words. */
function tokens(text: string): string[] {
  const out: string[] = []
  let i = 0
  while (i < text.length) {
    const c = text[i]!
    if (SPACE.has(c)) {
      i++
    } else if (PUNCTUATION.has(c)) {
      out.push(c)
      i++
    } else if (c === '"') {
      let j = i + 1
      while (text[j] !== '"') j += text[j] === '\\' ? 2 : 1
      out.push(text.slice(i, j + 1))
      i = j + 1
    } else {
      let j = i
      while (j < text.length && !SPACE.has(text[j]!) && !PUNCTUATION.has(text[j]!)) j++
      out.push(text.slice(i, j))
      i = j
    }
  }
  return out
}

/**
 * The text laid out as JSON.stringify(value, null, 2) (`indent`) or JSON.stringify(value) would write
 * it, with every token kept as written; undefined when the text is not JSON.
 */
export function layoutJson(text: string, indent: boolean): string | undefined {
  try {
    JSON.parse(text)
  } catch {
    return undefined
  }
  const list = tokens(text)
  const parts: string[] = []
  let depth = 0
  const newline = () => (indent ? '\n' + '  '.repeat(depth) : '')
  for (let k = 0; k < list.length; k++) {
    const t = list[k]!
    if (t === '{' || t === '[') {
      const close = t === '{' ? '}' : ']'
      if (list[k + 1] === close) {
        parts.push(t + close)
        k++
        continue
      }
      depth++
      parts.push(t + newline())
    } else if (t === '}' || t === ']') {
      depth--
      parts.push(newline() + t)
    } else if (t === ',') {
      parts.push(',' + newline())
    } else if (t === ':') {
      parts.push(indent ? ': ' : ':')
    } else {
      parts.push(t)
    }
  }
  return parts.join('')
}
