// Where later areas plug into the frame: their top-bar panels, extra search results, start-up work,
// overlays and the visit counter. Each area registers itself here from its own module, once, before
// the app mounts; the frame reads these lists and shows nothing for a slot nobody filled.
import { markRaw, shallowReactive, type Component } from 'vue'

/** One result of an area's search in the top bar. */
export interface SearchHit {
  key: string
  icon: string
  label: string
  /** The second line: a folder, an owner. */
  parent: string
  /** The route the hit opens. */
  to: string
}

/** A group of search results from the service; runs only for signed-in users and queries of 2+ characters. */
export interface SearchSource {
  heading: string
  run(query: string): Promise<SearchHit[]>
}

/** A top-bar popover and mobile sheet; `component` emits `navigate` when it opened a page. */
export interface PanelHook {
  component: Component
  /** The count on the button; 0 shows no badge. */
  badge(): number
  onOpen?(): void
  onClose?(): void
}

/** The frame's fixed places for panels: downloads for everyone, friends for signed-in users. */
export type PanelSlot = 'downloads' | 'friends'

export interface VisitTracker {
  visit(): void
  leave(): void
}

export interface SheetAction {
  label: string
  icon: string
  run(): void
}

export const areaHooks = shallowReactive({
  /** Run by `App` when it mounts, after the sign-in start and before the notifications' hydrate. */
  startup: [] as (() => void)[],
  /** Run once by `AppShell` when it is created. */
  shellSetup: [] as (() => void)[],
  /** Floating components the shell mounts for signed-in users in both layouts. */
  overlays: [] as Component[],
  panels: {} as Partial<Record<PanelSlot, PanelHook>>,
  searchSources: [] as SearchSource[],
  /** Entries of the mobile section sheet for signed-in users, after "Profilim". */
  sheetActions: [] as SheetAction[],
  visitTracker: null as VisitTracker | null,
  /** The address of a user's avatar image, from the account area. */
  avatarUrl: null as ((fileId: number | string) => string) | null,
})

export function registerStartup(run: () => void): void {
  areaHooks.startup = [...areaHooks.startup, run]
}

export function registerShellSetup(run: () => void): void {
  areaHooks.shellSetup = [...areaHooks.shellSetup, run]
}

export function registerOverlay(component: Component): void {
  areaHooks.overlays = [...areaHooks.overlays, markRaw(component)]
}

export function registerPanel(slot: PanelSlot, hook: PanelHook): void {
  areaHooks.panels = { ...areaHooks.panels, [slot]: { ...hook, component: markRaw(hook.component) } }
}

/** The order of the service's result groups below the pages, whichever area registers first. */
export const SEARCH_GROUP_ORDER: readonly string[] = ['Dosyalarım', 'Benimle Paylaşılanlar']

function groupRank(source: SearchSource): number {
  const at = SEARCH_GROUP_ORDER.indexOf(source.heading)
  return at < 0 ? SEARCH_GROUP_ORDER.length : at
}

/** Adds a result group in its fixed place; groups the order does not name follow in registration order. */
export function registerSearchSource(source: SearchSource): void {
  // Array.prototype.sort is stable, so groups of equal rank keep their registration order.
  areaHooks.searchSources = [...areaHooks.searchSources, source].sort((a, b) => groupRank(a) - groupRank(b))
}

export function registerSheetAction(action: SheetAction): void {
  areaHooks.sheetActions = [...areaHooks.sheetActions, action]
}

export function registerVisitTracker(tracker: VisitTracker): void {
  areaHooks.visitTracker = tracker
}

export function registerAvatarUrl(url: (fileId: number | string) => string): void {
  areaHooks.avatarUrl = url
}

/** Empties every list; for tests. */
export function resetAreaHooksForTests(): void {
  areaHooks.startup = []
  areaHooks.shellSetup = []
  areaHooks.overlays = []
  areaHooks.panels = {}
  areaHooks.searchSources = []
  areaHooks.sheetActions = []
  areaHooks.visitTracker = null
  areaHooks.avatarUrl = null
}
