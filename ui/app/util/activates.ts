// An element that acts as a button but cannot be one, as it holds buttons of its own (a card, a list
// row): Tab reaches it, it is named a button, and Enter or Space on it (not on a control inside it) acts
// as its click.
import type { Directive } from 'vue'

function onKey(event: KeyboardEvent): void {
  if (event.target !== event.currentTarget || event.altKey || event.ctrlKey || event.metaKey) return
  if (event.key !== 'Enter' && event.key !== ' ') return
  event.preventDefault()
  ;(event.currentTarget as HTMLElement).click()
}

export const vActivates: Directive<HTMLElement> = {
  mounted(el) {
    if (!el.hasAttribute('tabindex')) el.tabIndex = 0
    if (!el.hasAttribute('role')) el.setAttribute('role', 'button')
    el.addEventListener('keydown', onKey)
  },
  unmounted(el) {
    el.removeEventListener('keydown', onKey)
  },
}

/**
 * Up and Down move the focus between the rows of a tree or list (`rowCss` inside the element `within`
 * names), as a tree does; other keys are left alone. True when the key was taken.
 */
export function moveAmongRows(event: KeyboardEvent, within: string, rowCss: string): boolean {
  if (event.key !== 'ArrowDown' && event.key !== 'ArrowUp') return false
  const row = event.currentTarget as HTMLElement
  const rows = [...(row.closest(within)?.querySelectorAll<HTMLElement>(rowCss) ?? [])]
  const next = rows[rows.indexOf(row) + (event.key === 'ArrowDown' ? 1 : -1)]
  if (!next) return false
  event.preventDefault()
  next.focus()
  return true
}
