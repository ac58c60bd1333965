import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import * as clipboard from '../app/util/clipboard'
import AccessListModal from './AccessListModal.vue'
import { fail, fakeStorageService, ok, type FakeStorage } from './fakeStorageService'
import ShareLinkDialog from './ShareLinkDialog.vue'
import ShareWithFriendsModal from './ShareWithFriendsModal.vue'

let service: FakeStorage
const mounted: VueWrapper[] = []
beforeEach(() => {
  setActivePinia(createPinia())
  service = fakeStorageService()
})
afterEach(() => {
  for (const w of mounted.splice(0)) w.unmount()
  vi.useRealTimers()
  document.body.innerHTML = ''
})

function keep<T extends VueWrapper>(w: T): T {
  mounted.push(w)
  return w
}

describe('ShareWithFriendsModal', () => {
  beforeEach(() => {
    service
      .on('GET /friends', ok({ friends: [{ friendId: 1, username: 'ayşe', isOnline: true }, { friendId: 2, username: 'Bora' }, { friendId: 3, username: 'cem' }] }))
      .on('GET /friend-shares/already-shared*', ok({ sharedFriendIds: [3] }))
  })
  const open = async (type: 'file' | 'folder') => {
    const w = keep(mount(ShareWithFriendsModal, { props: { modelValue: true, item: { type, id: 40, name: 'Ortak' } } }))
    await flushPromises()
    return w
  }

  it('refuses to share with nobody, and a friend who has the entry cannot be chosen', async () => {
    const w = await open('file')
    const rows = w.findAll('[data-test="friend-row"]')
    expect(rows.map((r) => r.find('.friend-name').text())).toEqual(['ayşe', 'Bora', 'cem'])
    expect(rows[2]!.text()).toContain('paylaşıldı')
    expect(rows[2]!.find('input[type="checkbox"]').exists()).toBe(false)
    expect(rows[0]!.find('[title="Çevrimiçi"]').exists()).toBe(true)
    await w.get('[data-test="share-submit"]').trigger('click')
    expect(w.get('[data-test="share-error"]').text()).toBe('En az bir arkadaş seç')
    expect(service.sent('POST', '/friend-shares')).toEqual([])
    await w.get('[data-test="friend-search"]').setValue('BO')
    expect(w.findAll('[data-test="friend-row"]').map((r) => r.find('.friend-name').text())).toEqual(['Bora'])
  })

  it('a file share sends fileId, no folderId and no sync mode, with add and delete off', async () => {
    service.on('POST /friend-shares', ok({ success: true }))
    const w = await open('file')
    expect(w.find('[data-test="perm-add"]').exists()).toBe(false)
    await w.findAll('[data-test="friend-row"]')[0]!.get('input').setValue(true)
    await w.get('[data-test="share-submit"]').trigger('click')
    await flushPromises()
    expect(service.sent('POST', '/friend-shares')[0]!.body).toEqual({ itemType: 'file', fileId: 40, friendIds: [1], canView: true, canDownload: true, canAdd: false, canDelete: false })
    expect(w.emitted('shared')).toHaveLength(1)
    expect(w.emitted('update:modelValue')).toEqual([[false]])
  })

  it('a read-only folder share sends syncMode "ro"; a refusal keeps the dialog with the reason', async () => {
    service.on('POST /friend-shares', ok({ success: false, error: 'Kota dolu' }))
    const w = await open('folder')
    await w.findAll('[data-test="friend-row"]')[1]!.get('input').setValue(true)
    await w.get('[data-test="perm-add"]').setValue(true)
    await w.get('[data-test="sync-ro"]').setValue(true)
    await w.get('[data-test="share-submit"]').trigger('click')
    await flushPromises()
    expect(service.sent('POST', '/friend-shares')[0]!.body).toEqual({ itemType: 'folder', folderId: 40, friendIds: [2], canView: true, canDownload: true, canAdd: true, canDelete: false, syncMode: 'ro' })
    expect(w.get('[data-test="share-error"]').text()).toBe('Kota dolu')
    expect(w.emitted('shared')).toBeUndefined()
  })
})

