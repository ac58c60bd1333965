// @vitest-environment jsdom
// On jsdom: the Markdown preview goes through the sanitiser, which happy-dom cannot run faithfully.
import { Blob as NodeBlob } from 'node:buffer'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import type { Component } from 'vue'
import { apiClient } from '../app/api/client'
import { resetConfigForTests } from '../app/api/config'
import { useAuthStore } from '../app/auth/authStore'
import { uninstallFakeBridge } from '../app/testing/fakeBridge'
import ConflictDialog from './ConflictDialog.vue'
import DeletedTab from './DeletedTab.vue'
import DevicesTab from './DevicesTab.vue'
import { fakeSync, NOW_ISO, requests, type FakeSync } from './fakeSync'
import HistoryPanel from './HistoryPanel.vue'
import MirrorsDialog from './MirrorsDialog.vue'
import SettingsTab from './SettingsTab.vue'
import { shareDeviceSlug } from './shareSlug'
import SharesTab from './SharesTab.vue'
import SyncTree from './SyncTree.vue'
import { conflictView, type DeviceView, type TreeNode } from './syncRecords'
import { useSyncStore } from './syncStore'

vi.mock('../app/downloads/downloadManager', () => ({ startDownload: vi.fn(async () => ({ ok: true })) }))
const { startDownload } = await import('../app/downloads/downloadManager')

let s: FakeSync
const mounted: VueWrapper[] = []

function put(component: Component, props: Record<string, unknown> = {}) {
  const wrapper = mount(component, { props, attachTo: document.body })
  mounted.push(wrapper)
  return wrapper
}
const el = <T extends HTMLElement = HTMLElement>(sel: string, root: ParentNode = document) => root.querySelector(sel) as T | null
const all = (sel: string) => [...document.querySelectorAll<HTMLElement>(sel)]
const text = (sel: string) => el(sel)?.textContent?.replace(/\s+/g, ' ').trim() ?? ''
const click = async (target: string | HTMLElement) => {
  ;(typeof target === 'string' ? el(target)! : target).click()
  await flushPromises()
}
async function type(sel: string, value: string) {
  const input = el<HTMLInputElement>(sel)!
  input.value = value
  input.dispatchEvent(new Event('input'))
  await flushPromises()
}

const node = (fields: Partial<TreeNode>): TreeNode => ({
  id: '5',
  rootId: '2:Belgeler',
  parentId: null,
  deviceId: '2',
  path: 'Belgeler/report.pdf',
  hash: 'h',
  versionId: 9,
  name: 'report.pdf',
  type: 'file',
  size: 10,
  contentType: 'application/pdf',
  mtime: null,
  version: 3,
  state: 'synced',
  ...fields,
})

const device = (id: string, name: string, fields: Partial<DeviceView> = {}): DeviceView => ({
  id,
  name,
  slug: null,
  platform: 'linux',
  isThis: false,
  online: true,
  lastSeenAt: NOW_ISO(),
  role: 'new',
  rootCount: 0,
  mirror: 'off',
  mirrorPath: null,
  status: 'active',
  ...fields,
})

beforeEach(() => {
  setActivePinia(createPinia())
  resetConfigForTests()
  useAuthStore().token = 'tok'
  vi.mocked(startDownload).mockClear()
})
afterEach(() => {
  for (const w of mounted.splice(0)) w.unmount()
  uninstallFakeBridge()
  vi.restoreAllMocks()
  vi.unstubAllGlobals()
  document.body.innerHTML = ''
})

