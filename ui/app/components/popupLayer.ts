// What the frame's popovers and sheets owe the keyboard, as the dialogs do (AppDialog): Escape closes the
// one on top, focus goes back to the button that opened it, and a modal sheet moves focus inside itself
// and keeps Tab and Shift+Tab among its own controls. Each takes its place on the stack of open dialogs,
// so that a dialog opened from a popover's content closes first.
import { nextTick, onBeforeUnmount, watch, type Ref } from 'vue'
import { focusables, isTab, keepTabInside, openDialogs, type OpenDialog } from './dialogFocus'

export interface PopupLayerOptions {
  /** Whether the popover or sheet is open. */
  open: () => boolean
  /** Closes it (Escape). */
  close: () => void
  /** Its box, once rendered. */
  box: Ref<HTMLElement | null>
  /** Modal: focus moves in when it opens and Tab stays inside. A popover leaves focus where it is. */
  modal: boolean
}

/**
 * Wires a popover or sheet to the keyboard. `opened(button)` tells it which control opened it, so that
 * focus goes back there when it closes (the one focused at the moment of opening, when not told).
 */
export function usePopupLayer(options: PopupLayerOptions): { opened(button?: EventTarget | null): void } {
  let opener: HTMLElement | null = null

  const entry: OpenDialog = {
    active: () => options.open(),
    onKey(event) {
      if (event.key === 'Escape') {
        if (event.defaultPrevented) return
        event.preventDefault()
        options.close()
      } else if (isTab(event) && options.modal) {
        trapTab(event)
      }
    },
  }

  function trapTab(event: KeyboardEvent): void {
    const root = options.box.value
    if (!root) return
    keepTabInside(event, root)
  }

  function leave(): void {
    const at = openDialogs.indexOf(entry)
    if (at >= 0) openDialogs.splice(at, 1)
  }

  watch(
    options.open,
    async (isOpen, wasOpen) => {
      if (isOpen && !wasOpen) {
        if (!opener && document.activeElement instanceof HTMLElement && document.activeElement !== document.body) {
          opener = document.activeElement
        }
        if (!openDialogs.includes(entry)) openDialogs.push(entry)
        if (!options.modal) return
        await nextTick()
        const root = options.box.value
        if (!root || root.contains(document.activeElement)) return
        ;(focusables(root)[0] ?? root).focus({ preventScroll: true })
      } else if (!isOpen && wasOpen) {
        leave()
        const back = opener
        opener = null
        // Back to the opener, unless the user has since put focus somewhere of their own choosing.
        const active = document.activeElement
        const lost = !active || active === document.body || !active.isConnected || !!options.box.value?.contains(active)
        await nextTick()
        const stillLost = lost || document.activeElement === document.body || document.activeElement === null
        if (back?.isConnected && stillLost) back.focus({ preventScroll: true })
      }
    },
  )

  onBeforeUnmount(leave)

  return {
    opened(button) {
      opener = button instanceof HTMLElement ? button : null
    },
  }
}
