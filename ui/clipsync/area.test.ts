import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { useNotificationsStore } from '../app/notifications/notificationsStore'
import { installFakeBridge, uninstallFakeBridge } from '../app/testing/fakeBridge'
import { onWindowEvent } from '../app/util/events'
import { apiClient } from '../app/api/client'
import { clipsyncArea } from './area'
import { clipboardApi } from './clipboardApi'
import type { ClipItem } from './clipCommands'

beforeEach(() => setActivePinia(createPinia()))
afterEach(() => {
  uninstallFakeBridge()
  vi.restoreAllMocks()
})

const item = (over: Partial<ClipItem>): ClipItem => ({
  id: 7, deviceId: 3, deviceName: 'Dizüstü', kind: 'text', mime: null, fileName: null, size: 5, hash: null,
  createdAt: null, text: 'merhaba', textTruncated: false, blocks: null, ...over,
})
const hub = (name: string, ...args: unknown[]) => clipsyncArea.hubMethods![name]!(...args)
const messages = () => useNotificationsStore().items.map(({ kind, title, message, source }) => ({ kind, title, message, source }))

describe('pushed pool items', () => {
  it('raises the window event, asks the native side, and says so only when the item was taken', async () => {
    const cases: { pushed: ClipItem; taken: boolean; message?: string }[] = [
      { pushed: item({ text: 'x'.repeat(100) }), taken: true, message: `Dizüstü: ${'x'.repeat(80)} panona alındı` },
      { pushed: item({ kind: 'image', text: null, fileName: 'pano.png', deviceName: null }), taken: true, message: 'Başka cihaz: pano.png panona alındı' },
      { pushed: item({ kind: 'image', text: null, fileName: null }), taken: true, message: 'Dizüstü: image panona alındı' },
      { pushed: item({}), taken: false },
    ]
    for (const c of cases) {
      setActivePinia(createPinia())
      const bridge = installFakeBridge().answer('clip_received', c.taken)
      const seen: unknown[] = []
      const off = onWindowEvent('clip:event', (d) => seen.push(d))
      await hub('ClipboardAdded', c.pushed)
      off()
      expect(seen).toEqual([{ type: 'added', payload: c.pushed }])
      expect(bridge.callsOf('clip_received').map((x) => x.args)).toEqual([{ item: c.pushed }])
      expect(messages()).toEqual(c.message ? [{ kind: 'info', title: 'Pano', message: c.message, source: 'sync' }] : [])
    }
  })

  it('ignores a native failure and forwards removals', async () => {
    installFakeBridge().fail('clip_received', 'pano açılamadı')
    await expect(hub('ClipboardAdded', item({}))).resolves.toBeUndefined()
    expect(messages()).toEqual([])
    const seen: unknown[] = []
    const off = onWindowEvent('clip:event', (d) => seen.push(d))
    hub('ClipboardRemoved', { deviceId: 3, count: 0 })
    off()
    expect(seen).toEqual([{ type: 'removed', payload: { deviceId: 3, count: 0 } }])
  })

  it('starts the watcher at sign-in and ignores its failure', async () => {
    const bridge = installFakeBridge().fail('clip_start', 'yok')
    await expect(clipsyncArea.lifecycle!.onSignIn!('tok')).resolves.toBeUndefined()
    expect(bridge.callsOf('clip_start')).toHaveLength(1)
  })
})

describe('clipboardApi', () => {
  it('asks for pages with the keys in order and stores exactly the six settings', async () => {
    const bridge = installFakeBridge().answer('clip_set_settings', (c) => c.args)
    const settings = { autoSend: true, autoReceiveFrom: [2], maxMb: 9, sendText: true, sendImage: false, sendFile: true }
    await clipboardApi.setSettings({ ...settings, extra: 1 } as never)
    expect(bridge.callsOf('clip_set_settings')[0]!.args).toEqual(settings)
    expect(clipboardApi.downloadPath(12)).toBe('/sync/clipboard/12/download')
    const get = vi.spyOn(apiClient, 'get').mockResolvedValue({ ok: true, status: 200, data: [] } as never)
    await clipboardApi.list(3, 40)
    await clipboardApi.list(null, null, 10)
    expect(get.mock.calls.map((c) => c[0])).toEqual(['/sync/clipboard?deviceId=3&before=40&limit=50', '/sync/clipboard?limit=10'])
  })
})
