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
 * How many line feeds of plain text push what came before them past the terminal's screen and
 * scrollback in its present state; null when plain text might not (a scroll region, a sequence begun).
 */
export type Unseen = () => number | null

const CR = 0x0d
const LF = 0x0a
// Printable ASCII, tab, CR and LF: bytes that only put characters on lines and move along and down them.
const isPlain = (b: number) => (b >= 0x20 && b <= 0x7e) || b === CR || b === LF || b === 0x09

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
 *
 * Plain lines that later plain lines would push out of the scrollback before they could be shown are
 * left out, when `unseen` says how many line feeds that takes: the terminal ends as it would have with
 * every byte, and a flood goes at the pace of what stays visible. The parser alone was about as fast as
 * the shell's output here, so writing each line of a flood could not keep up with it.
 */
export function pacedWriter(term: Term, now: () => number = () => performance.now(), unseen: Unseen = () => null) {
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
  // Of what waits, the first `plainAhead` bytes are known plain text; `plainEnds` says the byte after
  // them is not (else what follows is not yet looked at).
  let plainAhead = 0
  let plainEnds = false
  let plainTriedAt = -Infinity // where the plain text ended when too little of it could go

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

  // Leaves out plain lines that the plain lines after them would push past the scrollback before the
  // terminal could show them. Runs only between writes, when the terminal has parsed all it was given,
  // so its state is the one the waiting bytes meet. The part left out starts and ends right after a
  // CR LF: the cursor then stands at the start of a line and no wrap is pending either way, and plain
  // text changes no mode, colour or tab stop. Whatever else that part did is undone by the line feeds
  // after it, which make every line of the screen and the scrollback anew.
  function leaveOutUnseen(): void {
    if (!plainEnds) {
      let at = head + plainAhead
      while (at < tail && isPlain(held[at])) at++
      plainAhead = at - head
      plainEnds = at < tail
    }
    const end = head + plainAhead
    // Looked at again only once more plain text came: lines too long for the window to hold enough
    // of them would otherwise be counted through before every write.
    const endAt = pushed - (tail - end)
    if (plainAhead < MIN_WRITE || endAt - plainTriedAt < MIN_WRITE) return
    const feeds = unseen()
    if (feeds === null) return
    // The last CR LF before which `feeds` line feeds still follow: what comes before it may go.
    let to = end
    for (let counted = 0; to > head && counted < feeds; ) if (held[--to] === LF) counted++
    while (to > head + 1 && !(held[to - 1] === LF && held[to - 2] === CR)) to--
    let from = head + 1
    while (from < to && !(held[from] === LF && held[from - 1] === CR)) from++
    from++
    if (to - from < MIN_WRITE) {
      plainTriedAt = endAt
      return
    }
    plainTriedAt = -Infinity
    held.copyWithin(from, to, tail)
    tail -= to - from
    plainAhead -= to - from
  }

  function next(): void {
    if (dropped || waiting.length === 0) {
      busy = false
      return
    }
    busy = true
    if (head > 0) compact()
    leaveOutUnseen()
    const limit = Math.min(MAX_WRITE, Math.max(MIN_WRITE, Math.round(bytesPerMs * WRITE_TARGET_MS)))
    const size = Math.min(limit, tail - head)
    const chunk = held.subarray(head, head + size)
    head += size
    if (size <= plainAhead) plainAhead -= size
    else {
      plainAhead = 0
      plainEnds = false
    }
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

/**
 * What a terminal's plain text pushes away now: its scrollback and twice its screen (line feeds first
 * bring the cursor to the bottom; a generous screen, as the pane may grow before they are parsed).
 * Null unless its parser is between sequences and its scroll region is the whole screen, read from
 * xterm.js's inner state, which its API does not show; if that state is not where it is looked for,
 * the answer is null and nothing is left out.
 */
export function unseenBeyond(term: Terminal): Unseen {
  type Inner = {
    _core?: {
      _inputHandler?: { _parser?: { currentState?: number } }
      _bufferService?: { buffer?: { scrollTop?: number; scrollBottom?: number } }
    }
  }
  const GROUND = 0
  return () => {
    const core = (term as unknown as Inner)._core
    const buffer = core?._bufferService?.buffer
    if (core?._inputHandler?._parser?.currentState !== GROUND) return null
    if (buffer?.scrollTop !== 0 || buffer.scrollBottom !== term.rows - 1) return null
    return (term.options.scrollback ?? 1000) + 2 * Math.max(term.rows, 300)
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

/**
 * The keys that take the focus out of a terminal, which gives Tab, Shift+Tab and Escape to the shell:
 * Ctrl+Tab to the next control of the page, Ctrl+Shift+Tab to the one before, as in the desktop's text
 * views that keep Tab for themselves. 1 or -1 for those, 0 for every other key (the shell's).
 */
export function leaveDirection(
  event: Pick<KeyboardEvent, 'type' | 'key' | 'code' | 'ctrlKey' | 'shiftKey' | 'altKey' | 'metaKey'>,
): 1 | -1 | 0 {
  // With Ctrl and Shift held WebKitGTK names the key "Unidentified"; its code still says Tab.
  const tab = event.key === 'Tab' || event.code === 'Tab'
  if (event.type !== 'keydown' || !tab || !event.ctrlKey || event.altKey || event.metaKey) return 0
  return event.shiftKey ? -1 : 1
}

/** What the pane tells a keyboard user about the way out, while its terminal has the focus. */
export const LEAVE_HINT = 'Terminalden çıkmak için Ctrl+Tab (geri: Ctrl+Shift+Tab)'

/**
 * Lets Ctrl+Tab and Ctrl+Shift+Tab leave the terminal: the focus goes to the page's next or previous
 * control, as Tab would have taken it from the terminal's input. `controls` lists the page's controls in
 * Tab order.
 */
export function keepWayOut(term: Pick<Terminal, 'attachCustomKeyEventHandler' | 'textarea'>, controls: () => HTMLElement[]): void {
  term.attachCustomKeyEventHandler((event) => {
    const direction = leaveDirection(event)
    if (direction === 0) return true
    event.preventDefault()
    const from = term.textarea
    const all = controls()
    const at = from ? all.indexOf(from) : -1
    const to = all[(at + direction + all.length) % all.length]
    // Moved by a key, so it shows the focus ring as Tab's move would.
    if (to && to !== from) to.focus({ focusVisible: true } as FocusOptions)
    return false
  })
}
