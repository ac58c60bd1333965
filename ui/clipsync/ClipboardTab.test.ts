import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { resetConfigForTests } from '../app/api/config'
import { useAuthStore } from '../app/auth/authStore'
import { uninstallFakeBridge } from '../app/testing/fakeBridge'
import { fakeSync, NOW_ISO, requests, type FakeSync } from '../sync/fakeSync'
import { useSyncStore } from '../sync/syncStore'
import ClipboardTab from './ClipboardTab.vue'
import type { ClipSummaryRow } from './clipboardApi'
import type { ClipItem, ClipSettings } from './clipCommands'
import { previewText } from './clipText'

vi.mock('../app/downloads/downloadManager', () => ({ startDownload: vi.fn(async () => ({ ok: true })) }))
const { startDownload } = await import('../app/downloads/downloadManager')

let s: FakeSync
let stored: ClipSettings
const mounted: VueWrapper[] = []

const item = (id: number, fields: Partial<ClipItem> = {}): ClipItem => ({
  id,
  deviceId: 2,
  deviceName: 'Dizüstü',
  kind: 'text',
  mime: 'text/plain',
  fileName: null,
  size: 5,
  hash: null,
  createdAt: NOW_ISO(),
  text: `metin ${id}`,
  textTruncated: false,
  blocks: null,
  ...fields,
})
const row = (deviceId: number, deviceName: string, count: number, last: ClipItem | null, fields: Partial<ClipSummaryRow> = {}): ClipSummaryRow => ({
  deviceId,
  deviceName,
  platform: null,
  status: 'active',
  count,
  last,
  ...fields,
})
const page = (from: number, n: number) => Array.from({ length: n }, (_, i) => item(from - i))

/** The tab over a fake sync whose own device is 1 and whose pool holds `summary`; the store is loaded first. */
async function mountTab(summary: unknown, opts: { settings?: Partial<ClipSettings>; rest?: Record<string, unknown>; failing?: Record<string, string> } = {}) {
  s = fakeSync({
    devices: [
      { id: 1, name: 'Masaüstü', slug: 'masaustu', platform: 'linux', lastSeenAt: NOW_ISO(), status: 'active' },
      { id: 2, name: 'Dizüstü', slug: 'dizustu', platform: 'macos', lastSeenAt: NOW_ISO(), status: 'active' },
      { id: 5, name: 'Telefon', slug: 'telefon', platform: 'android', lastSeenAt: NOW_ISO(), status: 'active' },
    ],
    rest: { 'GET /sync/clipboard/summary': summary, ...(opts.rest ?? {}) },
    failing: opts.failing ?? {},
  })
  stored = { autoSend: false, autoReceiveFrom: [], maxMb: 20, sendText: true, sendImage: true, sendFile: true, ...opts.settings }
  s.bridge
    .answer('clip_settings', () => ({ ...stored }))
    .answer('clip_set_settings', (call) => {
      stored = { ...(call.args as unknown as ClipSettings) }
      return { ...stored }
    })
    .answer('clip_copy', null)
  await useSyncStore().refresh()
  const wrapper = mount(ClipboardTab, { attachTo: document.body, props: { devices: useSyncStore().devices } })
  mounted.push(wrapper)
  await flushPromises()
  return wrapper
}

const el = <T extends HTMLElement = HTMLElement>(sel: string, root: ParentNode = document) => root.querySelector(sel) as T | null
const all = (sel: string, root: ParentNode = document) => [...root.querySelectorAll<HTMLElement>(sel)]
const text = (sel: string, root: ParentNode = document) => el(sel, root)?.textContent?.replace(/\s+/g, ' ').trim() ?? ''
const click = async (target: string | HTMLElement) => {
  ;(typeof target === 'string' ? el(target)! : target).click()
  await flushPromises()
}
const flashes = (w: VueWrapper) => (w.emitted('flash') ?? []).map((e) => e[0])
const device = (name: string) => all('[data-test="clip-device"]').find((d) => text('[data-test="clip-device-name"]', d) === name)!
const setArgs = () => s.bridge.callsOf('clip_set_settings').map((c) => c.args as unknown as ClipSettings)

beforeEach(() => {
  setActivePinia(createPinia())
  resetConfigForTests()
  useAuthStore().token = 'tok'
  vi.mocked(startDownload).mockClear()
  let n = 0
  URL.createObjectURL = vi.fn(() => `blob:thumb-${++n}`)
  URL.revokeObjectURL = vi.fn()
})
afterEach(() => {
  for (const w of mounted.splice(0)) w.unmount()
  uninstallFakeBridge()
  vi.restoreAllMocks()
  document.body.innerHTML = ''
})

