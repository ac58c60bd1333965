// Work that the first page does not need waits until that page is up: the boot screen has ended and
// the page that follows it has been painted. Run earlier, it would hold the page's one thread while the
// update check behind the boot screen waits for the shell's answers, and the first page with it.
import { watch } from 'vue'
import { booted } from '../update/state'

/** A hidden window paints no frame; the work then runs this long after the boot screen ended. */
export const UNPAINTED_MS = 250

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

/** Calls `run` once, after the boot screen has ended and the first page was painted. */
export function afterFirstPage(run: () => void): void {
  if (booted.value) {
    afterNextPaint(run)
    return
  }
  const stop = watch(booted, (done) => {
    if (!done) return
    stop()
    afterNextPaint(run)
  })
}
