// What the open dialogs share: the stack of them (the last one opened is on top and alone gets the keys)
// and the list of controls Tab may reach inside a box.

export interface OpenDialog {
  /** False while the dialog's page is hidden by the page cache. */
  active(): boolean
  onKey(event: KeyboardEvent): void
}

export const openDialogs: OpenDialog[] = []

/** Tab or Shift+Tab. WebKitGTK names Shift+Tab by its key code only: GTK reports it as ISO_Left_Tab,
 *  which reaches the page with the key "Unidentified". */
export function isTab(event: KeyboardEvent): boolean {
  return event.key === 'Tab' || (event.key === 'Unidentified' && (event.code === 'Tab' || event.keyCode === 9))
}

// One listener for all dialogs, in the bubbling phase: a control inside the dialog that handles Escape
// itself (a prompt's field, a menu) marks it handled first, and the frame's full-screen mode, which
// listens in the capture phase, ends before a dialog would close.
function onKeydown(event: KeyboardEvent): void {
  if (event.key !== 'Escape' && !isTab(event)) return
  for (let i = openDialogs.length - 1; i >= 0; i--) {
    const dialog = openDialogs[i]!
    if (!dialog.active()) continue
    dialog.onKey(event)
    return
  }
}

let installed = false
function watchKeys(): void {
  if (installed || typeof window === 'undefined') return
  window.addEventListener('keydown', onKeydown)
  installed = true
}
watchKeys()

const TABBABLE = [
  'a[href]',
  'button:not([disabled])',
  'input:not([disabled]):not([type="hidden"])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  'iframe',
  '[contenteditable=""], [contenteditable="true"]',
  '[tabindex]',
].join(', ')

function shown(el: HTMLElement, root: HTMLElement): boolean {
  for (let node: HTMLElement | null = el; node && node !== root; node = node.parentElement) {
    if (node.hidden || node.style.display === 'none' || node.style.visibility === 'hidden') return false
  }
  return true
}

/** The controls inside `root` that Tab reaches, in document order. */
export function focusables(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(TABBABLE)].filter(
    (el) => el.tabIndex >= 0 && el.getAttribute('tabindex') !== '-1' && shown(el, root),
  )
}

/**
 * Moves focus to the next (Shift: the previous) control inside `root`, wrapping at either end, so that Tab
 * never leaves a modal layer; with no control inside, the layer itself holds focus.
 */
export function keepTabInside(event: KeyboardEvent, root: HTMLElement): void {
  const items = focusables(root)
  event.preventDefault()
  if (!items.length) {
    root.focus()
    return
  }
  const at = items.indexOf(document.activeElement as HTMLElement)
  const next = event.shiftKey ? (at <= 0 ? items.length - 1 : at - 1) : at < 0 || at === items.length - 1 ? 0 : at + 1
  items[next]!.focus()
}

let headingSeq = 0
/** An id for a heading that names its dialog, unique in the page. */
export function nextHeadingId(): string {
  return `dialog-title-${++headingSeq}`
}