describe('previewText', () => {
  it.each([
    ['nothing', null, '—'],
    ['the first non-blank line of a text', item(1, { text: '\r\n   \r\nilk satır\r\nikinci' }), 'ilk satır'],
    ['a long line cut to 80 characters', item(1, { text: 'x'.repeat(120) }), 'x'.repeat(80)],
    ['a blank text', item(1, { text: ' \n\t\n' }), ''],
    ['an image by its name', item(1, { kind: 'image', fileName: 'ekran.png' }), 'ekran.png'],
    ['an image without a name', item(1, { kind: 'image', fileName: null }), 'görsel'],
    ['a file with its size', item(1, { kind: 'file', fileName: 'rapor.pdf', size: 2048 }), 'rapor.pdf · 2.0 KB'],
    ['a file without a name', item(1, { kind: 'file', fileName: null, size: 2048 }), 'dosya · 2.0 KB'],
  ])('%s', (_, value, expected) => {
    expect(previewText(value)).toBe(expected)
  })
})

describe('ClipboardTab list', () => {
  it('shows this device first, the others in Turkish order, with tags, counts, previews and image thumbnails', async () => {
    const image = item(7, { deviceId: 5, kind: 'image', fileName: 'ekran.png', mime: 'image/png' })
    await mountTab([
      row(9, 'Zeta', 1, item(3, { deviceId: 9, text: '\n\nson kopya\nikinci' }), { status: 'revoked', platform: 'windows' }),
      row(5, 'Çalışma', 2, image),
      row(2, 'Dizüstü', 4, item(4, { kind: 'file', fileName: 'rapor.pdf', size: 2048 })),
      row(1, 'Masaüstü', 0, null),
    ])
    s.blobs['/sync/clipboard/7/download?inline=true'] = new Blob(['png'], { type: 'image/png' })
    // The thumbnail was asked for at load; a second load (refresh) finds it now.
    expect(requests(s, 'GET', '/sync/clipboard/7/download?inline=true')).toHaveLength(1)
    await click('[data-test="clip-refresh"]')

    expect(all('[data-test="clip-device-name"]').map((e) => e.textContent)).toEqual(['Masaüstü', 'Çalışma', 'Dizüstü', 'Zeta'])
    const [own, work, laptop, zeta] = all('[data-test="clip-device"]')
    expect(own!.textContent).toContain('bu')
    expect(text('[data-test="clip-last"]', own!)).toBe('—')
    expect(el('[data-test="clip-receive"]', own!)).toBeNull()
    expect(el<HTMLButtonElement>('[data-test="clip-clear-device"]', own!)!.disabled).toBe(true)

    expect(text('[data-test="clip-count"]', work!)).toBe('2 öğe')
    expect(el<HTMLImageElement>('[data-test="clip-last-thumb"]', work!)!.getAttribute('src')).toMatch(/^blob:thumb-/)
    // The store's platform wins over the row's.
    expect(el('[data-test="clip-platform"]', work!)!.className).toBe('pi pi-android')
    expect(el('[data-test="clip-platform"]', laptop!)!.className).toBe('pi pi-apple')
    expect(el('[data-test="clip-platform"]', zeta!)!.className).toBe('pi pi-microsoft')
    expect(text('[data-test="clip-last"]', laptop!)).toMatch(/^rapor\.pdf · 2\.0 KB · /)
    expect(zeta!.textContent).toContain('düşürülmüş')
    expect(el('[data-test="clip-last"]', zeta!)!.getAttribute('title')).toBe('son kopya')
    expect(el('[data-test="clip-receive"]', zeta!)!.closest('label')!.getAttribute('title')).toBe('Zeta cihazında kopyalananlar anında bu cihazın panosuna yazılsın')
    expect(el<HTMLButtonElement>('[data-test="clip-clear-all"]')!.disabled).toBe(false)
    expect(el('[data-test="clip-empty"]')).toBeNull()
  })

  it.each([
    ['an empty pool', { rest: {} as Record<string, unknown>, summary: [] as unknown }],
    ['a failed summary', { rest: {}, summary: undefined, failing: { 'GET /sync/clipboard/summary': 'Sunucu hatası' } }],
    ['an answer that is not a list', { rest: {}, summary: { rows: [] } }],
  ])('shows the empty notice for %s, with nothing to clear', async (_, c) => {
    const w = await mountTab(c.summary, { failing: 'failing' in c ? c.failing : {} })
    expect(el('[data-test="clip-loading"]')).toBeNull()
    expect(text('[data-test="clip-empty"]')).toBe('Havuz boş. "Şu anki panoyu gönder" ile dene.')
    expect(el<HTMLButtonElement>('[data-test="clip-clear-all"]')!.disabled).toBe(true)
    expect(all('[data-test="clip-device"]')).toHaveLength(0)
    expect(flashes(w)).toEqual([])
  })

  it('shows a spinner until the summary answers', async () => {
    let release!: () => void
    s = fakeSync({ rest: {} })
    s.bridge.answer('clip_settings', { autoSend: false, autoReceiveFrom: [], maxMb: 20, sendText: true, sendImage: true, sendFile: true })
    const { apiClient } = await import('../app/api/client')
    vi.mocked(apiClient.get).mockImplementation(
      () => new Promise((resolve) => (release = () => resolve({ ok: true, status: 200, data: [row(2, 'Dizüstü', 1, item(1))] } as never))),
    )
    mounted.push(mount(ClipboardTab, { attachTo: document.body, props: { devices: useSyncStore().devices } }))
    await flushPromises()
    expect(el('[data-test="clip-loading"] .pi-spinner')).not.toBeNull()
    expect(el('[data-test="clip-empty"]')).toBeNull()
    release()
    await flushPromises()
    expect(el('[data-test="clip-loading"]')).toBeNull()
    expect(all('[data-test="clip-device"]')).toHaveLength(1)
  })
})

