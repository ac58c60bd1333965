import { afterEach, describe, expect, it } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { defineComponent, h, nextTick, ref, KeepAlive } from 'vue'
import AppDialog from './AppDialog.vue'

const wrappers: VueWrapper[] = []
afterEach(() => {
  wrappers.splice(0).forEach((w) => w.unmount())
  document.body.innerHTML = ''
})

const $ = (sel: string) => document.body.querySelector<HTMLElement>(sel)
const flush = async () => {
  await nextTick()
  await nextTick()
}
function key(name: string, opts: KeyboardEventInit = {}): KeyboardEvent {
  const event = new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true, ...opts })
  ;(document.activeElement ?? document.body).dispatchEvent(event)
  return event
}

// A page with an opener button and a dialog of three controls; `busy` and `open` are the parent's.
function page(slot: () => unknown = () => [
  h('h3', 'Yeni proje'),
  h('input', { id: 'name' }),
  h('button', { id: 'cancel' }, 'Vazgeç'),
  h('button', { id: 'ok' }, 'Oluştur'),
]) {
  const open = ref(false)
  const busy = ref(false)
  const closes = ref(0)
  const Page = defineComponent({
    setup: () => () =>
      h('div', [
        h('button', { id: 'opener', onClick: () => (open.value = true) }, 'Aç'),
        open.value
          ? h(AppDialog, { busy: busy.value, 'data-test': 'dlg', onClose: () => { closes.value++; open.value = false } }, slot)
          : null,
      ]),
  })
  const w = mount(Page, { attachTo: document.body })
  wrappers.push(w)
  return { w, open, busy, closes }
}

async function opened(slot?: () => unknown) {
  const p = page(slot)
  $('#opener')!.focus()
  $('#opener')!.click()
  await flush()
  return p
}

