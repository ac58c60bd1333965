// A query's answer read from its JSON text as the text arrives. The native side writes each row on a
// line of its own ({"columns":[…],"rows":[ then one row per line, then ],"affected":…}); the lines are
// kept as text, a batch at a time with where each line starts, and a row is parsed when it is asked for
// (the grid asks for the rows it draws, the export for all of them, one by one). A result of a million
// rows so costs the page about its text, not a million objects of its cells that the collector walks,
// and the page gets a turn between batches.
import type { AnswerStream } from '../app/native/bridge'
import type { QueryResult } from './dbApi'

type Row = Record<string, unknown>

/** The rows of a result, read by position; an array is one. */
export interface RowList {
  readonly length: number
  at(index: number): Row | undefined
}

/** A result whose rows are a RowList. */
export type ResultRows = Omit<QueryResult, 'rows'> & { rows: RowList }

/** Rows kept as the lines of their JSON text, parsed when read. */
export class RowLines implements RowList {
  private readonly texts: string[] = []
  // Per batch: the index of its first row, and where each of its lines starts (one more than its rows).
  private readonly firsts: number[] = []
  private readonly starts: Uint32Array[] = []
  length = 0

  /** Adds a text of whole lines, each one row (a comma may close it), each ending in a line break. */
  add(text: string): void {
    const found: number[] = []
    for (let at = 0; at < text.length; ) {
      const end = text.indexOf('\n', at)
      if (end < 0) break
      if (end > at) found.push(at)
      at = end + 1
    }
    if (!found.length) return
    found.push(text.length)
    this.texts.push(text)
    this.firsts.push(this.length)
    this.starts.push(Uint32Array.from(found))
    this.length += found.length - 1
  }

  at(index: number): Row | undefined {
    if (!(index >= 0 && index < this.length)) return undefined
    let lo = 0
    let hi = this.firsts.length - 1
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1
      if (this.firsts[mid]! <= index) lo = mid
      else hi = mid - 1
    }
    const starts = this.starts[lo]!
    const k = index - this.firsts[lo]!
    let line = this.texts[lo]!.slice(starts[k]!, starts[k + 1]! - 1).trimEnd()
    if (line.endsWith(',')) line = line.slice(0, -1)
    return JSON.parse(line) as Row
  }
}

/** Every row of the list as an array (for an export, which writes them all). */
export function allRows(rows: RowList): Row[] {
  if (Array.isArray(rows)) return rows as Row[]
  const out: Row[] = new Array<Row>(rows.length)
  for (let i = 0; i < rows.length; i++) out[i] = rows.at(i)!
  return out
}

/** Text gathered before a batch of rows is parsed. */
const BATCH_CHARS = 1 << 20
/** How long the reader works before it gives the page a turn. */
const TURN_MS = 30

/** How often the rows so far are handed on while more arrive. */
const SHOW_MS = 250

const turn = () => new Promise<void>((resolve) => setTimeout(resolve, 0))

/**
 * Reads the answer to its end. `progress` is called with the result so far (the same object, its `rows`
 * growing) after each batch of rows; the promise gives the whole result.
 */
export async function readQueryResult(stream: AnswerStream, progress?: (result: ResultRows) => void): Promise<ResultRows> {
  const decoder = new TextDecoder()
  // Set by flush(), which the checker does not follow into: hence the casts.
  let result = null as ResultRows | null
  let rows = null as RowLines | null
  // Text of whole lines not yet kept, and the text after the last line break.
  let lines: string[] = []
  let size = 0
  let carry = ''
  // A text not in the line form (one line, or one that does not start as a row list) is parsed whole.
  let whole = null as string[] | null
  let since = performance.now()
  let shownAt = 0

  const flush = async () => {
    if (!lines.length) return
    let text = lines.join('')
    lines = []
    size = 0
    if (!result) {
      const cut = text.indexOf('\n')
      const head = cut < 0 ? text : text.slice(0, cut)
      text = cut < 0 ? '' : text.slice(cut + 1)
      try {
        const { columns } = JSON.parse(`${head}]}`) as QueryResult
        rows = new RowLines()
        result = { columns, rows, affected: null, total: null }
      } catch {
        whole = [head, '\n', text, carry]
        carry = ''
        return
      }
    }
    rows!.add(text)
    // The first rows at once, then the growing count a few times a second: each showing draws the grid.
    const now = performance.now()
    if (progress && (!shownAt || now - shownAt > SHOW_MS)) {
      progress(result)
      shownAt = now
    }
    if (now - since > TURN_MS) {
      await turn()
      since = performance.now()
    }
  }

  for (;;) {
    const chunk = await stream.read()
    const text = chunk ? decoder.decode(chunk, { stream: true }) : decoder.decode()
    if (whole) {
      whole.push(text)
    } else {
      const cut = text.lastIndexOf('\n')
      if (cut < 0) {
        carry += text
      } else {
        lines.push(carry, text.slice(0, cut + 1))
        size += carry.length + cut + 1
        carry = text.slice(cut + 1)
        if (size >= BATCH_CHARS) await flush()
      }
    }
    if (!chunk) break
  }
  if (!whole) await flush()
  if (whole) return JSON.parse(whole.join('') + carry) as QueryResult
  if (!result) return JSON.parse(carry) as QueryResult
  // The last line closes the rows and carries the other members.
  const tail = JSON.parse(`{"rows":[${carry}`) as Partial<QueryResult>
  const done: ResultRows = result
  done.affected = tail.affected ?? null
  done.total = tail.total ?? null
  progress?.(done)
  return done
}