describe('ClipboardTab paging', () => {
  it('loads a device on first expansion, pages on with before = the last id while full pages come, and keeps what it has', async () => {
    await mountTab([row(2, 'Dizüstü', 120, item(200))], {
      rest: {
        'GET /sync/clipboard?deviceId=2&limit=50': page(200, 50),
        // The second page overlaps the first by one item, which is not listed twice.
        'GET /sync/clipboard?deviceId=2&before=151&limit=50': page(151, 49),
      },
    })
    await click('[data-test="clip-head"]')
    expect(requests(s, 'GET', '/sync/clipboard?deviceId=2&limit=50')).toHaveLength(1)
    expect(all('[data-test="clip-item"]')).toHaveLength(50)
    expect(el('[data-test="clip-chevron"]')!.className).toBe('pi pi-chevron-down')
    expect(text('[data-test="clip-more"]')).toBe('Daha eski')

    await click('[data-test="clip-more"]')
    expect(requests(s, 'GET', '/sync/clipboard?deviceId=2&before=151&limit=50')).toHaveLength(1)
    const ids = all('[data-test="clip-item"]').map((e) => text('[data-test="clip-item-body"]', e))
    expect(ids).toHaveLength(98)
    expect(new Set(ids).size).toBe(98)
    expect(el('[data-test="clip-more"]')).toBeNull()

    // Collapsing and expanding again does not ask again.
    await click('[data-test="clip-head"]')
    expect(el('[data-test="clip-list"]')).toBeNull()
    await click('[data-test="clip-head"]')
    expect(all('[data-test="clip-item"]')).toHaveLength(98)
    expect(requests(s, 'GET', '/sync/clipboard?deviceId=2&limit=50')).toHaveLength(1)
  })

  it('shows "Öğe yok" when a page cannot be read', async () => {
    await mountTab([row(2, 'Dizüstü', 3, item(3))], { failing: { 'GET /sync/clipboard?deviceId=2&limit=50': 'Sunucu hatası' } })
    await click('[data-test="clip-head"]')
    expect(text('[data-test="clip-list-empty"]')).toBe('Öğe yok')
    expect(el('[data-test="clip-more"]')).toBeNull()
  })

  it('writes text, image and file items in the list, loading an image on mouse-over', async () => {
    await mountTab([row(2, 'Dizüstü', 4, item(4))], {
      rest: {
        'GET /sync/clipboard?deviceId=2&limit=50': [
          item(4, { text: 'a'.repeat(401) }),
          item(3, { text: 'kısa', textTruncated: true, mime: null }),
          item(2, { kind: 'image', fileName: null, size: 1024, mime: 'image/png' }),
          item(1, { kind: 'file', fileName: 'rapor.pdf', size: 2048, mime: 'application/pdf' }),
        ],
      },
    })
    s.blobs['/sync/clipboard/2/download?inline=true'] = new Blob(['png'], { type: 'image/png' })
    await click('[data-test="clip-head"]')
    const items = all('[data-test="clip-item"]')
    expect(text('[data-test="clip-item-body"]', items[0]!)).toBe(`${'a'.repeat(400)}…`)
    expect(text('[data-test="clip-item-body"]', items[1]!)).toBe('kısa…')
    expect(text('[data-test="clip-item-meta"]', items[0]!)).toMatch(/ · text\/plain$/)
    expect(text('[data-test="clip-item-meta"]', items[1]!)).not.toContain('·')
    expect(text('[data-test="clip-item-body"]', items[2]!)).toBe('görsel · 1.0 KB')
    expect(text('[data-test="clip-use"]', items[2]!)).toBe('Kopyala')
    expect(text('[data-test="clip-item-body"]', items[3]!)).toBe('rapor.pdf · 2.0 KB')
    expect(text('[data-test="clip-use"]', items[3]!)).toBe('İndir')
    expect(el('[data-test="clip-use"] i', items[3]!)!.className).toBe('pi pi-download')

    items[2]!.dispatchEvent(new Event('mouseenter'))
    await flushPromises()
    items[2]!.dispatchEvent(new Event('mouseenter'))
    await flushPromises()
    expect(el('[data-test="clip-item-thumb"]', items[2]!)).not.toBeNull()
    expect(requests(s, 'GET', '/sync/clipboard/2/download?inline=true')).toHaveLength(1)
  })
})

