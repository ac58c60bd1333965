import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { createApp, defineComponent, h, ref, withDirectives, type App, type ObjectDirective } from 'vue'
import { lazyTooltip, libraryTooltip, type TooltipLoader } from './lazyTooltip'

const apps: App[] = []

afterEach(() => {
  for (const app of apps.splice(0)) app.unmount()
  document.body.innerHTML = ''
})

// A stand-in for the library's directive that records its hooks and, as the library does, listens for
// the pointer once mounted.
function recordingDirective() {
  const hooks: [string, string, unknown][] = []
  const entered: string[] = []
  const record = (hook: string) => (el: HTMLElement, binding: { value: unknown }) => hooks.push([hook, el.id, binding.value])
  const directive: ObjectDirective<HTMLElement, unknown> = {
    created: record('created'),
    beforeMount: record('beforeMount'),
    mounted(el, binding) {
      record('mounted')(el, binding)
      el.addEventListener('mouseenter', () => entered.push(el.id))
    },
    updated: record('updated'),
    unmounted: record('unmounted'),
  }
  return { directive, hooks, entered }
}

function mountButtons(load: TooltipLoader) {
  const label = ref('ilk')
  const shown = ref(['a', 'b'])
  const tooltip = lazyTooltip(load)
  const Root = defineComponent({
    setup: () => () => h('div', shown.value.map((id) => withDirectives(h('button', { id, key: id }, id), [[tooltip, `${label.value} ${id}`]]))),
  })
  const app = createApp(Root)
  apps.push(app)
  const root = document.createElement('div')
  document.body.append(root)
  app.mount(root)
  const button = (id: string) => document.getElementById(id)!
  return { label, shown, button }
}

const enter = (el: HTMLElement) => el.dispatchEvent(new MouseEvent('mouseenter'))

describe('lazyTooltip', () => {
  it('loads the library at the first pointer on an element, binds it with the latest value and hands the event on', async () => {
    const real = recordingDirective()
    const load = vi.fn(async () => real.directive)
    const { label, shown, button } = mountButtons(load)
    label.value = 'yeni'
    await flushPromises()
    expect(load).not.toHaveBeenCalled()

    enter(button('a'))
    await flushPromises()
    expect(load).toHaveBeenCalledTimes(1)
    expect(real.hooks).toEqual([
      ['created', 'a', 'yeni a'],
      ['beforeMount', 'a', 'yeni a'],
      ['mounted', 'a', 'yeni a'],
    ])
    // The library saw the pointer arrive, as it would have had it been there from the start.
    expect(real.entered).toEqual(['a'])

    // The other element waits for its own pointer; the library is not loaded again.
    enter(button('b'))
    await flushPromises()
    expect(load).toHaveBeenCalledTimes(1)
    expect(real.entered).toEqual(['a', 'b'])

    // Bound elements follow their updates; an element mounted now is bound at once.
    real.hooks.length = 0
    label.value = 'son'
    shown.value = ['a', 'b', 'c']
    await flushPromises()
    expect(real.hooks.map(([hook, , value]) => `${hook} ${value}`)).toEqual([
      'created son c',
      'beforeMount son c',
      'updated son a',
      'updated son b',
      'mounted son c',
    ])
    real.hooks.length = 0
    shown.value = ['b']
    await flushPromises()
    expect(real.hooks.filter(([hook]) => hook === 'unmounted').map(([hook, id]) => `${hook} ${id}`).sort()).toEqual(['unmounted a', 'unmounted c'])
  })

  it('hands nothing on when the pointer left while the library loaded', async () => {
    const real = recordingDirective()
    let release: () => void = () => {}
    const { button } = mountButtons(() => new Promise((resolve) => (release = () => resolve(real.directive))))
    enter(button('a'))
    button('a').dispatchEvent(new MouseEvent('mouseleave'))
    release()
    await flushPromises()
    expect(real.hooks.map(([hook]) => hook)).toEqual(['created', 'beforeMount', 'mounted'])
    expect(real.entered).toEqual([])
  })

  it('an element gone before any pointer never loads the library, and one whose library fails still works', async () => {
    const load = vi.fn(() => Promise.reject(new Error('yüklenemedi')))
    const { shown, button } = mountButtons(load)
    const gone = button('a')
    shown.value = ['b']
    await flushPromises()
    enter(gone)
    await flushPromises()
    expect(load).not.toHaveBeenCalled()
    enter(button('b'))
    await flushPromises()
    expect(load).toHaveBeenCalledTimes(1)
    expect(button('b').textContent).toBe('b')
  })

  it('with the library: the first pointer shows its tooltip, and the library builds no theme in the page', async () => {
    const Root = defineComponent({ setup: () => () => withDirectives(h('button', { id: 'x' }, 'x'), [[tooltip, 'ipucu metni', '', { right: true }]]) })
    const app = createApp(Root)
    const tooltip = lazyTooltip(libraryTooltip(app))
    apps.push(app)
    const root = document.createElement('div')
    document.body.append(root)
    app.mount(root)
    expect(app.config.globalProperties.$primevue).toBeUndefined()
    enter(document.getElementById('x')!)
    await vi.waitFor(() => expect(document.querySelector('.p-tooltip')?.textContent).toBe('ipucu metni'))
    expect(app.config.globalProperties.$primevue.config.theme).toBe('none')
    expect(document.head.querySelector('style[data-primevue-style-id$="-variables"]')).toBeNull()
  })
})
