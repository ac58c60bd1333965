// The route table: the auth pages, the pages of the navigation tree that have a view, and the guards
// that remember the return target and keep switched-off pages closed.
import {
  createRouter,
  createWebHistory,
  type Router,
  type RouteRecordRaw,
  type RouterHistory,
} from 'vue-router'
import LockedView from './auth/LockedView.vue'
import LoginView from './auth/LoginView.vue'
import { rememberReturnTo } from './auth/returnTarget'
import { areaPageCacheKey, areaPageViews, areaRoutes, onAreaRoutesAdded, type RouteView } from './area'
import HomeView from './frame/HomeView.vue'
import { isPlatformHidden } from './nav/gating'
import ModuleDisabledPage from './nav/ModuleDisabledPage.vue'
import { useModulesStore } from './nav/modulesStore'
import { DEFAULT_ROUTE, navigationTree, pageTitle } from './nav/navigationTree'

declare module 'vue-router' {
  interface RouteMeta {
    /** "auth": shown bare, without the application frame. */
    layout?: 'auth'
    title?: string
    /** The page cache's key when one view serves several paths as one instance; else the path. */
    cacheKey?: string
  }
}

/**
 * The view of each page of the navigation tree: the frame's home page and the views the areas register
 * (the list in the UI's areas.ts, registered before the router loads; an area registered later has its
 * routes added then). A page without a view has no route, and the frame does not offer it.
 */
export function pageViews(): Readonly<Record<string, RouteView>> {
  return { '/home': HomeView, ...areaPageViews() }
}

const auth = { layout: 'auth' as const }

function pageRoutes(views: Readonly<Record<string, RouteView>>): RouteRecordRaw[] {
  const routes: RouteRecordRaw[] = []
  for (const section of navigationTree) {
    for (const page of section.pages) {
      const component = views[page.path]
      if (!component) continue
      const cacheKey = areaPageCacheKey(page.path)
      const meta = { title: pageTitle(section, page), ...(cacheKey ? { cacheKey } : {}) }
      routes.push({ path: page.path, name: page.path, component, meta })
    }
  }
  return routes
}

// The sign-in page is the first page of a start without a session, and the lock page is where a lost
// session goes at once, so both are part of the page's own code; the other auth pages are reached from
// the sign-in page and load when first opened.
const RegisterView = () => import('./auth/RegisterView.vue')
const VerifyView = () => import('./auth/VerifyView.vue')
const ForgotView = () => import('./auth/ForgotView.vue')

export function buildRoutes(): RouteRecordRaw[] {
  return [
    { path: '/', redirect: DEFAULT_ROUTE },
    { path: '/login', name: 'login', component: LoginView, meta: auth },
    { path: '/register', name: 'register', component: RegisterView, meta: auth },
    { path: '/verify', name: 'verify', component: VerifyView, meta: auth },
    { path: '/locked', name: 'locked', component: LockedView, meta: auth },
    { path: '/forgot', name: 'forgot', component: ForgotView, meta: auth },
    { path: '/disabled', name: 'module-disabled', component: ModuleDisabledPage, meta: { title: 'Modül kapalı' } },
    ...pageRoutes(pageViews()),
    ...areaRoutes(),
    { path: '/:pathMatch(.*)*', redirect: DEFAULT_ROUTE },
  ]
}

/** Installs the guards: the return target first, then the module gate. */
export function installGuards(router: Router): void {
  router.beforeEach(async (to, from) => {
    if (to.meta.layout === 'auth' && from.meta.layout !== 'auth' && from.matched.length > 0) {
      rememberReturnTo(from.fullPath)
    }
    const modules = useModulesStore()
    await modules.ensureCache()
    if (to.path === '/disabled' || !modules.isDisabled(to.path)) return true
    if (isPlatformHidden(to.path)) return DEFAULT_ROUTE
    return modules.message ? { path: '/disabled', query: { from: to.path } } : DEFAULT_ROUTE
  })
}

export function createAppRouter(history: RouterHistory = createWebHistory()): Router {
  const router = createRouter({ history, routes: buildRoutes() })
  installGuards(router)
  return router
}

export const router = createAppRouter()

// An area registered after the router was built still gets its routes; the catch-all ranks below any
// concrete path, so the order of addition does not matter.
onAreaRoutesAdded((views, routes) => {
  for (const route of [...pageRoutes(views), ...routes]) router.addRoute(route)
})
