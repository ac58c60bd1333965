import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { resetConfigForTests } from '../app/api/config'
import { useAuthStore } from '../app/auth/authStore'
import { uninstallFakeBridge } from '../app/testing/fakeBridge'
import { onWindowEvent } from '../app/util/events'
import AddRootDialog from './AddRootDialog.vue'
import DeviceSetupDialog from './DeviceSetupDialog.vue'
import { fakeSync, type FakeSync } from './fakeSync'
import type { DeviceView } from './syncRecords'

let s: FakeSync
const mounted: VueWrapper[] = []

const device = (id: string, name: string, isThis = false): DeviceView => ({
  id,
  name,
  slug: null,
  platform: 'linux',
  isThis,
  online: true,
  lastSeenAt: null,
  role: 'new',
  rootCount: 0,
  mirror: 'off',
  mirrorPath: null,
  status: 'active',
})

function mountSetup(reason: 'sync' | 'clipboard' = 'sync', devices = [device('1', 'Bu', true), device('4', 'Eski PC')]) {
  const wrapper = mount(DeviceSetupDialog, { props: { devices, reason }, attachTo: document.body })
  mounted.push(wrapper)
  return wrapper
}

const el = <T extends HTMLElement = HTMLElement>(sel: string) => document.querySelector(sel) as T | null
const text = (sel: string) => el(sel)?.textContent?.replace(/\s+/g, ' ').trim() ?? ''
async function type(sel: string, value: string) {
  const input = el<HTMLInputElement | HTMLTextAreaElement>(sel)!
  input.value = value
  input.dispatchEvent(new Event('input'))
  await flushPromises()
}
async function choose(sel: string, value: string) {
  const select = el<HTMLSelectElement>(sel)!
  select.value = value
  select.dispatchEvent(new Event('change'))
  await flushPromises()
}
const click = async (sel: string) => {
  el(sel)!.click()
  await flushPromises()
}

beforeEach(() => {
  setActivePinia(createPinia())
  resetConfigForTests()
  useAuthStore().token = 'tok'
})
afterEach(() => {
  for (const w of mounted.splice(0)) w.unmount()
  uninstallFakeBridge()
  vi.restoreAllMocks()
  vi.unstubAllGlobals()
  document.body.innerHTML = ''
})

