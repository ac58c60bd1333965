// Hides the mobile bar while an on-screen keyboard is up: the window then shrinks below 80% of the
// tallest height seen while a text field has the focus.
export const KEYBOARD_CLASS = 'kbd-open'
export const KEYBOARD_RATIO = 0.8
export const FOCUS_SETTLE_MS = 50
export const ORIENTATION_SETTLE_MS = 300

const NOT_TEXT_INPUTS = new Set(['checkbox', 'radio', 'button', 'range', 'file', 'submit', 'color'])

/** True when the element takes typed text. */
export function takesText(element: Element | null): boolean {
  if (!(element instanceof HTMLElement)) return false
  if (element.isContentEditable) return true
  if (element instanceof HTMLTextAreaElement) return true
  if (element instanceof HTMLInputElement) return !NOT_TEXT_INPUTS.has(element.type.toLowerCase())
  return false
}

/** Starts tracking; gives the function that stops it and removes the class. */
export function installKeyboardTracker(): () => void {
  const root = document.documentElement
  let tallest = window.innerHeight
  const timers = new Set<ReturnType<typeof setTimeout>>()

  const evaluate = () => {
    tallest = Math.max(tallest, window.innerHeight)
    const open = takesText(document.activeElement) && window.innerHeight < tallest * KEYBOARD_RATIO
    root.classList.toggle(KEYBOARD_CLASS, open)
  }
  const later = (ms: number) => {
    const t = setTimeout(() => {
      timers.delete(t)
      evaluate()
    }, ms)
    timers.add(t)
  }
  const onFocus = () => later(FOCUS_SETTLE_MS)
  const onOrientation = () => {
    tallest = 0
    later(ORIENTATION_SETTLE_MS)
  }

  window.addEventListener('resize', evaluate)
  document.addEventListener('focusin', onFocus)
  document.addEventListener('focusout', onFocus)
  window.addEventListener('orientationchange', onOrientation)
  return () => {
    window.removeEventListener('resize', evaluate)
    document.removeEventListener('focusin', onFocus)
    document.removeEventListener('focusout', onFocus)
    window.removeEventListener('orientationchange', onOrientation)
    for (const t of timers) clearTimeout(t)
    timers.clear()
    root.classList.remove(KEYBOARD_CLASS)
  }
}
