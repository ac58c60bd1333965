// The route table: the auth pages, the pages of the navigation tree that have a view, and the guards
// that remember the return target and keep switched-off pages closed.
import {
  createRouter,
  createWebHistory,
  type RouteComponent,
  type Router,
  type RouteRecordRaw,
  type RouterHistory,
} from 'vue-router'
import ForgotView from './auth/ForgotView.vue'
import LockedView from './auth/LockedView.vue'
import LoginView from './auth/LoginView.vue'
import RegisterView from './auth/RegisterView.vue'
import VerifyView from './auth/VerifyView.vue'
import { rememberReturnTo } from './auth/returnTarget'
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
  }
}

type View = RouteComponent | (() => Promise<RouteComponent | { default: RouteComponent }>)

/**
 * The view of each page of the navigation tree. A page gets its route when its area adds its view here;
 * until then it has none, and the frame does not offer it.
 */
export const pageViews: Readonly<Record<string, View>> = {
  '/home': HomeView,
  '/tools/network': () => import('../tools/NetworkView.vue'),
  '/tools/archive': () => import('../tools/ArchiveView.vue'),
  '/server/mail': () => import('../mail/MailView.vue'),
}

/** Routes outside the navigation tree, in table order after the page routes; areas add theirs here. */
const extraRoutes: RouteRecordRaw[] = []

const auth = { layout: 'auth' as const }

function pageRoutes(): RouteRecordRaw[] {
  const routes: RouteRecordRaw[] = []
  for (const section of navigationTree) {
    for (const page of section.pages) {
      const component = pageViews[page.path]
      if (component) routes.push({ path: page.path, name: page.path, component, meta: { title: pageTitle(section, page) } })
    }
  }
  return routes
}

export function buildRoutes(): RouteRecordRaw[] {
  return [
    { path: '/', redirect: DEFAULT_ROUTE },
    { path: '/login', name: 'login', component: LoginView, meta: auth },
    { path: '/register', name: 'register', component: RegisterView, meta: auth },
    { path: '/verify', name: 'verify', component: VerifyView, meta: auth },
    { path: '/locked', name: 'locked', component: LockedView, meta: auth },
    { path: '/forgot', name: 'forgot', component: ForgotView, meta: auth },
    { path: '/disabled', name: 'module-disabled', component: ModuleDisabledPage, meta: { title: 'Modül kapalı' } },
    ...pageRoutes(),
    ...extraRoutes,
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
