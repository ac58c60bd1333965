// Entry point for the end-to-end tests, present only while the window is driven by WebDriver
// (navigator.webdriver): a pane's terminal draws its screen on a canvas, so the tests read what each
// pane shows from the terminal's own buffer.
import type { Terminal } from '@xterm/xterm'

declare global {
  interface Window {
    __ostrelSshTest?: {
      /** The lines each pane shows now, right-trimmed, one text per pane in the page's order. */
      screens(): string[]
    }
  }
}

interface Shown {
  element: HTMLElement
  term: Terminal
}
const shown = new Set<Shown>()

function screenOf(term: Terminal): string {
  const buffer = term.buffer.active
  const lines: string[] = []
  for (let y = buffer.viewportY; y < buffer.viewportY + term.rows; y++) lines.push(buffer.getLine(y)?.translateToString(true) ?? '')
  return lines.join('\n')
}

/** Lets the tests read the pane's terminal until the answered function is called. */
export function showToTests(element: HTMLElement, term: Terminal): () => void {
  if (typeof navigator === 'undefined' || navigator.webdriver !== true) return () => {}
  window.__ostrelSshTest ??= {
    screens: () =>
      [...shown]
        .filter((s) => s.element.isConnected)
        .sort((a, b) => (a.element.compareDocumentPosition(b.element) & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1))
        .map((s) => screenOf(s.term)),
  }
  const entry = { element, term }
  shown.add(entry)
  return () => shown.delete(entry)
}
