// A terminal's output goes to xterm.js one write at a time, each sized by the pace the parser showed, with
// every piece reported written once its last byte is parsed; and the pane draws with the fastest renderer
// the page has.
import { describe, expect, it } from 'vitest'
import { Terminal } from '@xterm/xterm'
import { MAX_WRITE, MIN_WRITE, WRITE_TARGET_MS, createTerminal, leaveDirection, pacedWriter, unseenBeyond, useFastRenderer } from './terminal'

// A terminal whose parser the test runs: each write waits until `parse` is called, which takes `ms` of
// the fake clock per MIN_WRITE bytes and runs the callbacks as xterm.js does, in order.
function fakeTerminal() {
  let clock = 0
  const writes: { data: Uint8Array; done?: () => void }[] = []
  const chunks: Uint8Array[] = []
  return {
    now: () => clock,
    chunks,
    inFlight: () => writes.length,
    write: (data: Uint8Array, done?: () => void) => void writes.push({ data, done }),
    parse(ms: number) {
      const turn = writes.splice(0)
      for (const w of turn) {
        if (w.data.length) {
          clock += (ms * w.data.length) / MIN_WRITE
          chunks.push(w.data.slice())
        }
        w.done?.()
      }
    },
  }
}

const piece = (size: number, from = 0) => Uint8Array.from({ length: size }, (_, i) => (from + i) % 251)

// The chunks joined, against the bytes they should be: the index of the first difference, or -1.
function firstDifference(chunks: Uint8Array[], bytes: Uint8Array): number {
  let at = 0
  for (const c of chunks) {
    for (let i = 0; i < c.length; i++, at++) if (at >= bytes.length || c[i] !== bytes[at]) return at
  }
  return at === bytes.length ? -1 : at
}
const concat = (parts: Uint8Array[]) => {
  const all = new Uint8Array(parts.reduce((n, p) => n + p.length, 0))
  parts.reduce((at, p) => (all.set(p, at), at + p.length), 0)
  return all
}

describe('pacedWriter', () => {
  it('writes the pieces whole and in order, one write at a time, each reported once it is parsed', () => {
    const term = fakeTerminal()
    const writer = pacedWriter(term, term.now)
    const reported: string[] = []
    const pieces = [piece(5), piece(MIN_WRITE, 5), piece(3, 7)]
    pieces.forEach((p, i) => writer.push(p, () => reported.push(`p${i}`)))
    expect(term.inFlight()).toBe(2) // the timing mark and the first chunk, nothing more
    expect(reported).toEqual([])
    while (term.inFlight()) term.parse(1)
    expect(reported).toEqual(['p0', 'p1', 'p2'])
    expect(firstDifference(term.chunks, concat(pieces))).toBe(-1)
    // The first write starts with what there is; the rest goes in one, which the pace shown allows.
    expect(term.chunks.map((c) => c.length)).toEqual([5, MIN_WRITE + 3])
  })

  it.each([
    ['a fast parser gets larger writes, up to the most', WRITE_TARGET_MS / 1000, MAX_WRITE],
    ['a parser four times the least pace gets four times the least', WRITE_TARGET_MS / 4, 4 * MIN_WRITE],
    ['a parser at the least pace gets the least', WRITE_TARGET_MS, MIN_WRITE],
    ['a slower parser gets no less than the least', 10 * WRITE_TARGET_MS, MIN_WRITE],
  ])('%s', (_, msPerLeast, settled) => {
    const term = fakeTerminal()
    const writer = pacedWriter(term, term.now)
    let reported = 0
    const total = 3 * MAX_WRITE
    writer.push(piece(total), () => reported++)
    for (let i = 0; i < 30 && term.inFlight(); i++) term.parse(msPerLeast)
    const sizes = term.chunks.map((c) => c.length)
    expect(sizes.every((n) => n >= MIN_WRITE && n <= MAX_WRITE)).toBe(true)
    // The size settles at what the target time holds at the pace shown.
    expect(sizes.at(-1)! / settled).toBeCloseTo(1, 1)
    while (term.inFlight()) term.parse(msPerLeast)
    expect(reported).toBe(1)
    expect(firstDifference(term.chunks, piece(total))).toBe(-1)
  })

  it('copies pieces in as they come without spoiling the write in flight', () => {
    // The fake reads a write's bytes only when it parses it, as xterm.js does: bytes moved or
    // overwritten under a write still in flight show here as a difference.
    const term = fakeTerminal()
    const writer = pacedWriter(term, term.now)
    const pieces = Array.from({ length: 400 }, (_, i) => piece(1000 + ((i * 37) % 5000), i))
    let reported = 0
    // Pieces come while writes are in flight, in bursts that outgrow the buffer now and then.
    pieces.forEach((p, i) => {
      writer.push(p, () => reported++)
      if (i % 9 === 0) term.parse(WRITE_TARGET_MS / 2)
    })
    while (term.inFlight()) term.parse(WRITE_TARGET_MS / 2)
    expect(reported).toBe(pieces.length)
    expect(term.chunks.length).toBeGreaterThan(40)
    expect(firstDifference(term.chunks, concat(pieces))).toBe(-1)
  })

  it('reports what still waits when dropped, and takes nothing afterwards', () => {
    const term = fakeTerminal()
    const writer = pacedWriter(term, term.now)
    const reported: number[] = []
    writer.push(piece(MIN_WRITE), () => reported.push(0))
    writer.push(piece(10), () => reported.push(1))
    writer.push(new Uint8Array(0), () => reported.push(2)) // waits its turn behind the others
    expect(reported).toEqual([])
    writer.drop()
    expect(reported).toEqual([1, 2])
    writer.push(piece(4), () => reported.push(3))
    expect(reported).toEqual([1, 2, 3])
    term.parse(1) // the write already given still reports, and starts nothing new
    expect(reported).toEqual([1, 2, 3, 0])
    expect(term.inFlight()).toBe(0)
  })
})