describe('SyncTree', () => {
  it('shows a folder mirrored through its parent’s mirror, and a downloaded cloud file as synced without reloading', async () => {
    s = fakeSync({
      config: { mirrors: [{ sourceDeviceId: 2, sourcePath: 'Belgeler', enabled: true }] } as never,
      rest: {
        'GET /sync/nodes?deviceId=2&path=Belgeler&includeDeleted=false': [
          { id: 6, deviceId: 2, path: 'Belgeler/Eski', kind: 'dir' },
          { id: 7, deviceId: 2, path: 'Belgeler/not.txt', kind: 'file', versionId: 3, hash: 'abc', size: 2048, hasConflict: false },
          { id: 8, deviceId: 2, path: 'Belgeler/çakışan.txt', kind: 'file', versionId: 4, hash: 'def', hasConflict: true },
        ],
        'GET /sync/nodes?deviceId=2&path=Belgeler%2FEski&includeDeleted=false': [],
      },
    })
    s.bridge.answer('sync_download', '/home/ada/ZemlorSync/laptop/Belgeler/not.txt')
    const wrapper = put(SyncTree, { rootId: '2:Belgeler', canMirror: true, deviceId: '2', path: 'Belgeler' })
    await flushPromises()
    const rows = all('[data-test="tree-row"]')
    expect(rows.map((r) => el('[data-test="tree-name"]', r)!.textContent)).toEqual(['Eski', 'çakışan.txt', 'not.txt'])
    expect(el<HTMLInputElement>('[data-test="tree-mirror"]')!.checked).toBe(true)
    expect(rows[1]!.classList.contains('is-conflict')).toBe(true)
    expect(rows[2]!.textContent).toContain('Bulutta')
    expect(rows[2]!.textContent).toContain('2.0 KB')
    expect(rows[2]!.style.paddingLeft).toBe('8px')

    await click(el<HTMLElement>('[data-test="tree-download"]', rows[2])!)
    expect(s.bridge.callsOf('sync_download')[0]!.args).toEqual({ deviceId: 2, path: 'Belgeler/not.txt', versionId: 3, hash: 'abc' })
    expect(el('[data-test="tree-state"]', all('[data-test="tree-row"]')[2])!.textContent!.trim()).toBe('Eşit')
    expect(requests(s, 'GET', '/sync/nodes?deviceId=2&path=Belgeler&includeDeleted=false')).toHaveLength(1)

    await click(el<HTMLElement>('[data-test="tree-conflict"]', rows[1])!)
    expect(wrapper.emitted('conflict')![0]![0]).toMatchObject({ id: '8' })
    await click('[data-test="tree-chevron"]')
    expect(text('[data-test="tree-empty"]')).toBe('Boş')
    expect(el<HTMLElement>('[data-test="tree-empty"]')!.style.paddingLeft).toBe('26px')

    await click('[data-test="tree-mirror"]')
    // Switching off a folder mirrored through its parent leaves the parent's entry alone.
    expect(s.bridge.callsOf('sync_set_mirrors')[0]!.args).toEqual({ mirrors: [{ sourceDeviceId: 2, sourcePath: 'Belgeler', enabled: true }], mirrorRoot: null })
    expect(el<HTMLInputElement>('[data-test="tree-mirror"]')!.checked).toBe(false)
  })

  it('reports a failed download with an alert and keeps the file in the cloud', async () => {
    s = fakeSync({
      rest: { 'GET /sync/nodes?deviceId=2&path=&includeDeleted=false': [{ id: 7, deviceId: 2, path: 'a.txt', kind: 'file', versionId: 3, hash: 'abc' }] },
    })
    s.bridge.fail('sync_download', 'Yol reddedildi')
    const alert = vi.fn()
    vi.stubGlobal('alert', alert)
    put(SyncTree, { rootId: '2:', canMirror: false, deviceId: '2', path: '' })
    await flushPromises()
    await click('[data-test="tree-download"]')
    expect(alert).toHaveBeenCalledWith('Yol reddedildi')
    expect(text('[data-test="tree-state"]')).toBe('Bulutta')
  })
})

