import { afterEach, describe, expect, it, vi } from 'vitest'
import { installFakeBridge, uninstallFakeBridge } from '../testing/fakeBridge'
import { invoke, invokeCommand, invokeRaw, listen, listenEvent, NO_SHELL_TEXT } from './bridge'

afterEach(() => uninstallFakeBridge())

describe('bridge inside the shell', () => {
  it('sends JSON calls with their arguments and hands back answers and error texts unchanged', async () => {
    const fake = installFakeBridge().answer('app_platform', 'linux-aarch64').fail('net_dns', 'çözülemedi')
    expect(await invoke('app_platform')).toBe('linux-aarch64')
    await expect(invoke('net_dns', { name: 'x' })).rejects.toBe('çözülemedi')
    expect(fake.calls).toEqual([
      { cmd: 'app_platform', args: {} },
      { cmd: 'net_dns', args: { name: 'x' } },
    ])
  })

  it('invokeCommand sends objects as JSON and bytes as a raw call with headers', async () => {
    const fake = installFakeBridge().answer('upload_chunk', null).answer('dbg_log', null)
    const bytes = new Uint8Array([1, 2, 3])
    await invokeCommand('dbg_log', { msg: 'hi' })
    await invokeCommand('upload_chunk' as never, bytes as never, { headers: { 'x-upload-id': 'u1' } })
    await invokeCommand('upload_chunk' as never, bytes.buffer as never)
    expect(fake.calls).toEqual([
      { cmd: 'dbg_log', args: { msg: 'hi' } },
      { cmd: 'upload_chunk', body: bytes, headers: { 'x-upload-id': 'u1' } },
      { cmd: 'upload_chunk', body: bytes.buffer, headers: {} },
    ])
  })

  it('invokeRaw passes body and headers', async () => {
    const fake = installFakeBridge().answer('fs|write', 3)
    expect(await invokeRaw('fs|write', new Uint8Array(3), { 'x-rid': '4' })).toBe(3)
    expect(fake.calls[0]).toMatchObject({ cmd: 'fs|write', headers: { 'x-rid': '4' } })
  })

  it('listen delivers event objects until unsubscribed', async () => {
    const fake = installFakeBridge()
    const handler = vi.fn()
    const off = await listenEvent('sync:status', handler)
    fake.emit('sync:status', { running: true })
    off()
    fake.emit('sync:status', { running: false })
    expect(handler).toHaveBeenCalledTimes(1)
    expect(handler).toHaveBeenCalledWith({ event: 'sync:status', payload: { running: true } })
    expect(fake.listenerCount('sync:status')).toBe(0)
  })
})

describe('bridge on the plain web', () => {
  it('rejects calls with a clear text and resolves listen to a no-op', async () => {
    await expect(invoke('app_platform')).rejects.toBe(`${NO_SHELL_TEXT}: app_platform`)
    await expect(invokeCommand('app_hostname')).rejects.toBe(`${NO_SHELL_TEXT}: app_hostname`)
    await expect(invokeRaw('fs|write', new Uint8Array(1))).rejects.toBe(`${NO_SHELL_TEXT}: fs|write`)
    const off = await listen('deep-link://new-url', () => {})
    expect(() => off()).not.toThrow()
  })
})