// A flood of plain lines scrolls most of itself past the scrollback before it could be seen; the writer
// leaves such lines out, and what the terminal holds at the end (every line of the screen and its
// scrollback, the cursor, the other screen) is what it would hold given every byte.
describe('pacedWriter on a real terminal', () => {
  const ROWS = 24
  const SCROLLBACK = 1000

  function snapshot(term: Terminal) {
    const lines = (buffer: typeof term.buffer.active) =>
      Array.from({ length: buffer.length }, (_, y) => {
        const line = buffer.getLine(y)!
        return `${line.isWrapped ? '~' : ' '}${line.translateToString(true)}`
      })
    const active = term.buffer.active
    return {
      type: active.type,
      cursor: [active.cursorX, active.cursorY, active.baseY, active.viewportY],
      normal: lines(term.buffer.normal),
      alternate: lines(term.buffer.alternate),
    }
  }

  // The stream written at once to one terminal and, in pieces of an event's size, through the writer to
  // another: their ends, and the bytes the writer's terminal parsed.
  async function both(stream: string) {
    const bytes = new TextEncoder().encode(stream)
    const direct = new Terminal({ cols: 80, rows: ROWS, scrollback: SCROLLBACK, allowProposedApi: true })
    await new Promise<void>((done) => direct.write(bytes, done))
    const paced = new Terminal({ cols: 80, rows: ROWS, scrollback: SCROLLBACK, allowProposedApi: true })
    let parsed = 0
    const counting = { write: (data: Uint8Array, done?: () => void) => ((parsed += data.length), paced.write(data, done)) }
    const writer = pacedWriter(counting, undefined, unseenBeyond(paced))
    const pieces = Math.ceil(bytes.length / 32768)
    await Promise.all(
      Array.from({ length: pieces }, (_, i) => new Promise<void>((done) => writer.push(bytes.slice(i * 32768, (i + 1) * 32768), done))),
    )
    const ends = { direct: snapshot(direct), paced: snapshot(paced), parsed, pushed: bytes.length }
    direct.dispose()
    paced.dispose()
    return ends
  }

  const lines = (n: number, line: (i: number) => string) => Array.from({ length: n }, (_, i) => line(i)).join('')
  const flood = lines(40000, () => 'y\r\n')

  it.each([
    ['a flood of one letter', `ilk\r\n${flood}son=1\r\n$ `],
    ['a flood after a prompt and coloured text', `\x1b[32muser@host\x1b[0m:~$ yes\r\n${flood}\x1b[1mson\x1b[0m`],
    ['lines wider than the screen, with tabs', lines(6000, (i) => `${i}\t${'x'.repeat(150 + (i % 40))}\r\n`)],
    ['no wrapping, in insert mode', `\x1b[?7l\x1b[4h${lines(6000, (i) => `${'z'.repeat(100)}${i}\r\n`)}\x1b[4l\x1b[?7h`],
    ['the other screen, and back', `onceki\r\n\x1b[?1049h${flood}alt\x1b[?1049lsonra`],
    ['a saved cursor restored after the flood', `\x1b[5;7H\x1b7${flood}\x1b8X`],
  ])('%s: most of it is left out, and the end is the same', async (_, stream) => {
    const { direct, paced, parsed, pushed } = await both(stream)
    expect(paced).toEqual(direct)
    expect(parsed).toBeLessThan(pushed / 2)
  })

  it.each([
    ['coloured lines', lines(20000, (i) => `\x1b[3${i % 8}mrenk ${i}\x1b[0m\r\n`)],
    ['a scroll region, whose lines never reach the scrollback', `\x1b[5;20r\x1b[20;1H${flood}\x1b[r`],
    ['a title holding line feeds', `\x1b]0;${flood}\x07sonra\r\n`],
    ['lines ending in a bare line feed, the line-feed mode on (a feed alone is no sure start of a line)', `\x1b[20h${lines(8000, (i) => `satir ${i}\n`)}\x1b[20l`],
    ['a progress bar redrawn in place', lines(60000, (i) => `\r%${i % 100} `)],
    ['text of many languages', lines(20000, (i) => `satır ${i}: ğüşiöç 文字\r\n`)],
    ['too few lines to scroll away', lines(SCROLLBACK, (i) => `${i}\r\n`)],
  ])('%s: nothing is left out, and the end is the same', async (_, stream) => {
    const { direct, paced, parsed, pushed } = await both(stream)
    expect(paced).toEqual(direct)
    expect(parsed).toBe(pushed)
  })
})

