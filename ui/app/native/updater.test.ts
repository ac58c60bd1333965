import { afterEach, describe, expect, it } from 'vitest'
import { installFakeBridge, uninstallFakeBridge } from '../testing/fakeBridge'
import { check, type DownloadEvent } from './updater'

afterEach(() => uninstallFakeBridge())

describe('updater', () => {
  it('on the plain web there is never an update', async () => {
    expect(await check()).toBeNull()
  })

  it('hands on the progress events of its own download only, then stops listening', async () => {
    const fake = installFakeBridge()
    fake.answer('updater|check', { rid: 3, version: '0.2.0', currentVersion: '0.1.2', date: '2026-03-01', body: 'notlar' })
    fake.answer('updater|download_and_install', () => {
      fake.emit('updater://progress', { rid: 3, event: 'Started', contentLength: 100 })
      fake.emit('updater://progress', { rid: 8, event: 'Progress', chunkLength: 999 })
      fake.emit('updater://progress', { rid: 3, event: 'Progress', chunkLength: 60 })
      fake.emit('updater://progress', { rid: 3, event: 'Finished' })
      return null
    })
    const update = await check({ timeoutMs: 5000 })
    expect(fake.callsOf('updater|check')[0]!.args).toEqual({ timeoutMs: 5000 })
    expect(update).toMatchObject({ version: '0.2.0', currentVersion: '0.1.2', body: 'notlar' })
    const events: DownloadEvent[] = []
    await update!.downloadAndInstall((e) => events.push(e))
    expect(events).toEqual([
      { event: 'Started', data: { contentLength: 100 } },
      { event: 'Progress', data: { chunkLength: 60 } },
      { event: 'Finished', data: {} },
    ])
    expect(fake.listenerCount('updater://progress')).toBe(0)
  })

  it('a refused package rejects with the shell text and still stops listening', async () => {
    const fake = installFakeBridge()
    fake.answer('updater|check', { rid: 1, version: '0.2.0', currentVersion: '0.1.2', date: '', body: '' })
    fake.fail('updater|download_and_install', 'signature verification failed')
    const update = await check()
    await expect(update!.downloadAndInstall(() => {})).rejects.toBe('signature verification failed')
    expect(fake.listenerCount('updater://progress')).toBe(0)
  })

  it('no newer version gives null', async () => {
    installFakeBridge().answer('updater|check', null)
    expect(await check()).toBeNull()
  })
})