describe('ClipboardTab items', () => {
  const listed = [
    item(3, { text: 'üç' }),
    item(2, { kind: 'image', fileName: 'ekran.png' }),
    item(1, { kind: 'file', fileName: 'rapor.pdf' }),
    item(0, { kind: 'file', fileName: null }),
  ]
  const open = async () => {
    const w = await mountTab([row(2, 'Dizüstü', 4, listed[0]!)], { rest: { 'GET /sync/clipboard?deviceId=2&limit=50': listed } })
    await click('[data-test="clip-head"]')
    return w
  }

  it('copies text and images to this device’s clipboard after the native side did, and downloads files', async () => {
    const w = await open()
    let finish!: () => void
    s.bridge.answer('clip_copy', () => new Promise<null>((resolve) => (finish = () => resolve(null))))
    const uses = all('[data-test="clip-use"]')
    await click(uses[0]!)
    // Busy while the native side works: no flash yet, the button spins and is disabled.
    expect(flashes(w)).toEqual([])
    expect(el<HTMLButtonElement>('[data-test="clip-use"]')!.disabled).toBe(true)
    expect(el('[data-test="clip-use"] i')!.className).toBe('pi pi-spin pi-spinner')
    finish()
    await flushPromises()
    expect(el<HTMLButtonElement>('[data-test="clip-use"]')!.disabled).toBe(false)
    expect(s.bridge.callsOf('clip_copy')[0]!.args).toEqual({ item: listed[0] })

    s.bridge.answer('clip_copy', null)
    await click(uses[1]!)
    expect(flashes(w)).toEqual(['Metin panoya kopyalandı', 'Görsel panoya kopyalandı'])

    await click(uses[2]!)
    await click(uses[3]!)
    expect(vi.mocked(startDownload).mock.calls).toEqual([
      ['/sync/clipboard/1/download', 'rapor.pdf'],
      ['/sync/clipboard/0/download', 'dosya'],
    ])
    expect(s.bridge.callsOf('clip_copy')).toHaveLength(2)

    s.bridge.fail('clip_copy', 'Pano yazılamadı')
    await click(uses[0]!)
    vi.mocked(startDownload).mockRejectedValueOnce(new Error('İndirilemedi'))
    await click(uses[2]!)
    expect(flashes(w).slice(2)).toEqual(['Pano yazılamadı', 'İndirilemedi'])
  })

  it('deletes an item only when the service did, moving the row’s last to the next listed item', async () => {
    await open()
    const laptop = () => device('Dizüstü')
    s.failing['DELETE /sync/clipboard/3'] = 'Silinemedi'
    await click(all('[data-test="clip-delete"]')[0]!)
    expect(all('[data-test="clip-item"]')).toHaveLength(4)
    expect(text('[data-test="clip-count"]', laptop())).toBe('4 öğe')

    delete s.failing['DELETE /sync/clipboard/3']
    await click(all('[data-test="clip-delete"]')[0]!)
    expect(requests(s, 'DELETE', '/sync/clipboard/3')).toHaveLength(2)
    expect(all('[data-test="clip-item"]')).toHaveLength(3)
    expect(text('[data-test="clip-count"]', laptop())).toBe('3 öğe')
    expect(el('[data-test="clip-last"]', laptop())!.getAttribute('title')).toBe('ekran.png')
  })
})

