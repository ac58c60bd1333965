import { describe, expect, it } from 'vitest'
import type { AnswerStream } from '../app/native/bridge'
import type { QueryResult } from './dbApi'
import { readQueryResult, type ResultRows } from './resultStream'

// The result with its rows read out, as the grid and the export read them.
const plain = (r: ResultRows): QueryResult => ({ ...r, rows: Array.from({ length: r.rows.length }, (_, i) => r.rows.at(i)!) })

// The bytes of a text handed out `piece` bytes at a time, so that pieces end inside lines, inside
// strings and inside a character's UTF-8 bytes.
function streamOf(text: string, piece: number): AnswerStream {
  const bytes = new TextEncoder().encode(text)
  let at = 0
  return {
    read: async () => {
      if (at >= bytes.length) return null
      const out = bytes.slice(at, at + piece)
      at += out.length
      return out
    },
  }
}

// The answer as the native side writes it: one row on each line.
function lineForm(columns: string[], rows: Record<string, unknown>[], total: number | null = null): string {
  const head = `{"columns":${JSON.stringify(columns)},"rows":[`
  const body = rows.map((r) => '\n' + JSON.stringify(r)).join(',')
  return `${head}${body}\n],"affected":null,"total":${JSON.stringify(total)}}`
}

const rowsOf = (count: number) =>
  Array.from({ length: count }, (_, i) => ({ n: i + 1, text: `satır ${i + 1} — "ğüş"\n`, nothing: null }))
const many = rowsOf(3000)

describe('readQueryResult', () => {
  const cases: { name: string; text: string; expected: QueryResult }[] = [
    {
      name: 'rows on lines of their own',
      text: lineForm(['n', 'text', 'nothing'], many, 7),
      expected: { columns: ['n', 'text', 'nothing'], rows: many, affected: null, total: 7 },
    },
    {
      name: 'no rows',
      text: lineForm([], []),
      expected: { columns: [], rows: [], affected: null, total: null },
    },
    {
      name: 'a count of affected rows, on one line',
      text: '{"columns":[],"rows":[],"affected":3,"total":null}',
      expected: { columns: [], rows: [], affected: 3, total: null },
    },
    {
      name: 'any other JSON text of a result, parsed whole',
      text: JSON.stringify({ columns: ['a'], rows: [{ a: 'x\u00e7' }], affected: null, total: null }, null, 1),
      expected: { columns: ['a'], rows: [{ a: 'x\u00e7' }], affected: null, total: null },
    },
  ]
  for (const c of cases) {
    it(`reads ${c.name}, whatever the size of the pieces`, { timeout: 60000 }, async () => {
      for (const piece of [1, 7, 4096, 1 << 22]) {
        expect(plain(await readQueryResult(streamOf(c.text, piece)))).toEqual(c.expected)
      }
    })
  }

  it('hands on the rows so far, batch by batch, in the one result it answers', { timeout: 60000 }, async () => {
    const big = rowsOf(40000)
    const seen: number[] = []
    let shown: ResultRows | null = null
    const done = await readQueryResult(streamOf(lineForm(['n', 'text', 'nothing'], big), 65536), (r) => {
      shown = r
      seen.push(r.rows.length)
    })
    expect(seen.length).toBeGreaterThan(1)
    expect(seen).toEqual([...seen].sort((a, b) => a - b))
    expect(seen.at(-1)).toBe(big.length)
    expect(shown).toBe(done)
    expect(plain(done).rows).toEqual(big)
    expect(done.rows.at(-1)).toBeUndefined()
    expect(done.rows.at(big.length)).toBeUndefined()
  })

  it('rejects a text that is not JSON or ends before its rows are closed', async () => {
    await expect(readQueryResult(streamOf('{"columns":["a"],"rows":[{"a":1},{"a":]}', 5))).rejects.toThrow()
    await expect(readQueryResult(streamOf('{"columns":["a"],"rows":[\n{"a":1},\n{"a":2}\n', 5))).rejects.toThrow()
  })
})
