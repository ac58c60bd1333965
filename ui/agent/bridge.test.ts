import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { apiClient, type ApiResult } from '../app/api/client'
import { platform, resetPlatformForTests } from '../app/platform'
import { FINISHED_JOB_MS, useJobsStore } from '../app/stores/jobsStore'
import { installFakeBridge, uninstallFakeBridge, type FakeBridge } from '../app/testing/fakeBridge'
import { emitWindowEvent, onWindowEvent } from '../app/util/events'
import { commandText, connectionEntry, offlineAge, orderDevices } from './accessPanel'
import AgentAccessPanel from './AgentAccessPanel.vue'
import {
  deviceAgentApi,
  followDeviceIdentity,
  installAgentJobHandlers,
  onDeviceAgentJob,
  readAgentIdentity,
  registerAgentDevice,
  resetAgentBridgeForTests,
  type AgentDevice,
} from './bridge'

let fake: FakeBridge

beforeEach(() => {
  setActivePinia(createPinia())
  fake = installFakeBridge()
  platform.value = 'desktop'
  resetAgentBridgeForTests()
})
afterEach(() => {
  uninstallFakeBridge()
  resetPlatformForTests()
  vi.useRealTimers()
  vi.restoreAllMocks()
  document.body.innerHTML = ''
})

describe('the agent bridge', () => {
  it('registers this device with the hub, quietly when the service no longer knows it', async () => {
    fake.answer('agent_identity', { deviceId: 4, deviceKey: 'k' })
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const invoked: unknown[][] = []
    const hub = { invoke: async (...args: unknown[]) => void invoked.push(args) }
    await registerAgentDevice(hub)
    expect(invoked).toEqual([['RegisterAgentDevice', 4, 'k']])

    await registerAgentDevice({ invoke: () => Promise.reject(new Error('HubException: device_revoked_or_unknown')) })
    expect(warn).not.toHaveBeenCalled()
    await registerAgentDevice({ invoke: () => Promise.reject(new Error('kapalı')) })
    expect(warn).toHaveBeenCalledWith('RegisterAgentDevice', 'kapalı')

    // Outside the desktop app nothing is read or registered.
    platform.value = 'android'
    expect(await readAgentIdentity()).toBeNull()
    fake.fail('agent_identity', 'x')
    platform.value = 'desktop'
    expect(await readAgentIdentity()).toBeNull()
  })

  it('registers again with the connected hub when this device was set up after the hub connected', async () => {
    // Signed in first, device set up later (the sync page's dialog): the hub heard of no device at its start.
    fake.answer('agent_identity', { deviceId: 9, deviceKey: 'yeni' })
    const invoked: unknown[][] = []
    let hub: { invoke: (...a: unknown[]) => Promise<void> } | null = null
    const stop = followDeviceIdentity(() => hub)
    emitWindowEvent('device:identity-changed')
    await flushPromises()
    expect(invoked).toEqual([])
    hub = { invoke: async (...args: unknown[]) => void invoked.push(args) }
    emitWindowEvent('device:identity-changed')
    await vi.waitFor(() => expect(invoked).toEqual([['RegisterAgentDevice', 9, 'yeni']]))
    stop()
    emitWindowEvent('device:identity-changed')
    await flushPromises()
    expect(invoked).toHaveLength(1)
  })

  it('hands pushed jobs over unchanged, and only in the desktop app', async () => {
    fake.answer('agent_run_job', null)
    const job = { jobId: 'j1', kind: 'db_query', args: { query: 'select 1' }, extra: [1] }
    await onDeviceAgentJob(job)
    expect(fake.callsOf('agent_run_job').map((c) => c.args)).toEqual([{ job }])
    platform.value = 'web'
    await onDeviceAgentJob(job)
    expect(fake.callsOf('agent_run_job')).toHaveLength(1)
  })

  it('turns the native events of a job into one running-jobs entry that ends and goes', async () => {
    vi.useFakeTimers()
    const changed: unknown[] = []
    const off = onWindowEvent('agent:jobs-changed', (d) => changed.push(d))
    installAgentJobHandlers()
    installAgentJobHandlers()
    await vi.advanceTimersByTimeAsync(0)
    expect(fake.listenerCount('agent:job')).toBe(1)
    const event = { jobId: 'j9', kind: 'ssh_exec', connectionName: 'Ev', label: "Asistan: Ev'da komut çalıştırıyor", error: null }
    fake.emit('agent:job', { ...event, status: 'running' })
    const jobs = useJobsStore()
    expect(jobs.running.map((j) => [j.id, j.label, j.path, j.icon])).toEqual([
      ['agent-j9', "Asistan: Ev'da komut çalıştırıyor", '/profile?tab=agent', 'pi pi-sparkles'],
    ])
    fake.emit('agent:job', { ...event, status: 'error', error: 'Zaman aşımı (5 sn)' })
    expect(jobs.jobs[0]).toMatchObject({ status: 'error', note: 'Zaman aşımı (5 sn)' })
    vi.advanceTimersByTime(FINISHED_JOB_MS)
    expect(jobs.jobs).toHaveLength(0)
    expect(changed).toHaveLength(2)
    off()
  })
})

