// The tooltip directive, with the component library behind it loaded on first use. The library (its
// configuration and its tooltip, some 60 KB) would otherwise be parsed and run before the first page,
// which shows no tooltip until the pointer rests on a button. Until then an element with a tooltip only
// listens for the pointer (or, with the "focus" modifier, for focus); the first such event loads the
// library, installs it on the application, binds the library's own directive to the element as if it
// had been there from the start, and hands the event on, so that the first tooltip shows as any other.
// Elements mounted after that get the library's directive at once.
import type { App, Directive, DirectiveBinding, ObjectDirective, VNode } from 'vue'

type Hook = 'created' | 'beforeMount' | 'mounted' | 'beforeUpdate' | 'updated' | 'beforeUnmount' | 'unmounted'
type Real = ObjectDirective<HTMLElement, unknown>

/** Loads the library's directive, installing what it needs on the application first. */
export type TooltipLoader = () => Promise<Directive<HTMLElement, unknown>>

interface Waiting {
  binding: DirectiveBinding<unknown>
  vnode: VNode
  wake: (event: Event) => void
  events: string[]
}

/** The event that shows an element's tooltip, and so wakes it: what the library itself listens to for it. */
function wakingEvents(binding: DirectiveBinding<unknown>): string[] {
  return binding.modifiers.focus ? ['focus'] : ['mouseenter']
}

/** The directive for `app.directive('tooltip', …)`; `load` is asked once, at the first use. */
export function lazyTooltip(load: TooltipLoader): ObjectDirective<HTMLElement, unknown> {
  let real: Real | null = null
  let loading: Promise<Real> | null = null
  // Elements bound to the library's directive, and those still waiting for it.
  const bound = new WeakSet<HTMLElement>()
  const waiting = new WeakMap<HTMLElement, Waiting>()

  const call = (hook: Hook, el: HTMLElement, binding: DirectiveBinding<unknown>, vnode: VNode, prev: VNode | null) => {
    const run = real?.[hook] as ((...args: unknown[]) => void) | undefined
    run?.call(real, el, binding, vnode, prev)
  }

  const stopWaiting = (el: HTMLElement) => {
    const entry = waiting.get(el)
    if (!entry) return
    for (const name of entry.events) el.removeEventListener(name, entry.wake)
    waiting.delete(el)
  }

  const bindNow = (el: HTMLElement, binding: DirectiveBinding<unknown>, vnode: VNode) => {
    bound.add(el)
    for (const hook of ['created', 'beforeMount', 'mounted'] as const) call(hook, el, binding, vnode, null)
  }

  const ensure = (): Promise<Real> => {
    loading ??= load().then((directive) => {
      real = (typeof directive === 'function' ? { mounted: directive, updated: directive } : directive) as Real
      return real
    })
    return loading
  }

  const wait = (el: HTMLElement, binding: DirectiveBinding<unknown>, vnode: VNode) => {
    const wake = (event: Event) => {
      const entry = waiting.get(el)
      if (!entry) return
      stopWaiting(el)
      // The pointer (or the focus) may leave while the library loads: then no tooltip is due.
      let still = true
      const left = event.type === 'focus' ? 'blur' : 'mouseleave'
      const leave = () => (still = false)
      el.addEventListener(left, leave, { once: true })
      void ensure().then(
        () => {
          el.removeEventListener(left, leave)
          if (!el.isConnected) return
          bindNow(el, entry.binding, entry.vnode)
          // The library listens from now on; the event that woke it is handed on while it still holds.
          if (still) el.dispatchEvent(new (event.constructor as typeof Event)(event.type, event))
        },
        () => {
          el.removeEventListener(left, leave)
          // Without the library there is no tooltip; the element works as before.
        },
      )
    }
    const events = wakingEvents(binding)
    for (const name of events) el.addEventListener(name, wake)
    waiting.set(el, { binding, vnode, wake, events })
  }

  return {
    created(el, binding, vnode) {
      if (real) {
        bound.add(el)
        call('created', el, binding, vnode, null)
      }
    },
    beforeMount(el, binding, vnode) {
      if (bound.has(el)) call('beforeMount', el, binding, vnode, null)
    },
    mounted(el, binding, vnode) {
      if (bound.has(el)) call('mounted', el, binding, vnode, null)
      else if (real) bindNow(el, binding, vnode)
      else wait(el, binding, vnode)
    },
    beforeUpdate(el, binding, vnode, prev) {
      if (bound.has(el)) call('beforeUpdate', el, binding, vnode, prev)
    },
    updated(el, binding, vnode, prev) {
      if (bound.has(el)) {
        call('updated', el, binding, vnode, prev)
        return
      }
      const entry = waiting.get(el)
      if (!entry) return
      // The latest value is the one bound once the library is there; the modifiers may have changed too.
      stopWaiting(el)
      wait(el, binding, vnode)
    },
    beforeUnmount(el, binding, vnode, prev) {
      if (bound.has(el)) call('beforeUnmount', el, binding, vnode, prev)
    },
    unmounted(el, binding, vnode, prev) {
      if (bound.has(el)) {
        call('unmounted', el, binding, vnode, prev)
        bound.delete(el)
      }
      stopWaiting(el)
    },
  }
}

/** The component library's tooltip, with the library installed on `app` once it is loaded. */
export function libraryTooltip(app: App): TooltipLoader {
  return async () => (await import('./libraryTooltip')).installLibraryTooltip(app)
}
