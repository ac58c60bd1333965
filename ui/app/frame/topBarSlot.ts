// A place in the wide layout's top bar that an area's overlay can put a small control into (the
// minimised assistant), so that it sits in the frame and never over a page's controls. The frame says
// where the place is while the top bar is shown; elsewhere (the narrow layout, a component mounted
// alone) there is none, and the control stays where its component is.
import { computed, inject, provide, type ComputedRef, type InjectionKey } from 'vue'

export const TOP_BAR_SLOT_ID = 'top-bar-slot'

const key: InjectionKey<ComputedRef<string | null>> = Symbol('top-bar-slot')

/** Called by the frame: `shown` says whether the top bar (and so its slot) is in the page. */
export function provideTopBarSlot(shown: () => boolean): void {
  provide(
    key,
    computed(() => (shown() ? `#${TOP_BAR_SLOT_ID}` : null)),
  )
}

/** The selector of the top bar's slot while there is one, else null. */
export function useTopBarSlot(): ComputedRef<string | null> {
  return inject(
    key,
    computed(() => null),
    true,
  )
}
