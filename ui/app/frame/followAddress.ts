// For a page of which the page cache keeps one instance per address while a store holds the one thing
// shown (a public profile, a public link): only the page shown asks the store for what its address names,
// so a page the cache has hidden neither follows the address elsewhere nor shows another page's answer.
import { nextTick, onActivated, onBeforeUnmount, onDeactivated, watch, type WatchSource } from 'vue'

/**
 * Calls `open(true)` at once and each time the page is shown again, and `open(false)` when `address`
 * changes while the page stays the one shown (checked once the change is rendered, when the cache has
 * hidden a page the route left); `close` when the page goes while shown.
 */
export function followAddress(address: WatchSource<unknown> | WatchSource<unknown>[], open: (again: boolean) => void, close: () => void): void {
  let shown = true
  open(true)
  watch(address, () =>
    void nextTick(() => {
      if (shown) open(false)
    }),
  )
  onActivated(() => {
    if (shown) return
    shown = true
    open(true)
  })
  onDeactivated(() => {
    shown = false
  })
  onBeforeUnmount(() => {
    if (shown) close()
  })
}