describe('ShareLinkDialog', () => {
  const open = () => keep(mount(ShareLinkDialog, { props: { itemId: 7, itemName: 'rapor.pdf' } }))

  it('an empty or 0 limit sends no limit; 1 shows the self-destruct note; the expiry goes as the same instant in UTC', async () => {
    service.on('POST /storage/files/7/share', fail(500, 'x'))
    const w = open()
    await w.get('[data-test="link-limit"]').setValue('0')
    expect(w.find('[data-test="link-once"]').exists()).toBe(false)
    await w.get('[data-test="link-create"]').trigger('click')
    await flushPromises()
    expect(service.seen.at(-1)!.body).toEqual({})
    await w.get('[data-test="link-limit"]').setValue('1')
    expect(w.get('[data-test="link-once"]').text()).toBe('Tek indirmelik: ilk indirmeden sonra link kendini imha eder.')
    const year = new Date().getFullYear() + 1
    await w.get('[data-test="link-expiry"]').setValue(`${year}-03-01T10:30`)
    await w.get('[data-test="link-password"]').setValue('s3')
    await w.get('[data-test="link-create"]').trigger('click')
    await flushPromises()
    expect(service.seen.at(-1)!.body).toEqual({ password: 's3', expiresAt: new Date(year, 2, 1, 10, 30).toISOString(), maxDownloads: 1 })
  })

  it('refuses an expiry that has already passed, before asking the service', async () => {
    service.on('POST /storage/files/7/share', ok({ share: { url: 'https://x.test/share/dead' } }))
    const copy = vi.spyOn(clipboard, 'copyText').mockResolvedValue(true)
    const w = open()
    const past = new Date(Date.now() - 60_000)
    const field = (n: number) => String(n).padStart(2, '0')
    await w.get('[data-test="link-expiry"]').setValue(
      `${past.getFullYear()}-${field(past.getMonth() + 1)}-${field(past.getDate())}T${field(past.getHours())}:${field(past.getMinutes())}`)
    await w.get('[data-test="link-create"]').trigger('click')
    await flushPromises()
    expect(w.get('[data-test="link-error"]').text()).toBe('Son kullanma zamanı gelecekte olmalı')
    expect(service.seen.filter((r) => r.method === 'POST')).toHaveLength(0)
    expect(copy).not.toHaveBeenCalled()
  })

  it.each([
    [451, 'HTTP 451', 'Bu içerik bir şikâyet üzerine kaldırıldı. İtiraz için:'],
    [429, 'x', 'Çok sık istek; biraz sonra tekrar dene'],
    [0, 'x', 'Sunucuya ulaşılamadı'],
    [500, '', 'Paylaşım oluşturulamadı'],
  ])('a refusal with status %d reads as the mapped text and keeps the form', async (status, error, text) => {
    service.on('POST /storage/files/7/share', { ok: false, status, error })
    const w = open()
    await w.get('[data-test="link-password"]').setValue('kalır')
    await w.get('[data-test="link-create"]').trigger('click')
    await flushPromises()
    expect(w.get('[data-test="link-error"]').text()).toContain(text)
    expect((w.get('[data-test="link-password"]').element as HTMLInputElement).value).toBe('kalır')
  })

  it('keeps the link shown until closed, and says it was copied only when it was', async () => {
    service.on('POST /storage/files/7/share', ok({ share: { url: 'https://x.test/share/abc', maxDownloads: 3 } }))
    const copy = vi.spyOn(clipboard, 'copyText').mockResolvedValueOnce(false).mockResolvedValueOnce(true)
    const w = open()
    await w.get('[data-test="link-create"]').trigger('click')
    await flushPromises()
    expect(copy).toHaveBeenCalledWith('https://x.test/share/abc')
    expect(w.get('[data-test="link-state"]').text()).toBe('Link oluşturuldu, kopyalanamadı · 0/3 indirme')
    expect((w.get('[data-test="link-url"]').element as HTMLInputElement).value).toBe('https://x.test/share/abc')
    expect(w.emitted('done')).toBeUndefined()
    await w.get('[data-test="link-copy"]').trigger('click')
    await flushPromises()
    expect(w.get('[data-test="link-state"]').text()).toBe('Link kopyalandı · 0/3 indirme')
    await w.get('[data-test="link-close"]').trigger('click')
    expect(w.emitted('done')).toEqual([['Paylaşım linki kopyalandı']])
  })

  it('a successful answer without a link is a failure', async () => {
    service.on('POST /storage/files/7/share', ok({ share: {} }))
    const w = open()
    await w.get('[data-test="link-create"]').trigger('click')
    await flushPromises()
    expect(w.get('[data-test="link-error"]').text()).toBe('Paylaşım oluşturulamadı')
  })
})

