// Work that the first page does not need waits until that page is up: the root has its first page to
// show (the router's first navigation has ended) and that page has been painted. Run earlier, it would
// hold the page's one thread while the first page is still being built.
import { ref, watch } from 'vue'

/** How long the frame of a start with a stored session waits for the service's word on it, at most. */
export const SESSION_WAIT_MS = 1000

/** A hidden window paints no frame; the work then runs this long after the first page was there. */
export const UNPAINTED_MS = 250

/** True once the root shows its first page; set once by the root (App). */
const firstPageShown = ref(false)

/** The root's word that its first page is there. */
export function markFirstPageShown(): void {
  firstPageShown.value = true
}

function afterNextPaint(run: () => void): void {
  let done = false
  const once = () => {
    if (done) return
    done = true
    run()
  }
  // The callback of a frame runs before its paint; the task it posts runs after it.
  requestAnimationFrame(() => setTimeout(once, 0))
  setTimeout(once, UNPAINTED_MS)
}

/** Calls `run` once, after the first page is there and was painted. */
export function afterFirstPage(run: () => void): void {
  if (firstPageShown.value) {
    afterNextPaint(run)
    return
  }
  const stop = watch(firstPageShown, (shown) => {
    if (!shown) return
    stop()
    afterNextPaint(run)
  })
}

/** Forgets the first page; for tests. */
export function resetFirstPageForTests(): void {
  firstPageShown.value = false
}
