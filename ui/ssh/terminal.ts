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

/**
 * Feeds a terminal its output one write at a time, each sized to keep xterm.js's parser busy for about
 * WRITE_TARGET_MS at the pace it last showed. xterm.js draws a frame between writes (and every 12 ms
 * within them): a frame of the window costs about as much as that parse here, so small writes spent
 * most of a flood drawing, while one write much longer would hold keys and calls of the page back.
 * Each piece's `written` runs once its last byte is parsed, in order; `drop` runs the ones still
 * waiting (the terminal is gone, so nothing holds the sender back).
 */
export function pacedWriter(term: Term, now: () => number = () => performance.now()) {
  const queue: { bytes: Uint8Array; written: () => void }[] = []
  let offset = 0 // bytes of queue[0] already handed to the terminal
  let busy = false
  let dropped = false
  let bytesPerMs = MIN_WRITE / WRITE_TARGET_MS

  function next(): void {
    if (dropped || queue.length === 0) {
      busy = false
      return
    }
    busy = true
    const limit = Math.min(MAX_WRITE, Math.max(MIN_WRITE, Math.round(bytesPerMs * WRITE_TARGET_MS)))
    const parts: Uint8Array[] = []
    const done: (() => void)[] = []
    let size = 0
    while (queue.length > 0 && size < limit) {
      const piece = queue[0]
      const take = Math.min(piece.bytes.length - offset, limit - size)
      parts.push(piece.bytes.subarray(offset, offset + take))
      size += take
      offset += take
      if (offset === piece.bytes.length) {
        done.push(piece.written)
        queue.shift()
        offset = 0
      }
    }
    const chunk = parts.length === 1 ? parts[0] : new Uint8Array(size)
    if (parts.length > 1) parts.reduce((at, part) => (chunk.set(part, at), at + part.length), 0)
    // The empty write is parsed right before the chunk, in the same turn: the time between the two
    // callbacks is the parse alone, not the wait for the turn or the frame drawn before it.
    let started = 0
    term.write(new Uint8Array(0), () => (started = now()))
    term.write(chunk, () => {
      const took = now() - started
      if (took > 0) bytesPerMs = 0.5 * bytesPerMs + 0.5 * (size / took)
      for (const written of done) written()
      next()
    })
  }

  return {
    push(bytes: Uint8Array, written: () => void): void {
      if (dropped || (bytes.length === 0 && !busy)) return written()
      queue.push({ bytes, written })
      if (!busy) next()
    },
    drop(): void {
      dropped = true
      const waiting = queue.splice(0)
      offset = 0
      for (const piece of waiting) piece.written()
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