describe('ClipboardTab clearing', () => {
  const summary = () => [row(1, 'Masaüstü', 2, item(11, { deviceId: 1 })), row(2, 'Dizüstü', 3, item(3))]

  it('clears one device after the question, or the whole pool', async () => {
    const w = await mountTab(summary(), { rest: { 'GET /sync/clipboard?deviceId=2&limit=50': [item(3), item(2)] } })
    await click(el('[data-test="clip-head"]', device('Dizüstü'))!)
    await click(el<HTMLElement>('[data-test="clip-clear-device"]', device('Dizüstü'))!)
    // The eraser does not fold the section.
    expect(el('[data-test="clip-list"]', device('Dizüstü'))).not.toBeNull()
    expect(text('[role="dialog"] .dialog-title')).toBe('Panoyu temizle')
    expect(text('[role="dialog"] .dialog-message')).toBe('Bu cihazın pano öğeleri silinsin mi?')
    expect(el('[role="dialog"] .btn-danger')!.textContent!.trim()).toBe('Temizle')
    await click('[role="dialog"] .btn-danger')
    expect(requests(s, 'DELETE', '/sync/clipboard?deviceId=2')).toHaveLength(1)
    expect(el('[role="dialog"]')).toBeNull()
    expect(text('[data-test="clip-count"]', device('Dizüstü'))).toBe('0 öğe')
    expect(text('[data-test="clip-last"]', device('Dizüstü'))).toBe('—')
    expect(text('[data-test="clip-list-empty"]', device('Dizüstü'))).toBe('Öğe yok')
    expect(text('[data-test="clip-count"]', device('Masaüstü'))).toBe('2 öğe')

    await click('[data-test="clip-clear-all"]')
    expect(text('[role="dialog"] .dialog-message')).toBe('Tüm cihazların pano öğeleri silinsin mi?')
    await click('[role="dialog"] .btn-danger')
    expect(requests(s, 'DELETE', '/sync/clipboard')).toHaveLength(1)
    expect(all('[data-test="clip-count"]').map((e) => e.textContent)).toEqual(['0 öğe', '0 öğe'])
    expect(el<HTMLButtonElement>('[data-test="clip-clear-all"]')!.disabled).toBe(true)
    expect(flashes(w)).toEqual(['Temizlendi', 'Temizlendi'])
  })

  it('changes nothing when the clear fails or is called off, and closes the question either way', async () => {
    const w = await mountTab(summary(), { failing: { 'DELETE /sync/clipboard': 'Sunucu hatası' } })
    await click('[data-test="clip-clear-all"]')
    await click('[role="dialog"] [data-back]')
    expect(el('[role="dialog"]')).toBeNull()
    expect(requests(s, 'DELETE', '/sync/clipboard')).toHaveLength(0)

    await click('[data-test="clip-clear-all"]')
    await click('[role="dialog"] .btn-danger')
    expect(requests(s, 'DELETE', '/sync/clipboard')).toHaveLength(1)
    expect(el('[role="dialog"]')).toBeNull()
    expect(all('[data-test="clip-count"]').map((e) => e.textContent)).toEqual(['2 öğe', '3 öğe'])
    expect(flashes(w)).toEqual([])
  })
})

