import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { defineComponent, h, KeepAlive, ref } from 'vue'
import { createMemoryHistory, createRouter, type Router } from 'vue-router'
import { resetConfigForTests } from '../app/api/config'
import { useAuthStore } from '../app/auth/authStore'
import { uninstallFakeBridge } from '../app/testing/fakeBridge'
import { fillViewSlot } from '../app/frame/viewSlots'
import { emitWindowEvent } from '../app/util/events'
import ClipboardTab from '../clipsync/ClipboardTab.vue'
import { fakeSync, NOW_ISO, requests, status, type FakeSync } from './fakeSync'
import SyncView from './SyncView.vue'

let s: FakeSync
const mounted: VueWrapper[] = []
const shown = ref(true)

const Host = defineComponent({ render: () => h(KeepAlive, null, shown.value ? [h(SyncView)] : []) })

function makeRouter(): Router {
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/storage/sync', component: Host },
      { path: '/storage/clipboard', component: Host },
      { path: '/home', component: Host },
    ],
  })
  return router
}

async function mountView(path = '/storage/sync', initial: Parameters<typeof fakeSync>[0] = {}) {
  s = fakeSync(initial)
  const router = makeRouter()
  await router.push(path)
  const wrapper = mount(Host, { global: { plugins: [router] }, attachTo: document.body })
  mounted.push(wrapper)
  await flushPromises()
  return { wrapper, router }
}

const text = (sel: string) => document.querySelector(sel)?.textContent?.replace(/\s+/g, ' ').trim() ?? ''
const click = async (sel: string) => {
  ;(document.querySelector(sel) as HTMLElement).click()
  await flushPromises()
}

beforeEach(() => {
  // As the clipboard area fills it in the application.
  fillViewSlot('sync-clipboard-tab', ClipboardTab)
  setActivePinia(createPinia())
  resetConfigForTests()
  useAuthStore().token = 'tok'
  shown.value = true
  localStorage.clear()
})
afterEach(() => {
  for (const w of mounted.splice(0)) w.unmount()
  uninstallFakeBridge()
  vi.useRealTimers()
  vi.restoreAllMocks()
  document.body.innerHTML = ''
})

