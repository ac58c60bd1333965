// Placement of the context menu: it is reckoned 190 px wide and 34 px per entry plus 12 high, and kept
// at least 8 px inside the window.

export interface ContextMenuItem {
  key: string
  label: string
  icon?: string
  danger?: boolean
}

export const MENU_WIDTH = 190
export const ITEM_HEIGHT = 34
export const MENU_MARGIN = 8

/** The menu's left and top for a pointer at (x, y) in a window of `width` by `height`. */
export function menuPosition(x: number, y: number, count: number, width = 1280, height = 800) {
  const menuHeight = count * ITEM_HEIGHT + 12
  return {
    left: Math.max(MENU_MARGIN, Math.min(x, width - MENU_WIDTH - MENU_MARGIN)),
    top: Math.max(MENU_MARGIN, Math.min(y, height - menuHeight - MENU_MARGIN)),
  }
}
