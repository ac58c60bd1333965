// Test helper: mounts a frame component inside the application's route table (plus plain pages at a few
// areas' paths, as the frame's tests register no area), with fresh stores and the service calls of the
// notifications answered empty.
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { vi } from 'vitest'
import { defineComponent, h, type Component } from 'vue'
import { createMemoryHistory, createRouter, type Router, type RouteRecordRaw } from 'vue-router'
import { apiClient } from '../api/client'
import { buildRoutes, installGuards } from '../router'

/** A page that counts its instances and keeps a typed value, to see whether the cache kept it. */
export const created: string[] = []
export const Probe = defineComponent({
  props: {},
  data: () => ({ typed: '' }),
  created() {
    created.push(this.$route.path)
  },
  render() {
    return h('div', { class: 'probe' }, [h('input', { class: 'probe-input', value: this.typed, onInput: (e: Event) => (this.typed = (e.target as HTMLInputElement).value) })])
  },
})

/** Plain pages at areas' paths, so that the frame offers those pages in tests that register no area. */
export const EXTRA_PAGES = ['/storage/files', '/storage/shared', '/server/ssh', '/server/database', '/server/redis', '/server/mail']

export function frameRouter(extra: string[] = EXTRA_PAGES): Router {
  const routes: RouteRecordRaw[] = buildRoutes()
  const catchAll = routes.pop()!
  for (const path of extra) routes.push({ path, name: path, component: Probe })
  routes.push({ path: '/profile', name: 'profile', component: Probe }, catchAll)
  const router = createRouter({ history: createMemoryHistory(), routes })
  installGuards(router)
  return router
}

export function quietService(): void {
  vi.spyOn(apiClient, 'get').mockResolvedValue({ ok: true, status: 200, data: { items: [], unreadCount: 0 } })
  vi.spyOn(apiClient, 'post').mockResolvedValue({ ok: true, status: 204 })
  vi.spyOn(apiClient, 'put').mockResolvedValue({ ok: true, status: 204 })
  vi.spyOn(apiClient, 'del').mockResolvedValue({ ok: true, status: 204 })
}

export function setWidth(width: number): void {
  Object.defineProperty(window, 'innerWidth', { configurable: true, value: width })
  window.dispatchEvent(new Event('resize'))
}

export async function mountFrame(component: Component, path = '/home', router: Router = frameRouter()): Promise<{ wrapper: VueWrapper; router: Router }> {
  await router.push(path)
  const wrapper = mount(component, {
    global: { plugins: [router], directives: { tooltip: {} } },
    attachTo: document.body,
  })
  await flushPromises()
  return { wrapper, router }
}