describe('AccessListModal', () => {
  const entry = { shareId: 5, username: 'ayşe', canView: true, canDownload: false, canAdd: false, canDelete: false }
  const open = async (type: 'file' | 'folder' = 'folder') => {
    service.on(`GET /friend-shares/access/${type}/40`, ok({ accessList: [{ ...entry }] }))
    const w = keep(mount(AccessListModal, { props: { modelValue: true, item: { type, id: 40, name: 'Ortak' } } }))
    await flushPromises()
    return w
  }

  it('a permission change sends all four; a refused change takes the checkbox back', async () => {
    service.on('PUT /friend-shares/5/permissions', ok({ success: true }))
    const w = await open()
    await w.get('[data-test="access-canDownload"]').setValue(true)
    await flushPromises()
    expect(service.sent('PUT', '/friend-shares/5/permissions')[0]!.body).toEqual({ canView: true, canDownload: true, canAdd: false, canDelete: false })
    expect(w.get('[data-test="access-toast"]').text()).toBe('İzin güncellendi')
    service.on('PUT /friend-shares/5/permissions', fail(500))
    await w.get('[data-test="access-canAdd"]').setValue(true)
    await flushPromises()
    expect(w.get('[data-test="access-toast"]').text()).toBe('Güncellenemedi')
    expect((w.get('[data-test="access-canAdd"]').element as HTMLInputElement).checked).toBe(false)
  })

  it('removes a row only after the service agreed, without asking; a file shows two permissions', async () => {
    service.on('DELETE /friend-shares/5', fail(500))
    const w = await open('file')
    expect(w.findAll('input[type="checkbox"]')).toHaveLength(2)
    await w.get('[data-test="access-revoke"]').trigger('click')
    await flushPromises()
    expect(w.findAll('[data-test="access-row"]')).toHaveLength(1)
    expect(w.get('[data-test="access-toast"]').text()).toBe('Kaldırılamadı')
    service.on('DELETE /friend-shares/5', ok({ success: true }))
    await w.get('[data-test="access-revoke"]').trigger('click')
    await flushPromises()
    expect(w.text()).toContain('Bu öğe henüz kimseyle paylaşılmadı.')
  })

  it('shows who has the entry opened last when the list of the one opened before answers after it', async () => {
    const release = service.hold('GET /friend-shares/access/folder/40', ok({ accessList: [{ ...entry }] }))
    service.on('GET /friend-shares/access/folder/41', ok({ accessList: [{ ...entry, shareId: 6, username: 'veli' }] }))
    const w = keep(mount(AccessListModal, { props: { modelValue: true, item: { type: 'folder' as const, id: 40, name: 'Ortak' } } }))
    await w.setProps({ modelValue: false })
    await w.setProps({ modelValue: true, item: { type: 'folder' as const, id: 41, name: 'Diğer' } })
    await flushPromises()
    release()
    await flushPromises()
    expect(w.findAll('[data-test="access-row"]').map((r) => r.text())).toEqual([expect.stringContaining('veli')])
  })
})
