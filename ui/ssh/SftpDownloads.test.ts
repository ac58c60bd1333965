// The downloads list against the fake bridge: removing a row that still downloads stops its transfer on
// the native side, by the id the download was started under; a finished row only leaves the list.
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { installFakeBridge, uninstallFakeBridge, type FakeBridge } from '../app/testing/fakeBridge'
import type { FileEntry } from './sftpApi'
import { sftpDownloadList } from './sftpDownloads'
import { useSftpStore } from './sftpStore'
import SftpDownloads from './SftpDownloads.vue'

const file = (name: string): FileEntry => ({ name, is_dir: false, size: 10, mtime: 0, permissions: 0o644 })

let fake: FakeBridge
let finish: Map<string, (error?: string) => void>

beforeEach(() => {
  setActivePinia(createPinia())
  finish = new Map()
  fake = installFakeBridge()
    .answer('sftp_connect', null)
    .answer('sftp_realpath', '/home/u')
    .answer('sftp_list', [])
    .answer('sftp_cancel', null)
    .answer('sftp_download', (c) => new Promise((done, fail) => finish.set(String(c.args!.remotePath), (e) => (e ? fail(e) : done(null)))))
    .answer('path|base_dir', '/dl')
    .answer('path|join', (c) => (c.args!.parts as string[]).join('/'))
    .answer('fs|mkdir', null)
})

afterEach(() => {
  uninstallFakeBridge()
  sftpDownloadList.splice(0)
})

describe('SftpDownloads', () => {
  it('stops a download whose row is removed, and only removes a finished one', async () => {
    const sftp = useSftpStore()
    const id = sftp.begin()
    await sftp.open(id, { host: 'h', port: 22, username: 'u', password: 'p' }, () => null, () => undefined)
    const w = mount(SftpDownloads)
    void sftp.download(id, file('büyük.iso'), () => undefined)
    void sftp.download(id, file('küçük.txt'), () => undefined)
    await flushPromises()
    finish.get('/home/u/küçük.txt')!()
    await flushPromises()

    const started = fake.callsOf('sftp_download').map((c) => c.args!.transferId)
    expect(started).toHaveLength(2)
    expect(new Set(started).size).toBe(2)
    const row = (name: string) => w.findAll('[data-test="download-row"]').find((r) => r.text().includes(name))!
    expect(row('büyük.iso').attributes('data-status')).toBe('downloading')

    await row('büyük.iso').get('[title="Kaldır"]').trigger('click')
    await flushPromises()
    expect(fake.callsOf('sftp_cancel').map((c) => c.args)).toEqual([{ transferId: started[0] }])
    expect(sftpDownloadList.map((d) => d.name)).toEqual(['küçük.txt'])
    // The stopped download's answer comes afterwards and changes nothing.
    finish.get('/home/u/büyük.iso')!('İndirme durduruldu')
    await flushPromises()
    expect(sftpDownloadList.map((d) => [d.name, d.status])).toEqual([['küçük.txt', 'done']])

    await row('küçük.txt').get('[title="Kaldır"]').trigger('click')
    await flushPromises()
    expect(fake.callsOf('sftp_cancel')).toHaveLength(1)
    expect(sftpDownloadList).toEqual([])
  })
})