describe('HistoryPanel', () => {
  const versions = [
    { id: 30, versionNo: 3, size: 10, authorDeviceName: 'Laptop', authorUsername: 'ada', createdAt: NOW_ISO(), isCurrent: true },
    { id: 20, versionNo: 2, size: 8, authorDeviceName: 'Masaüstü', authorUsername: 'ada', createdAt: NOW_ISO(), note: 'eski' },
    { id: 10, versionNo: 1, size: 0, isDelete: true },
  ]

  it('selects the newest version and shows a page named .pdf only as a document in a sandboxed frame', async () => {
    s = fakeSync({ versions: { '5': versions }, blobs: { '/sync/versions/30/download?inline=true': new Blob(['<script>parent.owned=1</script>'], { type: 'text/html' }) } })
    const made: Blob[] = []
    vi.spyOn(URL, 'createObjectURL').mockImplementation((b) => {
      made.push(b as Blob)
      return `blob:${made.length}`
    })
    const revoked = vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {})
    put(HistoryPanel, { node: node({}) })
    await flushPromises()
    expect(all('[data-test="history-version"]').map((v) => v.querySelector('.sync-version-head')!.textContent!.replace(/\s+/g, ' ').trim())).toEqual([
      'v3 güncel',
      'v2',
      'v1 silme',
    ])
    const frame = el<HTMLIFrameElement>('[data-test="preview-pdf"]')!
    expect(frame.getAttribute('sandbox')).toBe('')
    expect(frame.getAttribute('src')).toBe('blob:1')
    expect(made[0]!.type).toBe('application/pdf')
    expect((window as unknown as { owned?: number }).owned).toBeUndefined()
    expect(el<HTMLButtonElement>('[data-test="history-restore"]')!.disabled).toBe(true)

    await click('[data-test="history-download"]')
    expect(startDownload).toHaveBeenCalledWith('/sync/versions/30/download', 'report (v3).pdf')
    await click(all('[data-test="history-version"]')[2]!)
    expect(revoked).toHaveBeenCalledWith('blob:1')
    expect(el<HTMLButtonElement>('[data-test="history-download"]')!.disabled).toBe(true)
    expect(text('[data-test="preview-none"]')).toBe('Bu tür için ön izleme yok.')
  })

  it('shows markup in a text file as the text it is and sanitises Markdown', async () => {
    s = fakeSync({
      versions: { '5': versions, '6': versions },
      blobs: {
        // Node's own Blob: jsdom's has no text().
        '/sync/versions/30/download?inline=true': new NodeBlob(['<img src=x onerror="parent.owned=1"> **kalın**'], { type: 'text/plain' }) as Blob,
      },
    })
    const wrapper = put(HistoryPanel, { node: node({ name: 'not.txt', contentType: 'text/plain' }) })
    await flushPromises()
    expect(el('[data-test="preview-text"]')!.textContent).toBe('<img src=x onerror="parent.owned=1"> **kalın**')
    expect(el('[data-test="preview-text"] img')).toBeNull()
    await wrapper.setProps({ node: node({ id: '6', name: 'README.md', contentType: 'text/markdown' }) })
    await flushPromises()
    const md = el('[data-test="preview-markdown"]')!
    expect(md.querySelector('strong')!.textContent).toBe('kalın')
    expect(md.innerHTML).not.toContain('onerror')
  })

  it('restores an older version after the question and reloads the list', async () => {
    s = fakeSync({ versions: { '5': versions } })
    const wrapper = put(HistoryPanel, { node: node({ name: 'README', contentType: 'application/octet-stream' }) })
    await flushPromises()
    await click(all('[data-test="history-version"]')[1]!)
    await click('[data-test="history-download"]')
    expect(startDownload).toHaveBeenCalledWith('/sync/versions/20/download', 'README (v2)')
    await click('[data-test="history-restore"]')
    expect(text('.dialog-message')).toBe('README dosyası v2 içeriğiyle yeni bir sürüm olarak kaydedilecek (mevcut sürüm kaybolmaz).')
    await click('.dialog-actions .btn-primary')
    expect(requests(s, 'POST', '/sync/nodes/5/revert')[0]!.body).toEqual({ versionId: 20 })
    expect(requests(s, 'GET', '/sync/nodes/5/versions')).toHaveLength(2)
    expect(wrapper.emitted('changed')).toHaveLength(1)
  })
})

describe('ConflictDialog', () => {
  const info = { nodeId: 5, path: 'a/report.docx', deviceId: 1, versionId: 40, headVersionId: 41, at: NOW_ISO() }

  it('names the kept copy after my device, and "Sonra" closes without a call', async () => {
    s = fakeSync({ conflicts: [info] })
    const view = conflictView(info, { ...s.config, name: 'Laptop' })
    view.theirs.user = 'bob'
    const wrapper = put(ConflictDialog, { conflict: view })
    const options = all('[data-test="conflict-option"]').map((o) => o.textContent!.replace(/\s+/g, ' ').trim())
    expect(options).toEqual([
      'Ayrı sürüm saklaİkisi de kalır; benimki "report (Laptop).docx" adıyla saklanır. En güvenlisi.',
      'Benimkini güncel yapBenim sürümüm yeni sürüm olur; diğeri geçmişte kalır.',
      "Onunkini albob'in sürümü indirilir; benim değişikliğim geçmişte kalır.",
    ])
    await click('[data-test="conflict-later"]')
    expect(wrapper.emitted('close')).toHaveLength(1)
    expect(s.seen).toEqual([])
  })

  it('shows why a conflict without a version cannot be resolved', async () => {
    const gone = { ...info, versionId: 0 }
    s = fakeSync({ conflicts: [gone] })
    const wrapper = put(ConflictDialog, { conflict: conflictView(gone, s.config) })
    el<HTMLInputElement>('[data-test="conflict-option"] input[value="theirs"]')!.click()
    await click('[data-test="conflict-apply"]')
    expect(text('[data-test="conflict-error"]')).toBe('Çakışma sürümü bulunamadı (sunucudan yeniden yükle)')
    expect(wrapper.emitted('resolved')).toBeUndefined()
  })
})

