// The application's own full-screen mode: an element that asks the web view for full screen (a video)
// is pinned over the whole page instead, and the native window goes full screen. The web view's own
// full screen is left at once, because inside the shell it would cover the window without controls.
import { setFullscreenMode } from '../androidBack'
import { setFullscreen } from '../native/window'
import { isNativeShell } from '../native/shell'
import { isAndroid } from '../platform'
import './fullscreen.css'

export const ELEMENT_CLASS = 'app-fs-el'
export const ROOT_CLASS = 'app-fs'

let current: HTMLElement | null = null

type PrefixedDocument = Document & {
  webkitFullscreenElement?: Element | null
  webkitExitFullscreen?: () => Promise<void> | void
}

function nativeWindowFullscreen(on: boolean): void {
  if (!isNativeShell()) return
  setFullscreen(on).catch(() => {})
}

function exitDocumentFullscreen(): void {
  const doc = document as PrefixedDocument
  try {
    const done = doc.exitFullscreen ? doc.exitFullscreen() : doc.webkitExitFullscreen?.()
    if (done && typeof (done as Promise<void>).catch === 'function') (done as Promise<void>).catch(() => {})
  } catch {
    // Nothing was in the document's full screen.
  }
}

/** True when `element` (or, without one, any element) is in the application's full-screen mode. */
export function isAppFullscreen(element?: Element | null): boolean {
  return element === undefined ? current !== null : current !== null && current === element
}

function enter(element: HTMLElement): void {
  current?.classList.remove(ELEMENT_CLASS)
  element.classList.add(ELEMENT_CLASS)
  document.documentElement.classList.add(ROOT_CLASS)
  current = element
  nativeWindowFullscreen(true)
}

/** Leaves the mode: the element goes back to its place and the window ends its full screen. */
export function leaveAppFullscreen(): void {
  current?.classList.remove(ELEMENT_CLASS)
  document.documentElement.classList.remove(ROOT_CLASS)
  current = null
  nativeWindowFullscreen(false)
}

function onFullscreenChange(): void {
  if (isAndroid()) return
  const doc = document as PrefixedDocument
  const element = doc.fullscreenElement ?? doc.webkitFullscreenElement ?? null
  if (!(element instanceof HTMLElement)) return
  exitDocumentFullscreen()
  if (element === current) leaveAppFullscreen()
  else enter(element)
}

function onKeydown(event: KeyboardEvent): void {
  if (event.key !== 'Escape' || !current) return
  leaveAppFullscreen()
  event.preventDefault()
}

let uninstall: (() => void) | null = null

/** Installs the mode once per page; gives the function that removes it again. */
export function installFullscreenMode(): () => void {
  if (uninstall) return uninstall
  const events = ['fullscreenchange', 'webkitfullscreenchange']
  for (const name of events) document.addEventListener(name, onFullscreenChange)
  // Capture phase: the page's own Escape handlers still get the key, but after the mode has ended.
  window.addEventListener('keydown', onKeydown, true)
  const observer = new MutationObserver(() => {
    if (current && !current.isConnected) leaveAppFullscreen()
  })
  observer.observe(document.body, { childList: true, subtree: true })
  setFullscreenMode({ isActive: () => current !== null, leave: leaveAppFullscreen })
  uninstall = () => {
    for (const name of events) document.removeEventListener(name, onFullscreenChange)
    window.removeEventListener('keydown', onKeydown, true)
    observer.disconnect()
    setFullscreenMode(null)
    if (current) leaveAppFullscreen()
    uninstall = null
  }
  return uninstall
}
