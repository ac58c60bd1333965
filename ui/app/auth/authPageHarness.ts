// Test helper: mounts an auth page at a path, inside a router with the auth routes, a few plain pages
// and the application's guards.
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { defineComponent, h } from 'vue'
import { createMemoryHistory, createRouter, RouterView, type Router } from 'vue-router'
import { installGuards } from '../router'
import ForgotView from './ForgotView.vue'
import LockedView from './LockedView.vue'
import LoginView from './LoginView.vue'
import RegisterView from './RegisterView.vue'
import VerifyView from './VerifyView.vue'

const Plain = defineComponent({ render: () => h('div', { class: 'plain-page' }) })

export function authTestRouter(): Router {
  const auth = { layout: 'auth' as const }
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/home', component: Plain },
      { path: '/storage/files', component: Plain },
      { path: '/login', component: LoginView, meta: auth },
      { path: '/register', component: RegisterView, meta: auth },
      { path: '/verify', component: VerifyView, meta: auth },
      { path: '/locked', component: LockedView, meta: auth },
      { path: '/forgot', component: ForgotView, meta: auth },
    ],
  })
  installGuards(router)
  return router
}

/** Mounts the router's view at `path` (reached from `from`, when given, so the return target is set). */
export async function mountAuthPage(path: string, from?: string): Promise<{ wrapper: VueWrapper; router: Router }> {
  const router = authTestRouter()
  if (from) await router.push(from)
  await router.push(path)
  const wrapper = mount(defineComponent({ render: () => h(RouterView) }), { global: { plugins: [router] }, attachTo: document.body })
  await flushPromises()
  return { wrapper, router }
}

/** Types into the named input and submits the page's form. */
export async function fillAndSubmit(wrapper: VueWrapper, fields: Record<string, string>): Promise<void> {
  for (const [name, value] of Object.entries(fields)) await wrapper.get(`input[name="${name}"]`).setValue(value)
  await wrapper.get('form').trigger('submit')
  await flushPromises()
}