describe('DeletedTab', () => {
  it('shows an empty trash, and restores an item without a version when all of its versions are deletions', async () => {
    s = fakeSync()
    put(DeletedTab)
    await flushPromises()
    expect(text('[data-test="deleted-empty"]')).toBe('Silinen öğe yok.')
    for (const w of mounted.splice(0)) w.unmount()

    s.rest['GET /sync/trash'] = [{ id: 8, path: 'b/c.txt', kind: 'file', deletedByDeviceName: 'Laptop', deletedByUsername: 'ada', versionNo: 1, updatedAt: NOW_ISO() }]
    s.versions['8'] = [{ id: 81, versionNo: 1, isDelete: true }]
    const wrapper = put(DeletedTab)
    await flushPromises()
    expect(text('[data-test="deleted-row"]')).toContain('ada · Laptop')
    await click('[data-test="deleted-restore"]')
    expect(el<HTMLSelectElement>('[data-test="restore-version"]')!.options).toHaveLength(0)
    s.rest['GET /sync/trash'] = []
    await click('[data-test="restore-confirm"]')
    expect(requests(s, 'POST', '/sync/nodes/8/restore')[0]!.body).toEqual({})
    expect(wrapper.emitted('flash')![0]).toEqual(['c.txt geri yüklendi'])
    expect(el('[data-test="restore-dialog"]')).toBeNull()
    expect(text('[data-test="deleted-empty"]')).toBe('Silinen öğe yok.')
  })
})

