// The terminal emulator of a pane: xterm.js with the fit and web-links add-ons, in the workspace's look.
import { Terminal } from '@xterm/xterm'
import { FitAddon } from '@xterm/addon-fit'
import { WebLinksAddon } from '@xterm/addon-web-links'
import '@xterm/xterm/css/xterm.css'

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
