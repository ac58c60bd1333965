import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { TAKEDOWN_PREFIX } from '../app/api/client'
import * as clipboard from '../app/util/clipboard'
import { emitWindowEvent } from '../app/util/events'
import DropboxPanel from './DropboxPanel.vue'
import { fail, fakeStorageService, ok, type FakeStorage } from './fakeStorageService'
import type { UploadBox } from './fileShareApi'
import { boxSize } from './sizeText'

let service: FakeStorage
const mounted: VueWrapper[] = []

const box = (id: number, extra: Partial<UploadBox> = {}): UploadBox => ({ id, name: `Kutu ${id}`, url: `https://web.test/drop/k${id}`, ...extra })

beforeEach(() => {
  setActivePinia(createPinia())
  service = fakeStorageService()
})
afterEach(() => {
  for (const w of mounted.splice(0)) w.unmount()
  document.body.innerHTML = ''
})

async function mountPanel() {
  const w = mount(DropboxPanel, { attachTo: document.body })
  mounted.push(w)
  await flushPromises()
  return w
}

const flashes = (w: VueWrapper) => (w.emitted('flash') ?? []).map((e) => e[0])
const rows = (w: VueWrapper) => w.findAll('[data-test="box-row"]')

async function fill(w: VueWrapper, fields: Record<string, string>) {
  for (const [test, value] of Object.entries(fields)) await w.get(`[data-test="${test}"]`).setValue(value)
}

function confirmSil() {
  ;[...document.querySelectorAll('button')].filter((b) => b.textContent?.trim() === 'Sil').at(-1)!.click()
}

