// The Android back button: closes the top-most overlay or follows a data-back element before it leaves
// the page, and sends the app to the background when nothing is left to go back to. Loaded on demand
// the first time the page runs on Android.
import { invoke, listen } from './native/bridge'

/** The native event the Android shell raises for a press; `canGoBack` tells whether the view has history. */
export const BACK_BUTTON_EVENT = 'android://back-button'

const OVERLAYS = '.ov, .sy-ov, .gm-ov, .sl-ov, .rp-ov, .pv, .sheet-backdrop, .ap'

/** The application's own full-screen mode, as far as the back button needs it. */
export interface FullscreenMode {
  isActive(): boolean
  leave(): void
}

let fullscreenMode: FullscreenMode | null = null

/** Lets the frame's full-screen mode take part in back handling. */
export function setFullscreenMode(mode: FullscreenMode | null): void {
  fullscreenMode = mode
}

function visible(el: Element): boolean {
  if (!(el instanceof HTMLElement)) return false
  if (el.hidden) return false
  const style = getComputedStyle(el)
  if (style.display === 'none' || style.visibility === 'hidden') return false
  return el.getClientRects().length > 0
}

function stackingOrder(el: Element): number {
  let best = 0
  let seen = false
  for (let node: Element | null = el; node; node = node.parentElement) {
    const z = Number.parseInt(getComputedStyle(node).zIndex, 10)
    if (Number.isInteger(z) && (!seen || z > best)) {
      best = z
      seen = true
    }
  }
  return seen ? best : 0
}

function lastVisibleBackTarget(root: ParentNode): HTMLElement | null {
  const all = [...root.querySelectorAll('[data-back]')].filter(visible)
  return (all.at(-1) as HTMLElement | undefined) ?? null
}

/** Consumes a back press inside the page; false when there was nothing to close. */
export function handleBack(): boolean {
  if (fullscreenMode?.isActive()) {
    fullscreenMode.leave()
    return true
  }
  const overlays = [...document.querySelectorAll(OVERLAYS)].filter(visible)
  if (overlays.length) {
    // Document order with ">=": of equal stacking order the later overlay wins.
    let top = overlays[0]!
    let topZ = stackingOrder(top)
    for (const el of overlays.slice(1)) {
      const z = stackingOrder(el)
      if (z >= topZ) {
        top = el
        topZ = z
      }
    }
    const target = lastVisibleBackTarget(top)
    if (target) target.click()
    else top.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }))
    return true
  }
  const target = lastVisibleBackTarget(document)
  if (target) {
    target.click()
    return true
  }
  return false
}

/** What one press does once the page had its chance. */
export async function onBackPress(canGoBack: boolean): Promise<void> {
  if (handleBack()) return
  if (canGoBack && window.history.length > 1) {
    window.history.back()
    return
  }
  try {
    await invoke('android_move_to_back')
  } catch {
    // Nothing better to do when the shell cannot send the app away.
  }
}

let installed = false

/** Registers the back-button handler once; a failed registration may be retried by a later call. */
export async function installAndroidBack(): Promise<void> {
  if (installed) return
  installed = true
  try {
    await listen(BACK_BUTTON_EVENT, ({ payload }) => {
      const canGoBack = Boolean((payload as { canGoBack?: unknown } | null)?.canGoBack)
      void onBackPress(canGoBack)
    })
  } catch (error) {
    installed = false
    console.warn('onBackButtonPress', error)
  }
}