describe('the access panel texts', () => {
  it('names the command or query of a history row', () => {
    const cases: [Record<string, unknown> | null, string][] = [
      [{ command: 'ls', query: 'q' }, 'ls'],
      [{ query: 'select 1' }, 'select 1'],
      [{ path: '/a', newPath: '/b' }, '/a → /b'],
      [{ path: '/a' }, '/a'],
      [{ key: 'k', pattern: 'p' }, 'k'],
      [{ table: 't' }, 't'],
      [{ other: 1 }, ''],
      [null, ''],
    ]
    for (const [args, text] of cases) expect(commandText({ kind: 'x', status: 'done', args })).toBe(text)
  })

  it('orders devices, ages offline ones and names connections', () => {
    const now = Date.parse('2026-03-01T12:00:00Z')
    expect(offlineAge('2026-03-01T11:59:30Z', now)).toBe('şimdi')
    expect(offlineAge('2026-03-01T11:30:00Z', now)).toBe('30 dk önce')
    expect(offlineAge('2026-03-01T09:00:00Z', now)).toBe('3 sa önce')
    expect(offlineAge(null, now)).toBe('—')
    const d = (deviceId: number, name: string) => ({ deviceId, name, platform: 'linux', online: false, enabled: false, allowAll: false })
    expect(orderDevices([d(1, 'Zeynep'), d(2, 'Çalışma'), d(3, 'Ev'), d(4, 'Cam')], 3).map((x) => x.name)).toEqual(['Ev', 'Cam', 'Çalışma', 'Zeynep'])
    expect(connectionEntry({ id: 5, name: '', connectionData: '{"host":"db.local"}' }, 'database').name).toBe('db.local')
    expect(connectionEntry({ id: 6, connectionData: {} }, 'redis').name).toBe('#6')
  })
})