describe('AppDialog', () => {
  it('is a labelled modal dialog above the frame, with the attributes on its overlay', async () => {
    await opened()
    const overlay = $('[data-test="dlg"]')!
    expect(overlay.classList.contains('ov')).toBe(true)
    expect(overlay.parentElement).toBe(document.body)
    const box = overlay.querySelector<HTMLElement>('[role="dialog"]')!
    expect(box.getAttribute('aria-modal')).toBe('true')
    expect(box.classList.contains('modal-box')).toBe(true)
    const title = document.getElementById(box.getAttribute('aria-labelledby')!)
    expect(title?.textContent).toBe('Yeni proje')
  })

  it('is named by the heading it shows once its content has loaded, and two dialogs by two ids', async () => {
    const loaded = ref(false)
    const Late = defineComponent({
      setup: () => () => [
        h(AppDialog, null, () => (loaded.value ? h('h3', 'Bu makine tanıdık') : h('p', 'bakılıyor…'))),
        h(AppDialog, null, () => h('h3', 'İkinci')),
      ],
    })
    wrappers.push(mount(Late, { attachTo: document.body }))
    await flush()
    const [first, second] = [...document.querySelectorAll<HTMLElement>('[role="dialog"]')]
    expect(first!.getAttribute('aria-labelledby')).toBeNull()
    loaded.value = true
    await flush()
    await new Promise((r) => setTimeout(r, 0))
    await flush()
    const ids = [first!, second!].map((d) => d.getAttribute('aria-labelledby'))
    expect(ids.map((id) => document.getElementById(id!)?.textContent)).toEqual(['Bu makine tanıdık', 'İkinci'])
  })

  it('moves focus to its first field on open and back to the opener on close', async () => {
    const { open } = await opened()
    expect(document.activeElement?.id).toBe('name')
    open.value = false
    await flush()
    expect(document.activeElement?.id).toBe('opener')
  })

  it('focuses the box itself when it has no field, so that Enter presses nothing', async () => {
    await opened(() => [h('p', 'Silinsin mi?'), h('button', { id: 'ok' }, 'Sil')])
    expect(document.activeElement?.getAttribute('role')).toBe('dialog')
  })

  it('keeps Tab and Shift+Tab inside the box, going round', async () => {
    await opened()
    const order: string[] = []
    for (let i = 0; i < 4; i++) {
      expect(key('Tab').defaultPrevented).toBe(true)
      order.push(document.activeElement!.id)
    }
    expect(order).toEqual(['cancel', 'ok', 'name', 'cancel'])
    key('Tab', { shiftKey: true })
    key('Tab', { shiftKey: true })
    expect(document.activeElement!.id).toBe('ok')
  })

  it('takes Shift+Tab as WebKitGTK names it (no key name, the Tab key code) as Shift+Tab', async () => {
    await opened()
    const event = new KeyboardEvent('keydown', { key: 'Unidentified', code: 'Tab', shiftKey: true, bubbles: true, cancelable: true })
    document.activeElement!.dispatchEvent(event)
    expect(event.defaultPrevented).toBe(true)
    expect(document.activeElement!.id).toBe('ok')
  })

  it('skips disabled and hidden controls when tabbing', async () => {
    await opened(() => [
      h('input', { id: 'a' }),
      h('button', { id: 'off', disabled: true }, 'x'),
      h('button', { id: 'gone', style: 'display: none' }, 'y'),
      h('button', { id: 'b' }, 'z'),
    ])
    key('Tab')
    expect(document.activeElement!.id).toBe('b')
    key('Tab')
    expect(document.activeElement!.id).toBe('a')
  })

  it.each([
    { how: 'Escape', act: () => key('Escape') },
    { how: 'a click on the overlay', act: () => $('.ov')!.click() },
  ])('$how asks to close, and not while busy', async ({ act }) => {
    const { busy, closes } = await opened()
    busy.value = true
    await flush()
    act()
    await flush()
    expect(closes.value).toBe(0)
    expect($('[role="dialog"]')).not.toBeNull()
    busy.value = false
    await flush()
    act()
    await flush()
    expect(closes.value).toBe(1)
    expect($('[role="dialog"]')).toBeNull()
  })

  it('leaves an Escape that a control inside handled, and a click inside the box', async () => {
    const { closes } = await opened(() => [h('input', { id: 'f', onKeydown: (e: KeyboardEvent) => e.preventDefault() })])
    key('Escape')
    $('[role="dialog"]')!.click()
    await flush()
    expect(closes.value).toBe(0)
  })

  it('of two open dialogs only the top one takes the keys', async () => {
    const inner = ref(true)
    const closed: string[] = []
    const Two = defineComponent({
      setup: () => () => [
        h(AppDialog, { label: 'Alt', onClose: () => closed.push('outer') }, () => h('button', { id: 'o' }, 'o')),
        inner.value ? h(AppDialog, { label: 'Üst', onClose: () => { closed.push('inner'); inner.value = false } }, () => h('input', { id: 'i' })) : null,
      ],
    })
    wrappers.push(mount(Two, { attachTo: document.body }))
    await flush()
    expect(document.activeElement!.id).toBe('i')
    key('Tab')
    expect(document.activeElement!.id).toBe('i')
    key('Escape')
    await flush()
    expect(closed).toEqual(['inner'])
  })

  it('a dialog of a page the cache hides neither shows nor takes the keys', async () => {
    const which = ref<'a' | 'b'>('a')
    const closes = ref(0)
    const A = defineComponent({
      name: 'PageA',
      setup: () => () => h(AppDialog, { label: 'A', onClose: () => closes.value++ }, () => h('input', { id: 'fa' })),
    })
    const B = defineComponent({ name: 'PageB', setup: () => () => h('input', { id: 'fb' }) })
    const Host = defineComponent({ setup: () => () => h(KeepAlive, null, [which.value === 'a' ? h(A) : h(B)]) })
    wrappers.push(mount(Host, { attachTo: document.body }))
    await flush()
    which.value = 'b'
    await flush()
    expect($('.ov')!.style.display).toBe('none')
    $('#fb')!.focus()
    key('Escape')
    key('Tab')
    expect(closes.value).toBe(0)
    expect(document.activeElement!.id).toBe('fb')
    which.value = 'a'
    await flush()
    expect($('.ov')!.style.display).toBe('')
    expect(document.activeElement!.id).toBe('fa')
  })
})

describe('AppDialog style scope', () => {
  it('gives its box the style scope of the component that declares it, so that component\'s box-class rules apply', async () => {
    const Declaring = defineComponent({
      __scopeId: 'data-v-declaring',
      setup: () => () => h(AppDialog, { boxClass: 'own-box' }, () => [h('h3', 'Başlık'), h('input')]),
    })
    wrappers.push(mount(Declaring, { attachTo: document.body }))
    await flush()
    const box = $('[role="dialog"]')!
    expect(box.classList.contains('own-box')).toBe(true)
    expect(box.hasAttribute('data-v-declaring')).toBe(true)
  })

  it('adds no scope for a declaring component without one', async () => {
    wrappers.push(mount(defineComponent({ setup: () => () => h(AppDialog, null, () => h('h3', 'Başlık')) }), { attachTo: document.body }))
    await flush()
    expect([...$('[role="dialog"]')!.attributes].map((a) => a.name).filter((n) => n.startsWith('data-v-'))).toEqual([])
  })
})
