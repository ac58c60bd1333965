// The sftp store against the fake bridge: panels open at once keep their own folders, and a session let go
// while a call of it was under way neither comes back nor tells its panel anything when the answer arrives.
import { flushPromises } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { installFakeBridge, uninstallFakeBridge, type FakeBridge, type RecordedCall } from '../app/testing/fakeBridge'
import type { ConnectionSpec } from './connectionSpec'
import type { FileEntry } from './sftpApi'
import { useSftpStore } from './sftpStore'

const spec: ConnectionSpec = { host: 'h', port: 22, username: 'u', password: 'p' }
const entry = (name: string): FileEntry => ({ name, is_dir: false, size: 1, mtime: 0, permissions: 0o644 })

let fake: FakeBridge
let held: Map<string, () => void>

beforeEach(() => {
  setActivePinia(createPinia())
  held = new Map()
  // A listing of "/yavaş" waits until the test lets it answer; every other folder answers at once.
  fake = installFakeBridge()
    .answer('sftp_connect', null)
    .answer('sftp_realpath', '/home/u')
    .answer('sftp_close', null)
    .answer('sftp_list', (c: RecordedCall) =>
      c.args!.path === '/yavaş'
        ? new Promise((done) => held.set(String(c.args!.sessionId), () => done([entry('geç')])))
        : [entry(`${String(c.args!.path)} içi`)],
    )
})
afterEach(() => uninstallFakeBridge())

describe('the sftp store', () => {
  it('keeps each panel its own folder, and leaves a released panel gone when its listing answers late', async () => {
    const sftp = useSftpStore()
    const said: string[] = []
    const say = (t: string) => void said.push(t)
    const [a, b] = [sftp.begin(), sftp.begin()]
    await Promise.all([sftp.open(a, spec, () => '/a', say), sftp.open(b, spec, () => null, say)])
    expect([sftp.sessions[a]!.path.text, sftp.sessions[b]!.path.text]).toEqual(['/a', '/home/u'])
    expect(sftp.sessions[b]!.entries.map((e) => e.name)).toEqual(['/home/u içi'])

    void sftp.list(a, { text: '/yavaş' }, say)
    await flushPromises()
    sftp.release(a)
    held.get(a)!()
    await flushPromises()
    expect(Object.keys(sftp.sessions)).toEqual([b])
    expect(sftp.sessions[b]!.entries.map((e) => e.name)).toEqual(['/home/u içi'])
    expect(said).toEqual([])
    expect(fake.callsOf('sftp_close').map((c) => c.args!.sessionId)).toEqual([a])
  })

  it('closes a session let go while it was connecting as soon as it connects, and lists nothing for it', async () => {
    let connected!: () => void
    fake.answer('sftp_connect', () => new Promise((done) => (connected = () => done(null))))
    const sftp = useSftpStore()
    const id = sftp.begin()
    const opening = sftp.open(id, spec, () => null, () => undefined)
    sftp.release(id)
    connected()
    await opening
    expect(fake.callsOf('sftp_close').map((c) => c.args!.sessionId)).toEqual([id, id])
    expect(fake.callsOf('sftp_realpath')).toHaveLength(0)
    expect(fake.callsOf('sftp_list')).toHaveLength(0)
    expect(sftp.sessions[id]).toBeUndefined()
  })
})