describe('AgentAccessPanel', () => {
  const here: AgentDevice = { deviceId: 1, name: 'Bu PC', platform: 'linux', online: true, enabled: false, allowAll: false, connectionIds: [] }
  const there: AgentDevice = { deviceId: 2, name: 'Ofis', platform: 'windows', online: false, lastSeenAt: null, enabled: true, allowAll: false, connectionIds: [10] }
  let devices: AgentDevice[]
  let history: ApiResult<unknown>

  beforeEach(() => {
    devices = [structuredClone(there), structuredClone(here)]
    history = { ok: true, status: 200, data: { items: [{ jobId: 'a', kind: 'sftp_rename', connectionName: null, args: { path: '/x', newPath: '/y' }, status: 'timeout', createdAt: null }] } }
    fake.answer('agent_identity', { deviceId: 1, deviceKey: 'k' })
    vi.spyOn(deviceAgentApi, 'devices').mockImplementation(async () => ({ ok: true, status: 200, data: structuredClone(devices) }))
    vi.spyOn(deviceAgentApi, 'jobs').mockImplementation(async () => history as never)
    vi.spyOn(apiClient, 'get').mockImplementation(async (path: string) =>
      path.endsWith('/ssh') ? ({ ok: true, status: 200, data: [{ id: 10, name: 'Web', connectionData: {} }, { id: 11, name: '', connectionData: { host: 'h2' } }] } as never) : ({ ok: true, status: 200, data: [] } as never),
    )
  })

  async function panel() {
    const flashes: string[] = []
    const wrapper = mount(AgentAccessPanel, { attachTo: document.body, props: { onFlash: (t: string) => flashes.push(t) } })
    await flushPromises()
    return { wrapper, flashes }
  }

  it('lists this device first and shows the history of it', async () => {
    const { wrapper } = await panel()
    const sections = wrapper.findAll('.aa-device')
    expect(sections.map((s) => s.attributes('data-device'))).toEqual(['1', '2'])
    expect(sections[0]!.text()).toContain('bu cihaz')
    expect(sections[1]!.text()).toContain('çevrimdışı · —')
    const row = wrapper.find('.aa-table tbody tr')
    expect(row.findAll('td').map((td) => td.text())).toEqual(['SFTP ad değiştir', '—', '/x → /y', 'zaman aşımı', '—'])
    expect(wrapper.find('.aa-select').text()).toContain('Bu PC (bu cihaz)')
    wrapper.unmount()
  })

  it('saves this device natively and refuses to widen another one', async () => {
    fake.answer('agent_device_put', { ok: true })
    const { wrapper, flashes } = await panel()
    const mine = wrapper.find('[data-device="1"]')
    await mine.find('.aa-enabled').setValue(true)
    await flushPromises()
    expect(fake.callsOf('agent_device_put').map((c) => c.args)).toEqual([
      { deviceId: 1, body: { enabled: true, allowAllConnections: false, connectionIds: [] } },
    ])
    expect(flashes).toEqual(['Asistan erişimi kaydedildi'])

    // Another device: ticking a new connection or choosing all is refused; the controls return.
    const remote = vi.spyOn(deviceAgentApi, 'saveRemote')
    const other = () => wrapper.find('[data-device="2"]')
    await other().find('[data-connection="11"]').setValue(true)
    await flushPromises()
    expect(flashes.at(-1)).toBe('Açmak ya da izni genişletmek için bu ayarı o cihazdan açın')
    expect((other().find('[data-connection="11"]').element as HTMLInputElement).checked).toBe(false)
    await other().find('.aa-all').setValue(true)
    await flushPromises()
    expect(flashes.at(-1)).toBe('Açmak ya da izni genişletmek için bu ayarı o cihazdan açın')
    expect(remote).not.toHaveBeenCalled()

    // Narrowing is saved; a 403 asks to do it on that device.
    remote.mockResolvedValueOnce({ ok: false, status: 403, error: 'Forbidden' })
    await other().find('[data-connection="10"]').setValue(false)
    await flushPromises()
    expect(remote).toHaveBeenCalledWith(2, { enabled: true, allowAllConnections: false, connectionIds: [] })
    expect(flashes.at(-1)).toBe('Bu ayarı o cihazdan açın')
    remote.mockResolvedValueOnce({ ok: true, status: 200, data: {} })
    await other().find('.aa-enabled').setValue(false)
    await flushPromises()
    expect(flashes.at(-1)).toBe('Asistan erişimi kapatıldı')
    wrapper.unmount()
  })

  it('shows the error of a failed device load and an empty history', async () => {
    vi.mocked(deviceAgentApi.devices).mockResolvedValue({ ok: false, status: 500, error: '' })
    history = { ok: false, status: 500, error: 'x' }
    const { wrapper } = await panel()
    expect(wrapper.find('.aa-error').text()).toBe('Cihazlar alınamadı')
    expect(wrapper.text()).toContain('Henüz iş yok.')
    wrapper.unmount()
  })

  it('shows the history of the device chosen last when the earlier device answers after it', async () => {
    const asks: { deviceId: number; answer: (value: never) => void }[] = []
    vi.mocked(deviceAgentApi.jobs).mockImplementation((deviceId) => new Promise((answer) => asks.push({ deviceId, answer })))
    const { wrapper } = await panel()
    await wrapper.find('.aa-select').setValue('2')
    expect(asks.map((a) => a.deviceId)).toEqual([1, 2])
    const job = (kind: string) => ({ ok: true, status: 200, data: [{ jobId: kind, kind, connectionName: null, args: {}, status: 'done', createdAt: null }] }) as never
    asks[1]!.answer(job('db_query'))
    await flushPromises()
    asks[0]!.answer(job('ssh_exec'))
    await flushPromises()
    expect(wrapper.findAll('.aa-table tbody tr').map((r) => r.find('td').text())).toEqual(['DB sorgu'])
    wrapper.unmount()
  })
})