describe('DevicesTab and MirrorsDialog', () => {
  async function mountDevices(devices: FakeSync['devices']) {
    s = fakeSync({ devices })
    await useSyncStore().init()
    const wrapper = put(DevicesTab)
    await flushPromises()
    return wrapper
  }

  it('offers demote and mirrors by role, and demotes with a code of at least 6 characters', async () => {
    const wrapper = await mountDevices([
      { id: 1, name: 'Masaüstü', lastSeenAt: NOW_ISO() },
      { id: 2, name: 'Laptop', lastSeenAt: '2020-01-01T00:00:00Z' },
      { id: 3, name: 'Eski', status: 'revoked' },
    ])
    const rows = all('[data-test="device-row"]')
    const has = (row: HTMLElement, sel: string) => row.querySelector(sel) !== null
    expect(rows.map((r) => [has(r, '[data-test="device-demote"]'), has(r, '[data-test="device-mirrors"]')])).toEqual([
      [false, true],
      [true, true],
      [false, false],
    ])
    expect(rows.map((r) => r.querySelector('[data-test="device-role"]')!.textContent)).toEqual(['tam', 'tam', 'sadece görüntüle'])
    expect(rows[1]!.querySelector('[data-test="device-line"]')!.textContent!.replace(/\s+/g, ' ').trim()).toMatch(/^Son görülme: \d+ gün önce · 0 klasör · aynalama: kapalı$/)

    s.rest['POST /sync/devices/2/revoke/request'] = { maskedEmail: 'a***@x.com', required: true, method: 'email' }
    await click(rows[1]!.querySelector<HTMLElement>('[data-test="device-demote"]')!)
    await click('[data-test="demote-request"]')
    expect(text('[data-test="demote-code-text"]')).toBe('a***@x.com adresine 6 haneli kod gönderildi.')
    await type('[data-test="demote-code"]', '12345')
    expect(el<HTMLButtonElement>('[data-test="demote-confirm"]')!.disabled).toBe(true)
    await type('[data-test="demote-code"]', ' 123456 ')
    s.failing['POST /sync/devices/2/revoke'] = ''
    await click('[data-test="demote-confirm"]')
    expect(text('[data-test="demote-error"]')).toBe('/sync/devices/2/revoke (HTTP 400)')
    delete s.failing['POST /sync/devices/2/revoke']
    await click('[data-test="demote-confirm"]')
    expect(requests(s, 'POST', '/sync/devices/2/revoke').at(-1)!.body).toEqual({ code: '123456' })
    expect(wrapper.emitted('flash')!.at(-1)).toEqual(['Laptop düşürüldü'])
    expect(el('[data-test="demote-dialog"]')).toBeNull()
  })

  it('demotes at once when the service needs no code, and names the authenticator for totp', async () => {
    const wrapper = await mountDevices([{ id: 1, name: 'Masaüstü' }, { id: 2, name: 'Laptop' }, { id: 4, name: 'Tablet' }])
    s.rest['POST /sync/devices/2/revoke/request'] = { required: false }
    await click(all('[data-test="device-demote"]')[0]!)
    await click('[data-test="demote-request"]')
    expect(requests(s, 'POST', '/sync/devices/2/revoke')[0]!.body).toEqual({ code: '' })
    expect(wrapper.emitted('flash')![0]).toEqual(['Laptop düşürüldü'])
    s.rest['POST /sync/devices/4/revoke/request'] = { required: true, method: 'totp' }
    await click(all('[data-test="device-demote"]')[1]!)
    await click('[data-test="demote-request"]')
    expect(text('[data-test="demote-code-text"]')).toBe(
      'İki adımlı doğrulama açık: doğrulama uygulamasındaki 6 haneli kodu (ya da bir kurtarma kodunu) gir.',
    )
  })

  it('renames with the trimmed name and keeps the dialog open with the reason on a failure', async () => {
    await mountDevices([{ id: 1, name: 'Masaüstü' }])
    await click('[data-test="device-rename"]')
    await type('[data-test="rename-input"]', '   ')
    expect(el<HTMLButtonElement>('[data-test="rename-save"]')!.disabled).toBe(true)
    await type('[data-test="rename-input"]', ' Ev ')
    s.failing['PATCH /sync/devices/1'] = 'x'
    await click('[data-test="rename-save"]')
    expect(text('[data-test="rename-error"]')).toBe('PATCH /sync/devices/1: 400')
    delete s.failing['PATCH /sync/devices/1']
    await click('[data-test="rename-save"]')
    expect(new TextDecoder().decode(s.patches.at(-1)!.body)).toBe('{"name":"Ev"}')
    expect(el('[data-test="rename-dialog"]')).toBeNull()
  })

  it('shows the first entry per source device and saves one trimmed entry per row that is on', async () => {
    s = fakeSync({
      rest: {
        'GET /sync/devices/2/mirrors': [
          { sourceDeviceId: 1, sourcePath: 'Belgeler', enabled: true },
          { sourceDeviceId: 1, sourcePath: 'Resimler', enabled: true },
          { sourceDeviceId: 3, sourcePath: '', enabled: false },
        ],
      },
    })
    const target = device('2', 'Laptop', { online: false, lastSeenAt: '2020-01-01T00:00:00Z' })
    const devices = [device('1', 'Masaüstü', { isThis: true }), target, device('3', 'Tablet'), device('4', 'Eski', { role: 'view' })]
    const wrapper = put(MirrorsDialog, { target, devices })
    await flushPromises()
    expect(text('.sync-dialog-title')).toBe('Laptop şunları aynalasın')
    expect(text('[data-test="mirrors-offline"]')).toMatch(/^Laptop şu an kapalı \(son görülme \d+ gün önce\)\./)
    const rows = all('[data-test="mirror-row"]')
    expect(rows.map((r) => r.textContent!.replace(/\s+/g, ' ').trim())).toEqual(['Masaüstübu', 'Tablet'])
    expect(el<HTMLInputElement>('[data-test="mirror-path"]')!.value).toBe('Belgeler')
    await type('[data-test="mirror-path"]', ' /Belgeler/Projeler/ ')
    await click(rows[1]!.querySelector<HTMLInputElement>('[data-test="mirror-on"]')!)
    await click('[data-test="mirrors-save"]')
    expect(requests(s, 'PUT', '/sync/devices/2/mirrors')[0]!.body).toEqual([
      { sourceDeviceId: 1, sourcePath: 'Belgeler/Projeler', enabled: true },
      { sourceDeviceId: 3, sourcePath: '', enabled: true },
    ])
    expect(wrapper.emitted('done')![0]).toEqual(['Laptop kapalı; açılınca indirmeye başlayacak'])
  })
})

