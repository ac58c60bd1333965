// A large piece of output goes to the terminal in slices, so that the page answers between them, and is
// reported written once, after its last slice.
import { describe, expect, it } from 'vitest'
import { WRITE_SLICE, writeInSlices } from './terminal'

function recordingTerm() {
  const writes: { bytes: number[]; done?: () => void }[] = []
  return { writes, write: (data: Uint8Array, done?: () => void) => void writes.push({ bytes: [...data], done }) }
}

describe('writeInSlices', () => {
  it.each([
    ['empty', 0, []],
    ['under one slice', 5, [5]],
    ['exactly one slice', WRITE_SLICE, [WRITE_SLICE]],
    ['two and a bit', 2 * WRITE_SLICE + 3, [WRITE_SLICE, WRITE_SLICE, 3]],
  ])('%s: the slices keep every byte in order and only the last one reports', (_, size, slices) => {
    const term = recordingTerm()
    const bytes = Uint8Array.from({ length: size }, (_, i) => i % 251)
    let written = 0
    writeInSlices(term, bytes, () => written++)
    expect(term.writes.map((w) => w.bytes.length)).toEqual(slices)
    expect(term.writes.flatMap((w) => w.bytes)).toEqual([...bytes])
    expect(term.writes.map((w) => w.done !== undefined)).toEqual(slices.map((_, i) => i === slices.length - 1))
    expect(written).toBe(size === 0 ? 1 : 0)
    term.writes.forEach((w) => w.done?.())
    expect(written).toBe(1)
  })
})