describe('DropboxPanel', () => {
  it('shows each box with its state, limits and counts; a list answer may come bare or as items', async () => {
    service.on('GET /dropbox', ok({ items: [
      box(1, { receivedCount: 3, receivedBytes: 1536, folderName: 'Faturalar', maxFiles: 10, expiresAt: '2026-05-02T08:05:00Z', hasPassword: true }),
      box(2, { active: false }),
      box(3, { isActive: true, active: false }),
    ] }))
    const w = await mountPanel()
    expect(rows(w).map((r) => r.classes().includes('closed'))).toEqual([false, true, false])
    expect(rows(w)[0]!.get('[data-test="box-line"]').text()).toBe('3 gönderim · 1.5 KB · klasör: Faturalar · en çok 10 dosya · son: 02.05.2026 08:05')
    expect(rows(w)[0]!.find('[data-test="box-lock"]').exists()).toBe(true)
    expect(rows(w)[1]!.get('[data-test="box-line"]').text()).toBe('0 gönderim · 0 B')
    expect(rows(w)[1]!.get('[data-test="box-closed"]').text()).toBe('kapalı')
    expect(rows(w).map((r) => r.get('[data-test="box-toggle"]').attributes('title'))).toEqual(['Kapat (link çalışmaz)', 'Aç', 'Kapat (link çalışmaz)'])
    expect(rows(w)[0]!.get('[data-test="box-url"]').attributes('title')).toBe('https://web.test/drop/k1')
  })

  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1536, '1.5 KB'],
    [10 * 1024, '10 KB'],
    [15.6 * 1024 * 1024, '16 MB'],
    [5 * 1024 ** 4, '5120 GB'],
  ])('a box size of %s bytes reads %s', (bytes, text) => {
    expect(boxSize(bytes)).toBe(text)
  })

  it('says so when there is no box, and words a failed list through the service errors', async () => {
    service.on('GET /dropbox', ok([]))
    const w = await mountPanel()
    expect(w.get('[data-test="boxes-empty"]').text()).toBe('Henüz kutu yok.')
    service.on('GET /dropbox', fail(451, 'HTTP 451'))
    emitWindowEvent('dropbox:received')
    await flushPromises()
    expect(w.get('[data-test="boxes-error"]').text()).toContain(TAKEDOWN_PREFIX.trim())
    service.on('GET /dropbox', { ok: false, status: 500, error: '' })
    emitWindowEvent('dropbox:received')
    await flushPromises()
    expect(w.get('[data-test="boxes-error"]').text()).toBe('Kutular alınamadı')
  })

  it('creates a box with only the filled fields, the expiry as UTC, then empties the form, reloads and copies the link', async () => {
    service.on('GET /dropbox', ok([])).on('POST /dropbox', ok(box(7)))
    const copy = vi.spyOn(clipboard, 'copyText').mockResolvedValue(true)
    const w = await mountPanel()
    expect(w.get('[data-test="box-create"]').attributes('disabled')).toBeDefined()
    await fill(w, { 'box-name': '  Fatura gönder ', 'box-message': '   ', 'box-max-files': '0', 'box-max-mb': '25', 'box-expiry': '2025-01-01T10:00' })
    await w.get('[data-test="box-name"]').trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(service.sent('POST', '/dropbox')[0]!.body).toEqual({ name: 'Fatura gönder', maxSizeMb: 25, expiresAt: new Date(2025, 0, 1, 10, 0).toISOString() })
    expect(copy).toHaveBeenCalledWith('https://web.test/drop/k7')
    expect(flashes(w)).toEqual(['Kutu oluşturuldu, link kopyalandı'])
    expect((w.get('[data-test="box-name"]').element as HTMLInputElement).value).toBe('')
    expect((w.get('[data-test="box-last-url"]').element as HTMLInputElement).value).toBe('https://web.test/drop/k7')
    expect(service.sent('GET', '/dropbox').length).toBe(2)

    copy.mockResolvedValue(false)
    await fill(w, { 'box-name': 'İkinci', 'box-password': 'gizli' })
    await w.get('[data-test="box-create"]').trigger('click')
    await flushPromises()
    expect(service.sent('POST', '/dropbox')[1]!.body).toEqual({ name: 'İkinci', password: 'gizli' })
    expect(flashes(w).at(-1)).toBe('Kutu oluşturuldu, link kopyalanamadı')
  })

  it('refuses a blank name, and flashes a refused creation', async () => {
    service.on('GET /dropbox', ok([])).on('POST /dropbox', fail(429, 'x'))
    const w = await mountPanel()
    await fill(w, { 'box-name': '   ' })
    await w.get('[data-test="box-name"]').trigger('keydown', { key: 'Enter' })
    expect(flashes(w)).toEqual(['Kutuya bir ad ver'])
    expect(service.sent('POST', '/dropbox')).toEqual([])
    await fill(w, { 'box-name': 'Kutu' })
    await w.get('[data-test="box-create"]').trigger('click')
    await flushPromises()
    expect(flashes(w).at(-1)).toBe('Çok sık istek; biraz sonra tekrar dene')
  })

  it('toggles a box (the button waits for its answer), deletes one after the confirmation, and flashes failures', async () => {
    service.on('GET /dropbox', ok([box(1), box(2)]))
    let release!: () => void
    service.on('POST /dropbox/1/toggle', () => new Promise((r) => (release = () => r(ok({ success: true })))))
    service.on('POST /dropbox/2/toggle', { ok: false, status: 500, error: '' })
    service.on('DELETE /dropbox/1', ok()).on('DELETE /dropbox/2', fail(404, 'Kutu yok'))
    const w = await mountPanel()
    await rows(w)[0]!.get('[data-test="box-toggle"]').trigger('click')
    expect(rows(w)[0]!.get('[data-test="box-toggle"]').attributes('disabled')).toBeDefined()
    expect(service.sent('POST', '/dropbox/1/toggle')[0]!.body).toEqual({})
    release()
    await flushPromises()
    expect(rows(w)[0]!.get('[data-test="box-toggle"]').attributes('disabled')).toBeUndefined()
    expect(flashes(w)).toEqual(['Güncellendi'])
    await rows(w)[1]!.get('[data-test="box-toggle"]').trigger('click')
    await flushPromises()
    expect(flashes(w).at(-1)).toBe('Değiştirilemedi')

    await rows(w)[0]!.get('[data-test="box-delete"]').trigger('click')
    expect(document.body.textContent).toContain('Kutu 1 kutusu silinsin mi? Link çalışmaz; gelen dosyalar klasöründe kalır.')
    confirmSil()
    await flushPromises()
    expect(rows(w).map((r) => r.get('.share-file').text())).toEqual(['Kutu 2'])
    expect(flashes(w).at(-1)).toBe('Kutu silindi')
    await rows(w)[0]!.get('[data-test="box-delete"]').trigger('click')
    confirmSil()
    await flushPromises()
    expect(flashes(w).at(-1)).toBe('Kutu yok')
  })

  it('lists what a box received, closes the lists when a new file arrives, and shows a failed list as empty', async () => {
    service.on('GET /dropbox', ok([box(1), box(2)]))
    service.on('GET /dropbox/1/uploads', ok([
      { id: 1, fileName: 'fatura.pdf', fileSize: 2048, senderName: 'Ayşe', senderMessage: 'Mart ayı', createdAt: '2026-03-04T09:30:00Z' },
      { id: 2, fileName: 'foto.jpg', fileSize: 0, createdAt: null },
    ]))
    service.on('GET /dropbox/2/uploads', fail(500, 'x'))
    const w = await mountPanel()
    await rows(w)[0]!.get('[data-test="box-received"]').trigger('click')
    await flushPromises()
    expect(w.findAll('[data-test="received-line"]').map((e) => e.text())).toEqual(['2.0 KB · Ayşe · "Mart ayı" · 04.03.2026 09:30', '0 B · anonim · —'])
    expect(rows(w)[0]!.get('[data-test="box-received"]').attributes('title')).toBe('Gönderimleri gizle')
    await rows(w)[1]!.get('[data-test="box-received"]').trigger('click')
    await flushPromises()
    expect(w.get('[data-test="received-empty"]').text()).toBe('Henüz gönderim yok.')

    const lists = service.sent('GET', '/dropbox').length
    emitWindowEvent('dropbox:received', { type: 'dropbox_received' })
    await flushPromises()
    expect(service.sent('GET', '/dropbox').length).toBe(lists + 1)
    expect(w.findAll('[data-test="box-received-list"]')).toEqual([])
    expect(rows(w)[0]!.get('[data-test="box-received"]').attributes('title')).toBe('Gelen gönderimler')
  })

  it('shows the list asked for last when the first list answers after a new file reloaded it', async () => {
    const release = service.hold('GET /dropbox', ok([box(1)]))
    service.on('GET /dropbox', ok([box(1, { receivedCount: 1 }), box(2)]))
    const w = await mountPanel()
    emitWindowEvent('dropbox:received')
    await flushPromises()
    release()
    await flushPromises()
    expect(service.sent('GET', '/dropbox')).toHaveLength(2)
    expect(rows(w).map((r) => r.get('.share-file').text())).toEqual(['Kutu 1', 'Kutu 2'])
  })
})
