import { mount, flushPromises } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { installFakeBridge, uninstallFakeBridge, type FakeBridge } from '../app/testing/fakeBridge'
import { resetDownloadManagerForTests } from '../app/downloads/downloadManager'
import DownloadsPanel from './DownloadsPanel.vue'
import { useDownloadsStore } from '../app/downloads/downloadsStore'
import { installFakeShell, type FakeShell } from './testing'

let shell: FakeShell
let fake: FakeBridge
beforeEach(() => {
  setActivePinia(createPinia())
  resetDownloadManagerForTests()
  fake = installFakeBridge()
  shell = installFakeShell(fake)
})
afterEach(() => {
  uninstallFakeBridge()
  document.body.innerHTML = ''
})

function seed() {
  const store = useDownloadsStore()
  const done = store.add('bitti.pdf')
  store.update(done.id, { status: 'done', path: '/home/u/Downloads/ostrel/bitti.pdf', loaded: 10, total: 10 })
  const paused = store.add('yarım.iso', '/storage/download/p')
  store.update(paused.id, { status: 'paused', loaded: 25, total: 100 })
  const running = store.add('iniyor.bin', '/storage/download/r')
  store.update(running.id, { loaded: 512, total: 1024, speed: 1024, eta: 5 })
  return { store, done, paused, running }
}

describe('DownloadsPanel', () => {
  it('shows the empty list text', () => {
    const wrapper = mount(DownloadsPanel, { attachTo: document.body })
    expect(wrapper.text()).toContain('Henüz indirme yok.')
    expect(wrapper.find('[title="Klasörü Aç"]').exists()).toBe(true)
  })

  it('shows each row with its text, progress bar and buttons, and the badge of running ones', () => {
    const { running, paused, done } = seed()
    const wrapper = mount(DownloadsPanel, { attachTo: document.body })
    expect(wrapper.find('.downloads-badge').text()).toBe('1')
    const row = (id: number) => wrapper.find(`[data-task="${id}"]`)
    expect(row(running.id).text()).toContain('50% · 1.0 KB/sn · ~5sn')
    expect(row(running.id).find('[title="Duraklat"]').exists()).toBe(true)
    expect(row(running.id).find('[title="İptal"]').exists()).toBe(true)
    expect(row(paused.id).text()).toContain('Duraklatıldı · 25%')
    expect(row(paused.id).find('[title="Devam Et"]').exists()).toBe(true)
    expect(row(paused.id).find('.downloads-fill').attributes('style')).toContain('width: 25%')
    expect(row(done.id).text()).toContain('Tamamlandı · açmak için tıkla')
    expect(row(done.id).find('[title="Sil"]').exists()).toBe(true)
    expect(row(done.id).find('.downloads-bar').exists()).toBe(false)
  })

  it('opens a finished file on click and offers its menu, deleting the file after confirmation', async () => {
    const { store, done } = seed()
    shell.disk.set(done.path ?? '/home/u/Downloads/ostrel/bitti.pdf', new Uint8Array([1]))
    const wrapper = mount(DownloadsPanel, { attachTo: document.body })
    const row = wrapper.find(`[data-task="${done.id}"]`)
    await row.trigger('click')
    await flushPromises()
    expect(fake.callsOf('opener|open_path').map((c) => c.args)).toEqual([{ path: '/home/u/Downloads/ostrel/bitti.pdf' }])
    await row.trigger('contextmenu', { clientX: 10, clientY: 10 })
    const labels = [...document.body.querySelectorAll('.ctx-item, [role="menuitem"], li, button')].map((e) => e.textContent?.trim())
    for (const label of ['Aç', 'Klasörü Aç', 'Dosyayı Sil']) expect(labels).toContain(label)
    const deleteEntry = [...document.body.querySelectorAll('*')].find((e) => e.children.length <= 2 && e.textContent?.trim() === 'Dosyayı Sil') as HTMLElement
    deleteEntry.click()
    await flushPromises()
    expect(document.body.textContent).toContain('“bitti.pdf” diskten silinsin mi?')
    const ok = [...document.body.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Sil') as HTMLElement
    ok.click()
    await flushPromises()
    expect(shell.disk.has('/home/u/Downloads/ostrel/bitti.pdf')).toBe(false)
    expect(store.find(done.id)).toBeUndefined()
  })

  it('clears the finished tasks and keeps the running and paused ones', async () => {
    const { store } = seed()
    const wrapper = mount(DownloadsPanel, { attachTo: document.body })
    await wrapper.find('[title="Bitenleri Temizle"]').trigger('click')
    expect(store.tasks.map((t) => t.name)).toEqual(['iniyor.bin', 'yarım.iso'])
  })
})