describe('ClipboardTab settings', () => {
  it('loads the settings and saves each control with exactly the settings keys', async () => {
    const w = await mountTab([], { settings: { maxMb: 8, sendImage: false } })
    expect(el<HTMLInputElement>('[data-test="clip-auto-send"]')!.checked).toBe(false)
    await click('[data-test="clip-gear"]')
    expect(el('[data-test="clip-gear"]')!.classList.contains('active')).toBe(true)
    expect(el<HTMLInputElement>('[data-test="clip-size"]')!.value).toBe('8')
    expect(el<HTMLInputElement>('[data-test="clip-send-image"]')!.checked).toBe(false)
    expect(text('[data-test="clip-options-note"]')).toMatch(/Sunucu üst sınırı 50 MB\.$/)

    await click('[data-test="clip-auto-send"]')
    await click('[data-test="clip-send-text"]')
    await click('[data-test="clip-send-image"]')
    await click('[data-test="clip-send-file"]')
    expect(setArgs()).toEqual([
      { autoSend: true, autoReceiveFrom: [], maxMb: 8, sendText: true, sendImage: false, sendFile: true },
      { autoSend: true, autoReceiveFrom: [], maxMb: 8, sendText: false, sendImage: false, sendFile: true },
      { autoSend: true, autoReceiveFrom: [], maxMb: 8, sendText: false, sendImage: true, sendFile: true },
      { autoSend: true, autoReceiveFrom: [], maxMb: 8, sendText: false, sendImage: true, sendFile: false },
    ])
    expect(el<HTMLInputElement>('[data-test="clip-auto-send"]')!.checked).toBe(true)
    expect(flashes(w)).toEqual(Array(4).fill('Pano ayarı kaydedildi'))
  })

  it.each([
    ['0', 1],
    ['75', 50],
    ['12.6', 13],
  ])('saves a size of %s as %i MB and says so', async (value, saved) => {
    const w = await mountTab([])
    await click('[data-test="clip-gear"]')
    const field = el<HTMLInputElement>('[data-test="clip-size"]')!
    field.value = value
    field.dispatchEvent(new Event('input'))
    field.dispatchEvent(new Event('change'))
    await flushPromises()
    expect(setArgs().map((a) => a.maxMb)).toEqual([saved])
    expect(flashes(w)).toEqual([`En fazla ${saved} MB`])
    expect(field.value).toBe(String(saved))
  })

  it('saves the size on Enter, and not when it did not change or was cleared', async () => {
    await mountTab([])
    await click('[data-test="clip-gear"]')
    const field = el<HTMLInputElement>('[data-test="clip-size"]')!
    field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }))
    await flushPromises()
    expect(setArgs()).toEqual([])
    field.value = ''
    field.dispatchEvent(new Event('input'))
    field.dispatchEvent(new Event('change'))
    await flushPromises()
    expect(setArgs()).toEqual([])
    expect(field.value).toBe('20')
    field.value = '30'
    field.dispatchEvent(new Event('input'))
    field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }))
    await flushPromises()
    expect(setArgs().map((a) => a.maxMb)).toEqual([30])
  })

  it('keeps the previous settings when a save fails and shows why', async () => {
    const w = await mountTab([])
    s.bridge.fail('clip_set_settings', 'config.json yazılamadı')
    await click('[data-test="clip-auto-send"]')
    expect(el<HTMLInputElement>('[data-test="clip-auto-send"]')!.checked).toBe(false)
    s.bridge.fail('clip_set_settings', null)
    await click('[data-test="clip-auto-send"]')
    expect(el<HTMLInputElement>('[data-test="clip-auto-send"]')!.checked).toBe(false)
    expect(flashes(w)).toEqual(['config.json yazılamadı', 'Kaydedilemedi'])
    expect(stored.autoSend).toBe(false)
    expect(setArgs().map((a) => a.autoSend)).toEqual([true, true])
  })

  it('takes items from one device or from all of them, showing a mixed state', async () => {
    const w = await mountTab(
      [row(1, 'Masaüstü', 1, item(1, { deviceId: 1 })), row(2, 'Dizüstü', 1, item(2)), row(5, 'Telefon', 1, item(5, { deviceId: 5 }))],
      { settings: { autoReceiveFrom: [5] } },
    )
    const all$ = () => el<HTMLInputElement>('[data-test="clip-all"]')!
    expect(all$().indeterminate).toBe(true)
    // A failed save leaves the switch half on.
    s.bridge.fail('clip_set_settings', 'Kaydedilemedi: disk dolu')
    await click(all$())
    expect(all$().indeterminate).toBe(true)
    expect(all$().checked).toBe(false)
    expect(flashes(w)).toEqual(['Kaydedilemedi: disk dolu'])
    s.bridge.answer('clip_set_settings', (call) => ({ ...(stored = { ...(call.args as unknown as ClipSettings) }) }))
    expect(all$().checked).toBe(false)
    expect(text('[data-test="clip-all-mixed"]')).toBe('(bazıları)')

    await click(all$())
    expect(setArgs()[1]!.autoReceiveFrom).toEqual([2, 5])
    expect(all$().checked).toBe(true)
    expect(el('[data-test="clip-all-mixed"]')).toBeNull()
    await click(all$())
    expect(setArgs()[2]!.autoReceiveFrom).toEqual([])
    expect(all$().checked).toBe(false)

    const receive = () => el<HTMLInputElement>('[data-test="clip-receive"]', device('Dizüstü'))!
    await click(receive())
    expect(setArgs()[3]!.autoReceiveFrom).toEqual([2])
    // The switch sits in the head but does not fold the section out.
    expect(el('[data-test="clip-list"]')).toBeNull()
    await click(receive())
    expect(setArgs()[4]!.autoReceiveFrom).toEqual([])
    expect(flashes(w)).toEqual(['Kaydedilemedi: disk dolu', 'Tüm cihazlardan oto al açık', 'Oto al kapalı', 'Dizüstü cihazından oto al açık', 'Dizüstü cihazından oto al kapalı'])
  })

  it('disables the "all" switch with no other devices', async () => {
    await mountTab([row(1, 'Masaüstü', 1, item(1, { deviceId: 1 }))])
    expect(el<HTMLInputElement>('[data-test="clip-all"]')!.disabled).toBe(true)
    expect(el<HTMLInputElement>('[data-test="clip-auto-send"]')!.disabled).toBe(false)
  })
})