describe('DeviceSetupDialog', () => {
  it('goes straight to the naming screen outside the shell', async () => {
    const wrapper = mountSetup('clipboard')
    await flushPromises()
    expect(text('.sync-dialog-title')).toBe('Bu cihaza bir ad ver')
    expect(text('[data-test="setup-text"]')).toBe(
      'Pano havuzu hangi cihazdan kopyalandığını bu adla gösterir. Klasör senkronu istersen sonra "Klasör ekle" ile başlar; istemezsen hiç dokunmazsın.',
    )
    expect(el<HTMLInputElement>('[data-test="setup-name"]')!.value).toBe('Linux PC')
    expect(wrapper.emitted('done')).toBeUndefined()
  })

  it('keeps a one-letter name from saving, with the reason on Enter', async () => {
    s = fakeSync({ config: { deviceId: null } as never })
    s.bridge.answer('sync_resume', { found: false, device: null })
    mountSetup()
    await flushPromises()
    await type('[data-test="setup-name"]', ' a  ')
    expect(el<HTMLButtonElement>('[data-test="setup-save"]')!.disabled).toBe(true)
    el('[data-test="setup-name"]')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }))
    await flushPromises()
    expect(text('[data-test="setup-error"]')).toBe('Cihaz adı en az 2 karakter')
    expect(s.bridge.callsOf('sync_register')).toEqual([])
  })

  it('offers the known machine, and a new registration without a replaced device when declined', async () => {
    s = fakeSync({ config: { deviceId: null } as never })
    s.bridge.answer('sync_resume', { found: true, device: { id: 9, name: 'Ofis' } })
    s.bridge.answer('sync_register', {})
    let told = 0
    const stop = onWindowEvent('device:identity-changed', () => told++)
    const wrapper = mountSetup()
    expect(text('[data-test="setup-looking"]')).toBe('Bu makine daha önce kayıtlı mı bakılıyor…')
    await flushPromises()
    expect(text('[data-test="setup-known"]')).toBe(
      'Bu bilgisayar daha önce Ofis olarak kayıtlıydı. Kaydı, klasör eşlemelerini ve tarihçesini devralarak devam edilsin mi?',
    )
    expect(text('[data-test="setup-takeover"]')).toBe('Ofis olarak devam et')
    await click('[data-test="setup-new"]')
    await type('[data-test="setup-name"]', 'Yeni PC')
    await click('[data-test="setup-save"]')
    expect((s.bridge.callsOf('sync_register')[0]!.args as { replaceDeviceId: unknown }).replaceDeviceId).toBeNull()
    expect(wrapper.emitted('done')).toHaveLength(1)
    // The frame hears of the new registration (the agent tells the hub of it).
    expect(told).toBe(1)
    stop()
  })

  it('takes a known machine over with its id, and shows a failure in the dialog', async () => {
    s = fakeSync({ config: { deviceId: null } as never })
    s.bridge.answer('sync_resume', { found: true, device: { id: 9, name: 'Ofis' } })
    s.bridge.fail('sync_rekey', 'Cihaz bulunamadı')
    let told = 0
    const stop = onWindowEvent('device:identity-changed', () => told++)
    const wrapper = mountSetup()
    await flushPromises()
    await click('[data-test="setup-takeover"]')
    expect(text('[data-test="setup-error"]')).toBe('Cihaz bulunamadı')
    expect(told).toBe(0)
    expect(wrapper.emitted('done')).toBeUndefined()
    s.bridge.answer('sync_rekey', {})
    await click('[data-test="setup-takeover"]')
    expect(s.bridge.callsOf('sync_rekey')[1]!.args).toEqual({ token: 'tok', api: 'http://127.0.0.1:9', deviceId: 9 })
    expect(s.bridge.callsOf('sync_start')).toHaveLength(1)
    expect(wrapper.emitted('done')).toHaveLength(1)
    expect(told).toBe(1)
    stop()
  })

  it('shows a refused registration in the dialog, keeps the name, and neither tells the frame nor starts the engine', async () => {
    s = fakeSync({ config: { deviceId: null } as never })
    s.bridge.answer('sync_resume', { found: false, device: null }).fail('sync_register', 'Cihaz sınırına ulaşıldı')
    let told = 0
    const stop = onWindowEvent('device:identity-changed', () => told++)
    const wrapper = mountSetup()
    await flushPromises()
    await type('[data-test="setup-name"]', 'Ev PC')
    await click('[data-test="setup-save"]')
    expect(text('[data-test="setup-error"]')).toBe('Cihaz sınırına ulaşıldı')
    expect(el<HTMLInputElement>('[data-test="setup-name"]')!.value).toBe('Ev PC')
    expect(el<HTMLButtonElement>('[data-test="setup-save"]')!.disabled).toBe(false)
    expect([told, s.bridge.callsOf('sync_start').length, wrapper.emitted('done')]).toEqual([0, 0, undefined])
    stop()
  })

  it('replaces the chosen old device only while the advanced section is open', async () => {
    s = fakeSync({ config: { deviceId: null } as never })
    s.bridge.answer('sync_resume', () => Promise.reject('ağ yok')).answer('sync_register', {})
    mountSetup()
    await flushPromises()
    await click('[data-test="setup-advanced"]')
    expect([...el<HTMLSelectElement>('[data-test="setup-replace"]')!.options].map((o) => o.text)).toEqual(['Yok', 'Eski PC'])
    await choose('[data-test="setup-replace"]', '4')
    await click('[data-test="setup-save"]')
    await click('[data-test="setup-advanced"]')
    await click('[data-test="setup-save"]')
    expect(s.bridge.callsOf('sync_register').map((c) => (c.args as { replaceDeviceId: unknown }).replaceDeviceId)).toEqual([4, null])
  })
})

describe('AddRootDialog', () => {
  it('names the folder after its last segment and splits the exclusions at lines and commas', async () => {
    s = fakeSync()
    s.bridge.answer('dialog|open', '/home/ada/Projeler/')
    const wrapper = mount(AddRootDialog, { attachTo: document.body })
    mounted.push(wrapper)
    expect(text('[data-test="addroot-path"]')).toBe('Klasör seçilmedi')
    expect(el<HTMLButtonElement>('[data-test="addroot-add"]')!.disabled).toBe(true)
    await click('[data-test="addroot-choose"]')
    expect(s.bridge.callsOf('dialog|open')[0]!.args).toEqual({ directory: true, multiple: false, title: 'Senkronlanacak klasörü seç' })
    expect(el<HTMLInputElement>('[data-test="addroot-name"]')!.value).toBe('Projeler')
    await type('[data-test="addroot-excludes"]', 'a, b\nc\n\n ,')
    await choose('[data-test="addroot-access"]', 'ro')
    await click('[data-test="addroot-add"]')
    expect(wrapper.emitted('done')![0]).toEqual([{ localPath: '/home/ada/Projeler/', name: 'Projeler', access: 'ro', excludes: ['a', 'b', 'c'] }])
  })

  it('asks for the path with a prompt on the plain web and falls back to the path as the name', async () => {
    const prompt = vi.fn(() => 'C:\\Belgeler')
    vi.stubGlobal('prompt', prompt)
    const wrapper = mount(AddRootDialog, { attachTo: document.body })
    mounted.push(wrapper)
    await click('[data-test="addroot-choose"]')
    expect(prompt).toHaveBeenCalledWith('Klasör yolu (web önizleme):')
    await type('[data-test="addroot-name"]', '   ')
    await click('[data-test="addroot-add"]')
    expect(wrapper.emitted('done')![0]).toEqual([{ localPath: 'C:\\Belgeler', name: 'C:\\Belgeler', access: 'rw', excludes: [] }])
    await click('[data-test="addroot-dialog"]')
    expect(wrapper.emitted('cancel')).toHaveLength(1)
  })
})
