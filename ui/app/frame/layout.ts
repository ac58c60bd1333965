// Which layout the window gets: narrow (the mobile bar) up to 640 px of inner width, wide above.
import { onBeforeUnmount, onMounted, ref, type Ref } from 'vue'

export const NARROW_MAX_WIDTH = 640

export type LayoutMode = 'narrow' | 'wide'

export function layoutFor(width: number): LayoutMode {
  return width <= NARROW_MAX_WIDTH ? 'narrow' : 'wide'
}

/** The layout mode, evaluated when the calling component mounts and on every resize. */
export function useLayoutMode(): Ref<LayoutMode> {
  const mode = ref<LayoutMode>(layoutFor(window.innerWidth))
  const update = () => {
    mode.value = layoutFor(window.innerWidth)
  }
  onMounted(() => {
    update()
    window.addEventListener('resize', update)
  })
  onBeforeUnmount(() => window.removeEventListener('resize', update))
  return mode
}
