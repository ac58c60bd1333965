// The terminal emulator of a pane: xterm.js with the fit and web-links add-ons, in the workspace's look.
import { Terminal } from '@xterm/xterm'
import { FitAddon } from '@xterm/addon-fit'
import { WebLinksAddon } from '@xterm/addon-web-links'
import '@xterm/xterm/css/xterm.css'

/** The most a terminal is given in one write: xterm.js yields to the page only between writes. */
export const WRITE_SLICE = 8 * 1024

/**
 * Writes the bytes in slices of at most WRITE_SLICE (views of the same buffer), so that a large piece of
 * output never holds the page for longer than one slice takes to parse; `written` runs once the last
 * slice is written.
 */
export function writeInSlices(
  term: { write(data: Uint8Array, callback?: () => void): void },
  bytes: Uint8Array,
  written: () => void,
): void {
  if (bytes.length === 0) return written()
  for (let at = 0; at < bytes.length; at += WRITE_SLICE) {
    const end = Math.min(at + WRITE_SLICE, bytes.length)
    term.write(bytes.subarray(at, end), end === bytes.length ? written : undefined)
  }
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