// The pane draws with WebGL where the page has it, and with the DOM renderer where it has not or once the
// context is lost; a lost renderer is let go, which puts xterm.js back on its DOM renderer.
describe('useFastRenderer', () => {
  function fakeAddon() {
    const addon = { disposed: 0, lost: undefined as (() => void) | undefined }
    return Object.assign(addon, {
      activate: () => {},
      dispose: () => void addon.disposed++,
      onContextLoss: (listener: () => void) => (addon.lost = listener),
    })
  }

  it('loads the WebGL renderer and lets it go when its context is lost', () => {
    const addon = fakeAddon()
    const loaded: unknown[] = []
    expect(useFastRenderer({ loadAddon: (a) => void loaded.push(a) }, () => addon)).toBe('webgl')
    expect(loaded).toEqual([addon])
    expect(addon.disposed).toBe(0)
    addon.lost?.()
    expect(addon.disposed).toBe(1)
  })

  it.each([
    ['the add-on cannot be made', () => fakeAddon(), true],
    ['the page has no WebGL2', () => fakeAddon(), false],
  ])('keeps the DOM renderer when %s', (what, make, failMaking) => {
    const term = {
      loadAddon: () => {
        throw new Error('This browser does not support WebGL2')
      },
    }
    const maker = failMaking
      ? () => {
          throw new Error(what)
        }
      : make
    expect(useFastRenderer(term, maker)).toBe('dom')
  })

  it('falls back in a page without WebGL, the real add-on included', () => {
    const term = createTerminal('#fff').term
    term.open(document.createElement('div'))
    expect(useFastRenderer(term)).toBe('dom')
    term.dispose()
  })
})

describe('leaveDirection', () => {
  const key = (key: string, mods: Partial<KeyboardEvent> = {}) => ({ type: 'keydown', key, code: key, ctrlKey: false, shiftKey: false, altKey: false, metaKey: false, ...mods })
  it.each([
    ['Ctrl+Tab', key('Tab', { ctrlKey: true }), 1],
    ['Ctrl+Shift+Tab', key('Tab', { ctrlKey: true, shiftKey: true }), -1],
    ['Ctrl+Shift+Tab as WebKitGTK names it', { ...key('Tab', { ctrlKey: true, shiftKey: true }), key: 'Unidentified' }, -1],
    ['Ctrl+Shift and another unnamed key', { ...key('Unidentified', { ctrlKey: true, shiftKey: true }), code: 'KeyQ' }, 0],
    ['Tab (the shell’s completion)', key('Tab'), 0],
    ['Shift+Tab', key('Tab', { shiftKey: true }), 0],
    ['Escape', key('Escape'), 0],
    ['Ctrl+Alt+Tab', key('Tab', { ctrlKey: true, altKey: true }), 0],
    ['the key’s release', { ...key('Tab', { ctrlKey: true }), type: 'keyup' }, 0],
  ])('%s gives %s', (_, event, direction) => {
    expect(leaveDirection(event)).toBe(direction)
  })
})