describe('ClipboardTab pushed changes', () => {
  it('counts a pushed item once, adds a row for a new device and puts the item at the front of a loaded list', async () => {
    const w = await mountTab([row(2, 'Dizüstü', 2, item(2))], { rest: { 'GET /sync/clipboard?deviceId=2&limit=50': [item(2), item(1)] } })
    const tab = w.vm as unknown as { onAdded(i: ClipItem): void; onRemoved(p: unknown): void }
    tab.onAdded(item(2))
    await flushPromises()
    expect(text('[data-test="clip-count"]')).toBe('2 öğe')

    await click('[data-test="clip-head"]')
    tab.onAdded(item(3, { text: 'yeni' }))
    await flushPromises()
    expect(text('[data-test="clip-count"]')).toBe('3 öğe')
    expect(text('[data-test="clip-item-body"]')).toBe('yeni')
    expect(all('[data-test="clip-item"]')).toHaveLength(3)

    tab.onAdded(item(20, { deviceId: 7, deviceName: 'Tablet' }))
    tab.onAdded(item(21, { deviceId: 5, deviceName: null }))
    tab.onAdded(item(22, { deviceId: 8, deviceName: '' }))
    await flushPromises()
    expect(all('[data-test="clip-device-name"]').map((e) => e.textContent)).toEqual(['#8', 'Dizüstü', 'Tablet', 'Telefon'])
    expect(text('[data-test="clip-count"]', device('Tablet'))).toBe('1 öğe')
  })

  it('removes a pushed removal: one item, a device’s items, or anything (read again)', async () => {
    const w = await mountTab([row(2, 'Dizüstü', 3, item(3)), row(5, 'Telefon', 4, item(9, { deviceId: 5 }))])
    const tab = w.vm as unknown as { onRemoved(p: unknown): void }
    // The last item of a device whose list was never loaded leaves no last.
    tab.onRemoved({ id: 3, deviceId: 2 })
    await flushPromises()
    expect(text('[data-test="clip-count"]', device('Dizüstü'))).toBe('2 öğe')
    expect(text('[data-test="clip-last"]', device('Dizüstü'))).toBe('—')

    tab.onRemoved({ deviceId: 5, count: 1 })
    await flushPromises()
    expect(text('[data-test="clip-count"]', device('Telefon'))).toBe('1 öğe')
    expect(text('[data-test="clip-last"]', device('Telefon'))).not.toBe('—')
    tab.onRemoved({ deviceId: 5 })
    await flushPromises()
    expect(text('[data-test="clip-count"]', device('Telefon'))).toBe('0 öğe')
    expect(text('[data-test="clip-last"]', device('Telefon'))).toBe('—')

    expect(requests(s, 'GET', '/sync/clipboard/summary')).toHaveLength(1)
    tab.onRemoved({})
    await flushPromises()
    expect(requests(s, 'GET', '/sync/clipboard/summary')).toHaveLength(2)
  })

  it('sends the current clipboard and shows the sent item', async () => {
    const w = await mountTab([])
    s.bridge.answer('clip_send_now', item(30, { deviceId: 1, deviceName: 'Masaüstü', text: 'gönderilen' }))
    await click('[data-test="clip-send"]')
    expect(flashes(w)).toEqual(['Pano havuza gönderildi'])
    expect(text('[data-test="clip-device-name"]')).toBe('Masaüstü')
    expect(text('[data-test="clip-last"]')).toMatch(/^gönderilen · /)
    expect(el('[data-test="clip-empty"]')).toBeNull()

    s.bridge.fail('clip_send_now', 'Pano boş')
    await click('[data-test="clip-send"]')
    expect(flashes(w)).toEqual(['Pano havuza gönderildi', 'Pano boş'])
    expect(text('[data-test="clip-count"]')).toBe('1 öğe')
  })
})

