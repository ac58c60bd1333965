import { afterEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { nextTick } from 'vue'
import ConfirmDialog from './ConfirmDialog.vue'
import InputDialog from './InputDialog.vue'
import ContextMenu from './ContextMenu.vue'
import { menuPosition } from './contextMenuPosition'

const wrappers: VueWrapper[] = []
function track<T extends VueWrapper>(w: T): T {
  wrappers.push(w)
  return w
}
afterEach(() => {
  wrappers.splice(0).forEach((w) => w.unmount())
  document.body.innerHTML = ''
})

const $ = (sel: string) => document.body.querySelector<HTMLElement>(sel)
const buttons = () => [...document.body.querySelectorAll<HTMLButtonElement>('.dialog-actions button')]

describe('ConfirmDialog', () => {
  it('shows title, message and the default labels; confirm emits confirm, then closes', async () => {
    const w = track(mount(ConfirmDialog, { props: { modelValue: true, title: 'Silinsin mi?', message: 'Geri alınamaz.' } }))
    expect($('.dialog-title')!.textContent).toBe('Silinsin mi?')
    expect($('.dialog-message')!.textContent).toBe('Geri alınamaz.')
    expect(buttons().map((b) => b.textContent!.trim())).toEqual(['Vazgeç', 'Onayla'])
    buttons()[1]!.click()
    await nextTick()
    expect(Object.keys(w.emitted())).toEqual(expect.arrayContaining(['confirm', 'update:modelValue']))
    expect(w.emitted('confirm')).toHaveLength(1)
    expect(w.emitted('update:modelValue')).toEqual([[false]])
  })

  it.each([
    { how: 'Vazgeç', act: () => buttons()[0]!.click() },
    { how: 'a click on the backdrop', act: () => $('.ov')!.click() },
  ])('$how closes without confirm', async ({ act }) => {
    const w = track(mount(ConfirmDialog, { props: { modelValue: true, title: 't', danger: true, okLabel: 'Sil' } }))
    expect(buttons()[1]!.classList.contains('btn-danger')).toBe(true)
    expect(buttons()[1]!.textContent!.trim()).toBe('Sil')
    expect($('.dialog-message')).toBeNull()
    act()
    await nextTick()
    expect(w.emitted('confirm')).toBeUndefined()
    expect(w.emitted('update:modelValue')).toEqual([[false]])
  })

  it('a click inside the box does not close', async () => {
    const w = track(mount(ConfirmDialog, { props: { modelValue: true, title: 't' } }))
    $('.dialog-box')!.click()
    await nextTick()
    expect(w.emitted('update:modelValue')).toBeUndefined()
  })
})

describe('InputDialog', () => {
  async function open(props: Record<string, unknown> = {}) {
    const w = track(mount(InputDialog, { props: { modelValue: false, title: 'Yeni klasör', ...props }, attachTo: document.body }))
    await w.setProps({ modelValue: true })
    await nextTick()
    await nextTick()
    return w
  }
  const input = () => $('.dialog-input') as HTMLInputElement

  it('fills the field with initial and focuses it each time it opens', async () => {
    const w = await open({ initial: 'Belgeler' })
    expect(input().value).toBe('Belgeler')
    expect(document.activeElement).toBe(input())
    input().value = 'değişti'
    input().dispatchEvent(new Event('input'))
    await w.setProps({ modelValue: false })
    await w.setProps({ modelValue: true })
    await nextTick()
    expect(input().value).toBe('Belgeler')
  })

  it('Enter emits the trimmed text and closes', async () => {
    const w = await open()
    input().value = '  Raporlar  '
    input().dispatchEvent(new Event('input'))
    input().dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))
    await nextTick()
    expect(w.emitted('confirm')).toEqual([['Raporlar']])
    expect(w.emitted('update:modelValue')).toEqual([[false]])
  })

  it('only spaces do nothing, by Enter or by the OK button', async () => {
    const w = await open()
    input().value = '   '
    input().dispatchEvent(new Event('input'))
    input().dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))
    buttons()[1]!.click()
    await nextTick()
    expect(w.emitted('confirm')).toBeUndefined()
    expect(w.emitted('update:modelValue')).toBeUndefined()
  })

  it.each([
    { how: 'Escape', act: () => input().dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })) },
    { how: 'Vazgeç', act: () => buttons()[0]!.click() },
    { how: 'the backdrop', act: () => $('.ov')!.click() },
  ])('$how closes without an event', async ({ act }) => {
    const w = await open({ initial: 'x' })
    act()
    await nextTick()
    expect(w.emitted('confirm')).toBeUndefined()
    expect(w.emitted('update:modelValue')).toEqual([[false]])
  })

  it('labels the OK button with okLabel, else Tamam', async () => {
    await open()
    expect(buttons().map((b) => b.textContent!.trim())).toEqual(['Vazgeç', 'Tamam'])
  })
})

describe('ContextMenu', () => {
  it.each([
    { x: 1270, y: 100, count: 4, width: 1280, height: 800, left: 1082, top: 100 },
    { x: 2, y: 3, count: 1, width: 1280, height: 800, left: 8, top: 8 },
    { x: 500, y: 790, count: 3, width: 1280, height: 800, left: 500, top: 800 - (3 * 34 + 12) - 8 },
  ])('places a menu of $count at ($x, $y) at left $left, top $top', ({ x, y, count, width, height, left, top }) => {
    expect(menuPosition(x, y, count, width, height)).toEqual({ left, top })
  })

  const items = [
    { key: 'open', label: 'Aç', icon: 'pi pi-folder-open' },
    { key: 'del', label: 'Sil', icon: 'pi pi-trash', danger: true },
  ]

  it('choosing an entry emits select then close; clicks inside do not reach the window', async () => {
    vi.useFakeTimers()
    const w = track(mount(ContextMenu, { props: { show: true, x: 10, y: 10, items } }))
    vi.runAllTimers()
    vi.useRealTimers()
    const entries = [...document.body.querySelectorAll<HTMLElement>('.ctx-item')]
    expect(entries.map((e) => e.textContent!.trim())).toEqual(['Aç', 'Sil'])
    expect(entries[1]!.classList.contains('danger')).toBe(true)
    entries[1]!.click()
    expect(w.emitted('select')).toEqual([['del']])
    expect(w.emitted('close')).toHaveLength(1)
  })

  it.each([
    { how: 'a click elsewhere', act: () => document.body.click() },
    { how: 'Escape', act: () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })) },
  ])('$how closes it', async ({ act }) => {
    vi.useFakeTimers()
    const w = track(mount(ContextMenu, { props: { show: true, x: 10, y: 10, items } }))
    vi.runAllTimers()
    vi.useRealTimers()
    act()
    expect(w.emitted('close')).toHaveLength(1)
    expect(w.emitted('select')).toBeUndefined()
  })

  it('works from the keyboard: focus on the first entry, arrows move round, Enter chooses, focus back to the opener', async () => {
    const opener = document.createElement('button')
    document.body.appendChild(opener)
    opener.focus()
    const w = track(mount(ContextMenu, { props: { show: false, x: 10, y: 10, items } }))
    await w.setProps({ show: true })
    await nextTick()
    const label = () => document.activeElement?.textContent?.trim()
    expect(label()).toBe('Aç')
    const press = (key: string) => document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }))
    press('ArrowDown')
    expect(label()).toBe('Sil')
    press('ArrowDown')
    expect(label()).toBe('Aç')
    press('End')
    press('Enter')
    expect(w.emitted('select')).toEqual([['del']])
    expect(document.activeElement).toBe(opener)
  })
})
