// How an area of the UI plugs into the frame: one definition per area, handed to `registerArea` from
// the composition root's list (the UI's areas.ts) at start-up. The definition names everything the area
// adds (page views, other routes, sign-in and sign-out steps, hub reactions, search sources, panels,
// overlays), so no area edits the router, the hub or the frame's components.
import { ref, type Component } from 'vue'
import type { RouteComponent, RouteRecordRaw } from 'vue-router'
import {
  registerAvatarUrl,
  registerOverlay,
  registerPanel,
  registerSearchSource,
  registerSheetAction,
  registerShellSetup,
  registerStartup,
  registerVisitTracker,
  type PanelHook,
  type PanelSlot,
  type SearchSource,
  type SheetAction,
  type VisitTracker,
} from './frame/areaHooks'
import {
  registerHubConnected,
  registerHubMethod,
  registerLifecycle,
  type HubConnectedHook,
  type HubMethodHandler,
  type LifecycleHooks,
} from './hub/registry'
import { fillViewSlot, type ViewSlot } from './frame/viewSlots'

/** A routed view: the component itself or, better for start-up time, a function that imports it. */
export type RouteView = RouteComponent | (() => Promise<RouteComponent | { default: RouteComponent }>)

export interface AreaDefinition {
  /** The area's folder name; an area registers once, a second definition with the same id is ignored. */
  id: string
  /** The views of pages of the navigation tree, by page path; a page without a view is not offered. */
  pages?: Record<string, RouteView>
  /**
   * Page paths that one view serves as a single cached instance, by their shared key (a view whose tabs
   * follow the path): every page given the same key keeps one instance of the view.
   */
  pageCacheKeys?: Record<string, string>
  /**
   * Routes outside the navigation tree (rooms, detail pages). One view may serve several paths as a
   * single cached instance by giving them the same `meta.cacheKey`.
   */
  routes?: RouteRecordRaw[]
  /** Sign-in and sign-out steps; registered while a user is signed in, the sign-in step runs at once. */
  lifecycle?: LifecycleHooks
  /** Reactions to the notifications hub's server-to-client methods, by method name. */
  hubMethods?: Record<string, HubMethodHandler>
  /** Called after every successful hub start and reconnection while signed in. */
  hubConnected?: HubConnectedHook
  /** Result groups of the top bar's search, shown in the frame's fixed group order. */
  searchSources?: SearchSource[]
  /** Run once by `App` when it mounts. */
  startup?: () => void
  /** Run once by `AppShell` when it is created. */
  shellSetup?: () => void
  overlays?: Component[]
  panels?: Partial<Record<PanelSlot, PanelHook>>
  sheetActions?: SheetAction[]
  visitTracker?: VisitTracker
  avatarUrl?: (fileId: number | string) => string
  /** What the area shows inside another area's view. */
  viewSlots?: Partial<Record<ViewSlot, Component>>
}

const registered = new Set<string>()
const views: Record<string, RouteView> = {}
const cacheKeys: Record<string, string> = {}
const routes: RouteRecordRaw[] = []
type RoutesListener = (pages: Readonly<Record<string, RouteView>>, routes: readonly RouteRecordRaw[]) => void
const routeListeners = new Set<RoutesListener>()

/** Grows each time an area adds routes, so navigation built from the router can follow. */
export const areaRoutesVersion = ref(0)

/** The page views the areas gave, by path. */
export function areaPageViews(): Readonly<Record<string, RouteView>> {
  return views
}

/** The page cache key an area gave a page path, if any. */
export function areaPageCacheKey(path: string): string | undefined {
  return Object.hasOwn(cacheKeys, path) ? cacheKeys[path] : undefined
}

/** The routes outside the navigation tree that the areas gave, in registration order. */
export function areaRoutes(): readonly RouteRecordRaw[] {
  return routes
}

/** Tells `listener` about the page views and routes of every area registered from now on. */
export function onAreaRoutesAdded(listener: RoutesListener): () => void {
  routeListeners.add(listener)
  return () => routeListeners.delete(listener)
}

/** Plugs one area into the frame. */
export function registerArea(area: AreaDefinition): void {
  if (registered.has(area.id)) return
  registered.add(area.id)

  const pages = area.pages ?? {}
  for (const [path, view] of Object.entries(pages)) {
    if (views[path]) throw new Error(`page ${path} of area ${area.id} has a view already`)
    views[path] = view
  }
  Object.assign(cacheKeys, area.pageCacheKeys ?? {})
  routes.push(...(area.routes ?? []))
  if (Object.keys(pages).length || area.routes?.length) {
    for (const listener of routeListeners) listener(pages, area.routes ?? [])
    areaRoutesVersion.value++
  }

  if (area.startup) registerStartup(area.startup)
  if (area.shellSetup) registerShellSetup(area.shellSetup)
  for (const overlay of area.overlays ?? []) registerOverlay(overlay)
  for (const [slot, hook] of Object.entries(area.panels ?? {})) registerPanel(slot as PanelSlot, hook)
  for (const source of area.searchSources ?? []) registerSearchSource(source)
  for (const action of area.sheetActions ?? []) registerSheetAction(action)
  if (area.visitTracker) registerVisitTracker(area.visitTracker)
  if (area.avatarUrl) registerAvatarUrl(area.avatarUrl)
  for (const [slot, component] of Object.entries(area.viewSlots ?? {})) fillViewSlot(slot as ViewSlot, component)
  for (const [name, handler] of Object.entries(area.hubMethods ?? {})) registerHubMethod(name, handler)
  if (area.hubConnected) registerHubConnected(area.hubConnected)
  if (area.lifecycle) registerLifecycle(area.lifecycle)
}

/** Whether an area with this id has registered. */
export function isAreaRegistered(id: string): boolean {
  return registered.has(id)
}
