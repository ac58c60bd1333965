// Places inside one area's view that another area fills, so that neither imports the other: the file
// manager's side shows the folder sync's devices, and the sync page's clipboard tab is the clipboard
// area's. An area fills a slot through its definition (`viewSlots`); an empty slot shows nothing.
import { markRaw, shallowReactive, type Component } from 'vue'

export type ViewSlot = 'storage-aside' | 'sync-clipboard-tab'

const filled = shallowReactive<Partial<Record<ViewSlot, Component>>>({})

export function fillViewSlot(slot: ViewSlot, component: Component): void {
  filled[slot] = markRaw(component)
}

/** The component an area put in the slot, or null. */
export function viewSlot(slot: ViewSlot): Component | null {
  return filled[slot] ?? null
}

export function resetViewSlotsForTests(): void {
  for (const slot of Object.keys(filled) as ViewSlot[]) delete filled[slot]
}