describe('ClipboardTab outside the native shell', () => {
  it('lists and manages the pool over REST but disables what needs the shell and shows the defaults', async () => {
    // The native side would say otherwise: what shows must be the defaults, not these.
    await mountTab([row(2, 'Dizüstü', 1, item(2))], { settings: { autoSend: true, autoReceiveFrom: [2] } })
    expect(el<HTMLInputElement>('[data-test="clip-auto-send"]')!.checked).toBe(true)
    mounted.splice(0).forEach((w) => w.unmount())
    uninstallFakeBridge()
    const w = mount(ClipboardTab, { attachTo: document.body, props: { devices: useSyncStore().devices } })
    mounted.push(w)
    await flushPromises()
    expect(text('[data-test="clip-device-name"]')).toBe('Dizüstü')
    for (const sel of ['clip-auto-send', 'clip-gear', 'clip-all', 'clip-send', 'clip-receive'])
      expect(el<HTMLInputElement>(`[data-test="${sel}"]`)!.disabled, sel).toBe(true)
    expect(el<HTMLInputElement>('[data-test="clip-auto-send"]')!.checked).toBe(false)
    expect(el<HTMLInputElement>('[data-test="clip-receive"]')!.checked).toBe(false)
    expect(el<HTMLButtonElement>('[data-test="clip-clear-all"]')!.disabled).toBe(false)
    s.rest['GET /sync/clipboard?deviceId=2&limit=50'] = [item(2)]
    await click('[data-test="clip-head"]')
    await click('[data-test="clip-delete"]')
    expect(requests(s, 'DELETE', '/sync/clipboard/2')).toHaveLength(1)
    expect(text('[data-test="clip-count"]')).toBe('0 öğe')
  })
})

describe('ClipboardTab late answers', () => {
  /** Holds the next GET of `path` (answered as the pool stood when it was asked) until the returned release. */
  async function holdNext(path: string): Promise<() => void> {
    const { apiClient } = await import('../app/api/client')
    const serve = vi.mocked(apiClient.get).getMockImplementation()!
    let release: (() => void) | null = null
    vi.mocked(apiClient.get).mockImplementation((p, ...rest) => {
      if (p !== path || release) return serve(p, ...rest)
      const answer = serve(p, ...rest)
      return new Promise((resolve) => (release = () => resolve(answer)))
    })
    await flushPromises()
    return () => release!()
  }

  it('keeps the latest summary when an earlier one answers after it', async () => {
    await mountTab([row(2, 'Dizüstü', 1, item(1))])
    const release = await holdNext('/sync/clipboard/summary')
    await click('[data-test="clip-refresh"]')
    s.rest['GET /sync/clipboard/summary'] = [row(2, 'Dizüstü', 2, item(4)), row(5, 'Telefon', 1, item(9, { deviceId: 5 }))]
    await click('[data-test="clip-refresh"]')
    expect(all('[data-test="clip-device-name"]').map((e) => e.textContent)).toEqual(['Dizüstü', 'Telefon'])
    release()
    await flushPromises()
    expect(all('[data-test="clip-device-name"]').map((e) => e.textContent)).toEqual(['Dizüstü', 'Telefon'])
    expect(text('[data-test="clip-count"]', device('Dizüstü'))).toBe('2 öğe')
    expect(el('[data-test="clip-loading"]')).toBeNull()
  })

  it.each([
    ['cleared here', async () => {
      await click(el<HTMLElement>('[data-test="clip-clear-device"]', device('Dizüstü'))!)
      await click('[role="dialog"] .btn-danger')
    }],
    ['emptied on another device', async (w: VueWrapper) => {
      ;(w.vm as unknown as { onRemoved(p: unknown): void }).onRemoved({ deviceId: 2 })
      await flushPromises()
    }],
  ])('does not bring back the items of a device %s while its page loaded', async (_, empty) => {
    const w = await mountTab([row(2, 'Dizüstü', 2, item(3))], { rest: { 'GET /sync/clipboard?deviceId=2&limit=50': [item(3), item(2)] } })
    const release = await holdNext('/sync/clipboard?deviceId=2&limit=50')
    await click(el('[data-test="clip-head"]', device('Dizüstü'))!)
    await empty(w)
    release()
    await flushPromises()
    expect(all('[data-test="clip-item"]')).toHaveLength(0)
    expect(text('[data-test="clip-list-empty"]', device('Dizüstü'))).toBe('Öğe yok')
    expect(el('[data-test="clip-list-loading"]')).toBeNull()
    expect(el('[data-test="clip-more"]')).toBeNull()
    expect(text('[data-test="clip-count"]', device('Dizüstü'))).toBe('0 öğe')
  })
})