describe('SettingsTab', () => {
  it('shows the defaults before the service answers, saves empty fields as no limit, and trims the rule lines', async () => {
    s = fakeSync({ rest: { 'GET /sync/ignore?deviceId=1': { defaults: ['.git/'], global: ['*.iso'], device: [] } } })
    s.failing['GET /sync/settings'] = 'yok'
    await useSyncStore().init()
    const wrapper = put(SettingsTab)
    await flushPromises()
    const values = ['keepVersions', 'keepDays', 'trashDays', 'clipboardKeepItems', 'clipboardKeepDays'].map(
      (k) => el<HTMLInputElement>(`[data-test="setting-${k}"]`)!.value,
    )
    expect(values).toEqual(['20', '', '30', '200', '30'])
    expect(text('[data-test="settings-root-path"]')).toBe('/home/ada/ZemlorSync')
    await type('[data-test="setting-keepVersions"]', '')
    await click('[data-test="settings-save"]')
    expect(requests(s, 'PUT', '/sync/settings')[0]!.body).toEqual({ keepVersions: null, keepDays: null, trashDays: 30, clipboardKeepItems: 200, clipboardKeepDays: 30 })
    expect(wrapper.emitted('flash')![0]).toEqual(['Ayarlar kaydedildi'])

    expect(el<HTMLTextAreaElement>('[data-test="ignore-global"]')!.value).toBe('*.iso')
    await type('[data-test="ignore-device"]', '\n\n   node_modules/   \n\n')
    await click('[data-test="ignore-device-save"]')
    expect(requests(s, 'PUT', '/sync/ignore?deviceId=1')[0]!.body).toEqual(['node_modules/'])
    expect(wrapper.emitted('flash')![1]).toEqual(['Bu cihazın kuralları kaydedildi'])
  })

  it('cannot save this device’s rules while the device is not in the list', async () => {
    s = fakeSync({ devices: [{ id: 2, name: 'Laptop' }] })
    await useSyncStore().init()
    put(SettingsTab)
    await flushPromises()
    expect(el<HTMLButtonElement>('[data-test="ignore-device-save"]')!.disabled).toBe(true)
    expect(requests(s, 'GET', '/sync/ignore')).toHaveLength(1)
  })
})