describe('SyncView', () => {
  it('asks a signed-out user to sign in and asks nothing', async () => {
    useAuthStore().token = null
    await mountView()
    expect(text('[data-test="sync-view"]')).toBe('Senkronizasyon için giriş yap.')
    expect(s.bridge.calls).toEqual([])
  })

  it('shows the set-up dialog only while the page is shown: another page is not covered by it', async () => {
    await mountView('/storage/sync', { config: { deviceId: null } as never })
    s.bridge.answer('sync_resume', { found: false, device: null })
    const dialogShown = () => {
      const dialog = document.querySelector<HTMLElement>('[data-test="setup-dialog"]')
      return dialog !== null && dialog.style.display !== 'none'
    }
    expect(dialogShown()).toBe(true)
    const field = document.querySelector('[data-test="setup-name"]') as HTMLInputElement
    field.value = 'Yarım ad'
    field.dispatchEvent(new Event('input'))
    shown.value = false // the page left for another, kept alive in the cache
    await flushPromises()
    expect(dialogShown()).toBe(false)
    shown.value = true
    await flushPromises()
    expect(dialogShown()).toBe(true)
    expect((document.querySelector('[data-test="setup-name"]') as HTMLInputElement).value).toBe('Yarım ad')
  })

  it('welcomes an unregistered device, registers it through the set-up dialog and shows the view', async () => {
    const { wrapper } = await mountView('/storage/sync', { config: { deviceId: null } as never })
    s.bridge.answer('sync_resume', { found: false, device: null })
    expect(text('[data-test="sync-welcome"]')).toContain('Senkronizasyon ve Pano')
    expect(document.querySelector('[data-test="setup-dialog"]')).not.toBeNull()
    expect(text('[data-test="setup-text"]')).toContain('Diğer cihazlarında ve tarihçede bu adla görüneceksin.')
    s.bridge.answer('sync_register', () => {
      s.config.deviceId = 1
      return { ...s.config }
    })
    const input = document.querySelector('[data-test="setup-name"]') as HTMLInputElement
    input.value = '  Ev PC '
    input.dispatchEvent(new Event('input'))
    await click('[data-test="setup-save"]')
    expect(s.bridge.callsOf('sync_register')[0]!.args).toEqual({
      token: 'tok',
      api: 'http://127.0.0.1:9',
      name: 'Ev PC',
      platform: 'linux',
      replaceDeviceId: null,
      roots: [],
      mirrorRoot: null,
    })
    expect(s.bridge.callsOf('sync_start')).toHaveLength(1)
    expect(document.querySelector('[data-test="setup-dialog"]')).toBeNull()
    expect(text('[data-test="flash"]')).toBe('Cihaz kaydedildi')
    expect(text('[data-test="sync-state"]')).toBe('Güncel')
    expect(wrapper.findAll('[data-test="device-entry"]')).toHaveLength(1)
  })

  it.each([
    [{ state: 'offline' }, 'Çevrimdışı', 'Sunucuya ulaşılamıyor'],
    [{ state: 'error' }, 'Hata', 'Bilinmeyen hata'],
    [{ state: 'error', error: 'Disk dolu', lastSyncAt: NOW_ISO() }, 'Hata', 'Disk dolu · son başarılı eşitleme şimdi'],
    [{ state: 'idle', queued: 3 }, 'Güncel', '3 öğe sırada'],
    [{ state: 'idle', lastSyncAt: NOW_ISO() }, 'Güncel', 'Her şey güncel · son eşitleme şimdi'],
    [{ state: 'syncing', transferring: { name: 'video.mp4', progress: 0.456, dir: 'down' } }, 'Eşitleniyor', 'video.mp4 · %46'],
  ] as const)('shows the status %o as %s with “%s”', async (fields, label, detail) => {
    await mountView('/storage/sync', { status: status(fields as never) })
    expect(text('[data-test="sync-state"]')).toBe(label)
    expect(text('[data-test="sync-detail"]')).toBe(detail)
    expect(document.querySelector('[data-test="sync-retry"]') !== null).toBe(fields.state === 'error' || fields.state === 'offline')
  })

  it('pauses and resumes, and retries with a rescan and a pull whose failures are ignored', async () => {
    await mountView('/storage/sync', { status: status({ state: 'paused' }) })
    expect(text('[data-test="sync-pause"]')).toBe('Devam')
    await click('[data-test="sync-pause"]')
    expect(s.bridge.callsOf('sync_pause')[0]!.args).toEqual({ paused: false })
    s.status = status({ state: 'offline' })
    s.bridge.emit('sync:status', s.status)
    await flushPromises()
    s.bridge.fail('sync_rescan', 'yok').fail('sync_pull_now', 'yok')
    await click('[data-test="sync-retry"]')
    expect(s.bridge.calls.map((c) => c.cmd).slice(-3)).toEqual(['sync_rescan', 'sync_pull_now', 'sync_status'])
    await click('[data-test="sync-pause"]')
    expect(s.bridge.callsOf('sync_pause')[1]!.args).toEqual({ paused: true })
  })

  it('opens the tab and device of the query, ignores an unknown tab, and follows the clipboard path', async () => {
    const { router } = await mountView('/storage/sync?tab=conflicts&device=7', {
      devices: [
        { id: 1, name: 'Masaüstü' },
        { id: 7, name: 'Tablet' },
      ],
    })
    expect(document.querySelector('[data-test="conflicts-tab"]')).not.toBeNull()
    expect(text('[data-test="conflicts-tab"]')).toBe('Çakışma yok.')
    await click('[data-test="tab-files"]')
    expect(text('.sync-roots-head b')).toBe('Tablet')
    await router.push('/storage/clipboard')
    await flushPromises()
    expect(document.querySelector('[data-test="clipboard-tab"]')).not.toBeNull()
    await router.push('/storage/sync')
    await flushPromises()
    expect(document.querySelector('[data-test="files-tab"]')).not.toBeNull()
    await click('[data-test="tab-activity"]')
    await router.push('/storage/clipboard')
    await router.push('/storage/sync')
    await flushPromises()
    expect(document.querySelector('[data-test="files-tab"]')).not.toBeNull()

    for (const w of mounted.splice(0)) w.unmount()
    setActivePinia(createPinia())
    useAuthStore().token = 'tok'
    await mountView('/storage/sync?tab=yok')
    expect(document.querySelector('[data-test="files-tab"]')).not.toBeNull()
  }, 20_000)

  it('hands the hub’s pool changes to the clipboard tab and shows what the tab flashes', async () => {
    const pushed = { id: 40, deviceId: 7, deviceName: 'Tablet', kind: 'text', mime: 'text/plain', fileName: null, size: 4, hash: null, createdAt: NOW_ISO(), text: 'itme', textTruncated: false, blocks: null }
    await mountView('/storage/clipboard', { rest: { 'GET /sync/clipboard/summary': [] } })
    expect(text('[data-test="clip-empty"]')).toContain('Havuz boş.')
    emitWindowEvent('clip:event', { type: 'added', payload: pushed })
    await flushPromises()
    expect(text('[data-test="clip-device-name"]')).toBe('Tablet')
    expect(text('[data-test="clip-count"]')).toBe('1 öğe')
    emitWindowEvent('clip:event', { type: 'removed', payload: { id: 40, deviceId: 7 } })
    await flushPromises()
    expect(text('[data-test="clip-count"]')).toBe('0 öğe')

    await click('[data-test="clip-clear-all"]')
    expect(document.querySelector('[role="dialog"]')).toBeNull()
    emitWindowEvent('clip:event', { type: 'added', payload: { ...pushed, id: 41 } })
    await flushPromises()
    await click('[data-test="clip-clear-all"]')
    await click('[role="dialog"] .btn-danger')
    expect(requests(s, 'DELETE', '/sync/clipboard')).toHaveLength(1)
    expect(text('[data-test="flash"]')).toBe('Temizlendi')
  })

  it('keeps the activity tab when moving to the sync path from another tab', async () => {
    const { router } = await mountView('/storage/sync', {
      rest: { 'GET /sync/activity?limit=30': [{ seq: 4, deviceId: 1, authorDeviceId: 1, path: 'a.txt', versionNo: 2, updatedAt: NOW_ISO() }] },
    })
    await click('[data-test="tab-activity"]')
    expect(text('[data-test="activity-row"]')).toBe('Sistem · Masaüstü değiştirdi: Masaüstü/a.txtşimdi')
    await router.push('/storage/sync?x=1')
    await flushPromises()
    expect(document.querySelector('[data-test="activity-tab"]')).not.toBeNull()
  })

  it('polls every 4 s only while shown, and refreshes once when shown again', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'setTimeout', 'clearTimeout'] })
    await mountView()
    const polls = () => s.bridge.callsOf('sync_status').length
    const before = polls()
    await vi.advanceTimersByTimeAsync(8_000)
    expect(polls()).toBe(before + 2)
    shown.value = false
    await flushPromises()
    await vi.advanceTimersByTimeAsync(12_000)
    expect(polls()).toBe(before + 2)
    const devicesBefore = requests(s, 'GET', '/sync/devices').length
    shown.value = true
    await flushPromises()
    expect(requests(s, 'GET', '/sync/devices').length).toBe(devicesBefore + 1)
    await vi.advanceTimersByTimeAsync(4_000)
    expect(polls()).toBe(before + 4)
  })

  it('adds a folder for this device, and flashes why a clashing folder is refused', async () => {
    await mountView()
    expect(text('[data-test="no-roots"]')).toBe('Klasör senkronu kapalı. "Klasör ekle" ile başlat; pano bundan bağımsız çalışır.')
    s.bridge.answer('dialog|open', '/home/ada/Projeler')
    await click('[data-test="add-root"]')
    await click('[data-test="addroot-choose"]')
    await click('[data-test="addroot-add"]')
    expect(s.config.roots).toEqual([{ localPath: '/home/ada/Projeler', relPath: 'Projeler', kind: 'dir', mode: 'rw', enabled: true }])
    expect(text('[data-test="flash"]')).toBe('Klasör senkrona eklendi')
    expect(text('[data-test="root-name"]')).toBe('Projeler')

    s.bridge.answer('dialog|open', '/home/bob/Projeler')
    await click('[data-test="add-root"]')
    await click('[data-test="addroot-choose"]')
    await click('[data-test="addroot-add"]')
    expect(text('[data-test="flash"]')).toBe('"Projeler" ile çakışıyor')
    expect(s.config.roots).toHaveLength(1)

    await click('[data-test="root-remove"]')
    expect(text('.dialog-message')).toBe('Projeler klasörü artık eşitlenmeyecek. Yerel dosyalar silinmez; buluttaki kopya ve geçmiş kalır.')
    await click('.dialog-actions .btn-primary')
    expect(s.config.roots).toEqual([])
  })

  it('mirrors another device whole and reports where it lands', async () => {
    await mountView('/storage/sync?device=2', {
      devices: [
        { id: 1, name: 'Masaüstü' },
        { id: 2, name: 'Laptop', slug: 'laptop' },
      ],
    })
    expect(text('[data-test="mirror-path"]')).toBe("Aynalanırsa buraya iner: /home/ada/ZemlorSync/laptop · kök Ayarlar'dan değişir")
    expect(text('[data-test="no-roots"]')).toBe('Bu cihaz klasör paylaşmıyor.')
    await click('[data-test="mirror-all"]')
    expect(s.config.mirrors).toEqual([{ sourceDeviceId: 2, sourcePath: '', enabled: true }])
    expect(text('[data-test="flash"]')).toBe('Laptop aynalanıyor → /home/ada/ZemlorSync/laptop')
    await click('[data-test="mirror-all"]')
    expect(text('[data-test="flash"]')).toBe('Aynalama kapatıldı')
  })

  it('asks once to move a mirror root that is not the default, and never again after an answer', async () => {
    await mountView('/storage/sync', { config: { mirrorRoot: '/eski/kok' } as never })
    expect(text('.dialog-title')).toBe('Aynalar tek Zemlor klasörüne taşınsın mı?')
    expect(text('.dialog-message')).toContain('Şu anki kök: /eski/kok. Varsayılan /home/ada/ZemlorSync klasörüne taşınsın mı?')
    s.bridge.answer('sync_set_mirror_root', '/home/ada/ZemlorSync')
    await click('.dialog-actions .btn-primary')
    expect(s.bridge.callsOf('sync_set_mirror_root')[0]!.args).toEqual({ root: null, moveExisting: true })
    expect(text('[data-test="flash"]')).toBe('Aynalar taşındı: /home/ada/ZemlorSync')
    expect(localStorage.getItem('mirrorRootAsked')).toBe('1')
    for (const w of mounted.splice(0)) w.unmount()
    await mountView('/storage/sync', { config: { mirrorRoot: '/eski/kok' } as never })
    expect(document.querySelector('.dialog-title')).toBeNull()
  })

  it('refreshes on the window event, resolves a listed conflict and counts conflicts on the tab', async () => {
    await mountView('/storage/sync', {
      conflicts: [{ nodeId: 5, path: 'a/rapor.docx', deviceId: 1, versionId: 40, headVersionId: 41, at: NOW_ISO() }],
      versions: { '5': [{ id: 41, versionNo: 3, authorDeviceName: 'Laptop', authorUsername: 'bob', isCurrent: true }, { id: 40, versionNo: 2, authorDeviceName: 'Masaüstü' }] },
    })
    expect(text('[data-test="conflict-badge"]')).toBe('1')
    await click('[data-test="tab-conflicts"]')
    expect(text('[data-test="conflict-row"] b')).toBe('rapor.docx')
    expect(text('[data-test="conflict-row"] .sync-muted')).toBe('Masaüstü (v2) ile bob · Laptop (v3) aynı anda değiştirdi')
    await click('[data-test="conflict-resolve"]')
    await click('[data-test="conflict-apply"]')
    expect(requests(s, 'POST', '/sync/versions/40/resolve')[0]!.body).toEqual({ action: 'keep_both' })
    expect(text('[data-test="flash"]')).toBe('Çakışma çözüldü')
    expect(document.querySelector('[data-test="conflict-badge"]')).toBeNull()
    const before = requests(s, 'GET', '/sync/devices').length
    emitWindowEvent('sync:refresh')
    await flushPromises()
    expect(requests(s, 'GET', '/sync/devices').length).toBe(before + 1)
  })
})
