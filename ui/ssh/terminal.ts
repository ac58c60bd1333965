// The terminal emulator of a pane: xterm.js with the fit and web-links add-ons, in the workspace's look.
import { Terminal } from '@xterm/xterm'
import { FitAddon } from '@xterm/addon-fit'
import { WebLinksAddon } from '@xterm/addon-web-links'
import { WebglAddon } from '@xterm/addon-webgl'
import '@xterm/xterm/css/xterm.css'

/** How long one write should keep the terminal's parser busy. */
export const WRITE_TARGET_MS = 20
/** The least and the most one write carries, whatever the measured pace. */
export const MIN_WRITE = 16 * 1024
export const MAX_WRITE = 1024 * 1024

type Term = { write(data: Uint8Array, callback?: () => void): void }

const EMPTY = new Uint8Array(0)

/**
 * Feeds a terminal its output one write at a time, each sized to keep xterm.js's parser busy for about
 * WRITE_TARGET_MS at the pace it last showed. xterm.js draws a frame between writes (and every 12 ms
 * within them): a frame of the window costs about as much as that parse here, so small writes spent
 * most of a flood drawing, while one write much longer would hold keys and calls of the page back.
 * Each piece's `written` runs once its last byte is parsed, in order; `drop` runs the ones still
 * waiting (the terminal is gone, so nothing holds the sender back).
 *
 * The bytes are copied into one buffer of the writer's own as they come, and each write is a view of
 * it: pieces kept whole until written outlived the script engine's young collections and became old
 * garbage, which only a full collection takes back; copied in, each piece is garbage at once.
 */
export function pacedWriter(term: Term, now: () => number = () => performance.now()) {
  // What is not yet handed to the terminal is [head, tail) of `held`; the write in flight, a view of
  // the bytes right before head, is the terminal's until it reports it parsed.
  let held = new Uint8Array(MIN_WRITE)
  let head = 0
  let tail = 0
  let pushed = 0 // bytes pushed, counted from the first
  // The pieces not yet wholly handed, in order, each with the count of bytes pushed up to its end.
  const waiting: { end: number; written: () => void }[] = []
  let busy = false
  let dropped = false
  let bytesPerMs = MIN_WRITE / WRITE_TARGET_MS

  // What waits moves to the start of the buffer; only between writes, when none of it is the terminal's.
  function compact(): void {
    held.copyWithin(0, head, tail)
    tail -= head
    head = 0
  }

  // Room at the tail for `n` more bytes. During a write the buffer is the terminal's, so a bigger one
  // takes what waits.
  function makeRoom(n: number): void {
    if (tail + n <= held.length) return
    if (!busy && tail - head + n <= held.length) return compact()
    const bigger = new Uint8Array(Math.max(2 * held.length, tail - head + n))
    bigger.set(held.subarray(head, tail))
    held = bigger
    tail -= head
    head = 0
  }

  function next(): void {
    if (dropped || waiting.length === 0) {
      busy = false
      return
    }
    busy = true
    if (head > 0) compact()
    const limit = Math.min(MAX_WRITE, Math.max(MIN_WRITE, Math.round(bytesPerMs * WRITE_TARGET_MS)))
    const size = Math.min(limit, tail - head)
    const chunk = held.subarray(head, head + size)
    head += size
    const handed = pushed - (tail - head) // bytes handed to the terminal, counted from the first
    const done: (() => void)[] = []
    while (waiting.length > 0 && waiting[0].end <= handed) done.push(waiting.shift()!.written)
    // The empty write is parsed right before the chunk, in the same turn: the time between the two
    // callbacks is the parse alone, not the wait for the turn or the frame drawn before it.
    let started = 0
    term.write(EMPTY, () => (started = now()))
    term.write(chunk, () => {
      const took = now() - started
      if (took > 0 && size > 0) bytesPerMs = 0.5 * bytesPerMs + 0.5 * (size / took)
      for (const written of done) written()
      next()
    })
  }

  return {
    push(bytes: Uint8Array, written: () => void): void {
      if (dropped || (bytes.length === 0 && !busy)) return written()
      makeRoom(bytes.length)
      held.set(bytes, tail)
      tail += bytes.length
      pushed += bytes.length
      waiting.push({ end: pushed, written })
      if (!busy) next()
    },
    drop(): void {
      dropped = true
      held = new Uint8Array(0)
      head = tail = 0
      for (const piece of waiting.splice(0)) piece.written()
    },
  }
}

/** A renderer add-on of xterm.js that the page's graphics can take away (a lost WebGL context). */
export interface RendererAddon {
  activate(terminal: Terminal): void
  dispose(): void
  onContextLoss(listener: () => void): unknown
}

/**
 * Draws the opened terminal with xterm.js's WebGL renderer where the page has WebGL, else (or once the
 * context is lost) with its DOM renderer. Under a flood the DOM renderer rebuilds every row's elements
 * each frame, which the engine then lays out and paints; WebGL draws the same rows from a glyph atlas,
 * and a flood went about a fifth faster with it. Answers which renderer draws now.
 */
export function useFastRenderer(
  term: { loadAddon(addon: RendererAddon): void },
  make: () => RendererAddon = () => new WebglAddon(),
): 'webgl' | 'dom' {
  let addon: RendererAddon
  try {
    addon = make()
    term.loadAddon(addon)
  } catch {
    return 'dom' // no WebGL2 here: the DOM renderer stays
  }
  addon.onContextLoss(() => addon.dispose())
  return 'webgl'
}

export interface PaneTerminal {
  term: Terminal
  fit: () => void
}

export const TERMINAL_THEME = { background: '#0d1117', foreground: '#c9d1d9', selectionBackground: '#264f78' }

export function createTerminal(cursor: string): PaneTerminal {
  const term = new Terminal({
    cursorBlink: true,
    fontSize: 13,
    fontFamily: 'Consolas, Monaco, "Courier New", monospace',
    scrollback: 5000,
    theme: { ...TERMINAL_THEME, cursor },
    allowProposedApi: true,
  })
  const fitAddon = new FitAddon()
  term.loadAddon(fitAddon)
  term.loadAddon(new WebLinksAddon())
  return {
    term,
    fit: () => {
      try {
        fitAddon.fit()
      } catch {
        // a hidden or detached element has no size to fit to
      }
    },
  }
}

/**
 * The directory of an OSC 7 report ("file://host/path"): the part from the first "/" after the host,
 * percent-decoded (kept as it is when that fails); null when the text carries no path.
 */
export function osc7Path(data: string): string | null {
  const at = data.indexOf('file://')
  if (at < 0) return null
  const rest = data.slice(at + 'file://'.length)
  const slash = rest.indexOf('/')
  if (slash < 0) return null
  const path = rest.slice(slash)
  try {
    return decodeURIComponent(path)
  } catch {
    return path
  }
}

/** Sent once a pane's path lock turns on: makes a bash-like shell report its directory before each prompt. */
export const PROMPT_HOOK = ` export PROMPT_COMMAND='printf "\\033]7;file://%s%s\\007" "$HOSTNAME" "$PWD"'\n`