describe('SharesTab', () => {
  const withMe = [
    { id: 11, path: 'Belgeler', kind: 'dir', mode: 'rw', deviceId: 5, deviceName: "Ada's Mac Mini", ownerUsername: 'ada', sinceVersionNo: 2 },
    { id: 12, path: 'not.txt', kind: 'file', mode: 'ro', deviceId: 6, deviceName: '???', ownerUsername: 'ada', sinceVersionNo: 1 },
  ]

  it('sends every share made with the user, each with its current mark, when one mirror switch flips', async () => {
    s = fakeSync({
      config: { shareMirrors: [{ shareId: 12, ownerUsername: 'ada', deviceId: 6, deviceSlug: 'device-6', path: 'not.txt', kind: 'file', mode: 'ro', enabled: true }] } as never,
      rest: { 'GET /sync/shares': { byMe: [], withMe } },
    })
    const wrapper = put(SharesTab)
    await flushPromises()
    expect(all('[data-test="share-mirror"]').map((c) => (c as HTMLInputElement).checked)).toEqual([false, true])
    await click('[data-test="share-mirror"]')
    expect(s.bridge.callsOf('sync_set_share_mirrors')[0]!.args).toEqual({
      mirrors: [
        { shareId: 11, ownerUsername: 'ada', deviceId: 5, deviceSlug: 'ada-s-mac-mini', path: 'Belgeler', kind: 'dir', mode: 'rw', enabled: true },
        { shareId: 12, ownerUsername: 'ada', deviceId: 6, deviceSlug: 'device-6', path: 'not.txt', kind: 'file', mode: 'ro', enabled: true },
      ],
    })
    expect(wrapper.emitted('flash')![0]).toEqual(['Belgeler yerelde aynalanacak'])
    await click(all('[data-test="share-mirror"]')[1]!)
    expect(wrapper.emitted('flash')![1]).toEqual(['Ayna kapatıldı'])
  })

  it('keeps a removed share gone when a reload asked before the removal answers after it', async () => {
    const byMe = [{ id: 21, path: 'Proje', kind: 'dir', mode: 'ro', deviceId: 1, deviceName: 'Masaüstü', friendUsername: 'bob' }]
    s = fakeSync({ rest: { 'GET /sync/shares': () => ({ byMe: structuredClone(byMe), withMe: [] }) } })
    s.rest['DELETE /sync/shares/21'] = () => void byMe.splice(0)
    put(SharesTab)
    await flushPromises()
    // The refresh's answer is held back until the removal and its own reload are done.
    const served = vi.mocked(apiClient.get).getMockImplementation()!
    let release = () => {}
    const held = new Promise<void>((go) => (release = go))
    vi.mocked(apiClient.get).mockImplementationOnce(async (path, ...rest) => {
      const answer = await served(path, ...rest)
      await held
      return answer
    })
    await click('[data-test="shares-refresh"]')
    await click('[data-test="share-cancel"]')
    await click('.dialog-actions .btn-danger')
    expect(all('[data-test="share-by-me"]')).toHaveLength(0)
    release()
    await flushPromises()
    expect(all('[data-test="share-by-me"]')).toHaveLength(0)
  })

  it('keeps a stored folder name, and falls back to the device id for a name that folds to nothing', () => {
    expect(shareDeviceSlug({ id: 1, deviceId: 6, deviceName: '???' }, [])).toBe('device-6')
    expect(shareDeviceSlug({ id: 1, deviceId: 6, deviceName: null }, [])).toBe('device-6')
    expect(shareDeviceSlug({ id: 1, deviceId: 6, deviceName: 'Yeni Ad' }, [{ shareId: 1, deviceSlug: 'eski-ad' } as never])).toBe('eski-ad')
  })

  it('changes a share’s mode, removes a share after the question, and shares a picked node', async () => {
    s = fakeSync({ rest: { 'GET /sync/shares': { byMe: [{ id: 21, path: 'Proje', kind: 'dir', mode: 'ro', deviceId: 1, deviceName: 'Masaüstü', friendUsername: 'bob' }], withMe: [] } } })
    const { setShareFriendsProvider } = await import('./shareFriends')
    setShareFriendsProvider(async () => [{ friendId: 9, username: 'bob' }])
    const wrapper = put(SharesTab, { pickNode: node({ id: '5', path: 'Belgeler/report.pdf' }) })
    await flushPromises()
    expect(text('[data-test="share-by-me"] .sync-muted')).toBe('bob ile · Masaüstü')
    expect(el<HTMLButtonElement>('[data-test="share-create-save"]')!.disabled).toBe(true)
    const friend = el<HTMLSelectElement>('[data-test="share-friend"]')!
    friend.value = '9'
    friend.dispatchEvent(new Event('change'))
    await flushPromises()
    await click('[data-test="share-create-save"]')
    expect(requests(s, 'POST', '/sync/shares')[0]!.body).toEqual({ nodeId: 5, friendUserId: 9, mode: 'ro' })
    expect(wrapper.emitted('flash')![0]).toEqual(['Paylaşıldı'])

    const mode = el<HTMLSelectElement>('[data-test="share-mode"]')!
    mode.value = 'rw'
    mode.dispatchEvent(new Event('change'))
    await flushPromises()
    expect(new TextDecoder().decode(s.patches.at(-1)!.body)).toBe('{"mode":"rw"}')
    expect(wrapper.emitted('flash')![1]).toEqual(['Mod güncellendi'])

    await click('[data-test="share-cancel"]')
    expect(text('.dialog-message')).toBe('Bu senkron paylaşımı sona erecek. Devam?')
    await click('.dialog-actions .btn-danger')
    expect(requests(s, 'DELETE', '/sync/shares/21')).toHaveLength(1)
    expect(wrapper.emitted('flash')![2]).toEqual(['Paylaşım kaldırıldı'])
    setShareFriendsProvider()
  })
})
