// The ssh store's terminal sessions against the fake bridge: output reaches only its own pane, a session
// that failed, ended or was let go sends nothing more and leaves no job, and a pane closed while its
// session was still connecting closes that session as soon as it exists.
import { flushPromises } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { useJobsStore } from '../app/stores/jobsStore'
import { installFakeBridge, uninstallFakeBridge, type FakeBridge } from '../app/testing/fakeBridge'
import type { ConnectionSpec } from './connectionSpec'
import { terminalJobId, useSshStore, type TerminalSink } from './sshStore'

const spec: ConnectionSpec = { host: 'h.local', port: 22, username: 'ali', password: 'pw' }
const size = { cols: 80, rows: 24 }

let fake: FakeBridge

beforeEach(() => {
  setActivePinia(createPinia())
  fake = installFakeBridge()
    .answer('ssh_connect', null)
    .answer('ssh_write', null)
    .answer('ssh_resize', null)
    .answer('ssh_ack', null)
    .answer('ssh_close', null)
})
afterEach(() => uninstallFakeBridge())

/** A pane's terminal that writes what it gets at once, or holds it until `finish()` when `holding`. */
function recorder(holding = false): TerminalSink & { got: string[]; ends: number; finish: () => void } {
  const waiting: (() => void)[] = []
  const sink = {
    got: [] as string[],
    ends: 0,
    output: (bytes: Uint8Array, written: () => void) => {
      sink.got.push(new TextDecoder().decode(bytes))
      if (holding) waiting.push(written)
      else written()
    },
    closed: () => void sink.ends++,
    finish: () => waiting.splice(0).forEach((w) => w()),
  }
  return sink
}

const sessionsOf = (cmd: string) => fake.callsOf(cmd).map((c) => c.args!.sessionId)
const acks = () => fake.callsOf('ssh_ack').map((c) => [c.args!.sessionId, c.args!.bytes])
const jobIds = () => useJobsStore().jobs.filter((j) => j.status === 'running').map((j) => j.id)

describe('the ssh store', () => {
  it('gives each pane only its own output, and many sessions share one listener per event', async () => {
    const ssh = useSshStore()
    const [a, b] = [recorder(), recorder()]
    const ids = [ssh.begin(a), ssh.begin(b)]
    expect(await Promise.all(ids.map((id) => ssh.connect(id, spec, 'sunucu', size)))).toEqual([null, null])
    fake.emit('ssh://output', { session_id: ids[1], data: [0xc3, 0xa7] })
    fake.emit('ssh://output', { session_id: 'başkası', data: [65] })
    fake.emit('ssh://output', { session_id: ids[0], data: [66] })
    expect([a.got, b.got]).toEqual([['B'], ['ç']])
    expect(jobIds()).toEqual(ids.map(terminalJobId))
    for (const id of ids) ssh.release(id)
    const later = ssh.begin(recorder())
    await ssh.connect(later, spec, 'sunucu', size)
    expect([fake.listenerCount('ssh://output'), fake.listenerCount('ssh://closed')]).toEqual([1, 1])
  })

  it('acknowledges output once its terminal has written it, and output for no pane at once, a turn\'s pieces together', async () => {
    const ssh = useSshStore()
    const sink = recorder(true)
    const id = ssh.begin(sink)
    await ssh.connect(id, spec, 'sunucu', size)
    fake.emit('ssh://output', { session_id: id, data: [65, 66, 67] })
    fake.emit('ssh://output', { session_id: id, data: [68] })
    fake.emit('ssh://output', { session_id: 'başkası', data: [69, 70] })
    fake.emit('ssh://output', { session_id: 'başkası', data: [71] })
    await flushPromises()
    expect(acks()).toEqual([['başkası', 3]])
    // Pieces written in one turn are acknowledged in one call, of their sum.
    sink.finish()
    await flushPromises()
    expect(acks()).toEqual([
      ['başkası', 3],
      [id, 4],
    ])
    fake.emit('ssh://output', { session_id: id, data: [72, 73] })
    sink.finish()
    await flushPromises()
    expect(acks().at(-1)).toEqual([id, 2])
    expect(sink.got).toEqual(['ABC', 'D', 'HI'])
  })

  it('keeps a failed session in error with its text, unlisted, and sends it nothing', async () => {
    fake.fail('ssh_connect', 'Kimlik doğrulama başarısız')
    const ssh = useSshStore()
    const id = ssh.begin(recorder())
    expect(await ssh.connect(id, spec, 'sunucu', size)).toBe('Kimlik doğrulama başarısız')
    ssh.write(id, 'ls\r')
    ssh.resize(id, size)
    ssh.release(id)
    expect([ssh.status[id], jobIds(), sessionsOf('ssh_write'), sessionsOf('ssh_resize'), sessionsOf('ssh_close')]).toEqual([undefined, [], [], [], []])
  })

  it('ends a session the shell closed: its pane hears it once, its job goes, and keys are no longer sent', async () => {
    const ssh = useSshStore()
    const sink = recorder()
    const id = ssh.begin(sink)
    await ssh.connect(id, spec, 'sunucu', size)
    ssh.write(id, 'a')
    fake.emit('ssh://closed', 'başkası')
    fake.emit('ssh://closed', id)
    ssh.write(id, 'b')
    ssh.release(id)
    fake.emit('ssh://closed', id)
    expect([sink.ends, ssh.status[id], jobIds()]).toEqual([1, undefined, []])
    expect(fake.callsOf('ssh_write').map((c) => c.args!.data)).toEqual(['a'])
    expect(sessionsOf('ssh_close')).toEqual([])
  })

  it('closes the session of a job cancelled from the jobs list', async () => {
    const ssh = useSshStore()
    const id = ssh.begin(recorder())
    await ssh.connect(id, spec, 'sunucu', size)
    const job = useJobsStore().jobs.find((j) => j.id === terminalJobId(id))!
    expect(job.label).toBe('SSH: sunucu')
    await job.cancel!()
    expect(sessionsOf('ssh_close')).toEqual([id])
  })

  it.each([
    ['connects: the session is closed at once', (answer: (v: unknown) => void) => answer(null), 1],
    ['fails: nothing is left to close', (answer: (v: unknown) => void) => answer(Promise.reject('zaman aşımı')), 0],
  ])('a pane that went while its session was connecting leaves nothing behind; the session %s', async (_, settle, closes) => {
    let answer: (v: unknown) => void = () => {}
    fake.answer('ssh_connect', () => new Promise((resolve) => (answer = resolve)))
    const ssh = useSshStore()
    const sink = recorder()
    const id = ssh.begin(sink)
    const connecting = ssh.connect(id, spec, 'sunucu', size)
    await flushPromises()
    expect(ssh.status[id]).toBe('connecting')
    ssh.release(id)
    expect(sessionsOf('ssh_close')).toEqual([])
    settle(answer)
    await connecting
    await flushPromises()
    fake.emit('ssh://output', { session_id: id, data: [65] })
    expect([sessionsOf('ssh_close').length, ssh.status[id], jobIds(), sink.got]).toEqual([closes, undefined, [], []])
  })
})
