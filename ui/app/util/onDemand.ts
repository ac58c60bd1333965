// A module that an area's sign-in steps and hub reactions call into, but that the first page does not
// need: it loads with the first call instead of with the page. The hooks themselves stay registered from
// the start, so none is lost to a session that resumes (or a message that arrives) before the module
// has loaded; calls made meanwhile run once it has, in the order they were made.
import { shallowRef, type ShallowRef } from 'vue'

export interface OnDemand<M> {
  /** Loads the module if need be, then calls `use` with it; answers what `use` answered. */
  <R>(use: (module: M) => R): Promise<Awaited<R>>
  /** The module once loaded, else null; reactive, for reads that cannot wait (a badge). */
  readonly loaded: Readonly<ShallowRef<M | null>>
  /**
   * As a call, but only when the module was asked for before (loaded or loading): undoing what a
   * module of the page's own never did (a sign-out step on a page that starts signed out) loads nothing.
   */
  ifStarted(use: (module: M) => unknown): Promise<void>
}

export function onDemand<M>(load: () => Promise<M>): OnDemand<M> {
  const loaded = shallowRef<M | null>(null)
  let loading: Promise<M> | null = null
  const call = <R>(use: (module: M) => R): Promise<Awaited<R>> => {
    // Every call waits on the same promise, whose reactions run in the order they were added.
    loading ??= load().then(
      (module) => (loaded.value = module),
      (error: unknown) => {
        loading = null
        throw error
      },
    )
    return loading.then(use) as Promise<Awaited<R>>
  }
  const ifStarted = async (use: (module: M) => unknown): Promise<void> => {
    if (loading) await call(use)
  }
  return Object.assign(call, { loaded, ifStarted })
}
