import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { installFakeBridge, uninstallFakeBridge, type FakeBridge } from '../app/testing/fakeBridge'
import { useAuthStore } from '../app/auth/authStore'
import { useJobsStore } from '../app/stores/jobsStore'
import type { ApiResult } from '../app/api/client'
import { sshProfileApi } from '../app/connections'
import { CONN_DRAG_TYPE } from './connectionSpec'
import { listPaneIds } from './paneTree'
import { useSshWorkspace } from './useSshWorkspace'
import SshLayout from './SshLayout.vue'
import SshView from './SshView.vue'

// xterm.js needs a real canvas; the pane is tested against a terminal that records what it is given.
interface FakeTerm {
  written: (string | Uint8Array)[]
  /** The write callbacks not called yet: the terminal has not finished those writes. */
  pending: (() => void)[]
  data?: (d: string) => void
  osc?: (d: string) => boolean
  options: Record<string, unknown>
}
const terms: FakeTerm[] = []
vi.mock('./terminal', async (importOriginal) => {
  const real = await importOriginal<typeof import('./terminal')>()
  return {
    ...real,
    createTerminal: () => {
      const t: FakeTerm = { written: [], pending: [], options: {} }
      terms.push(t)
      const term = {
        cols: 100,
        rows: 30,
        options: t.options,
        open: () => {},
        write: (d: string | Uint8Array, done?: () => void) => {
          t.written.push(d)
          if (done) t.pending.push(done)
        },
        onData: (cb: (d: string) => void) => (t.data = cb),
        onResize: () => {},
        parser: { registerOscHandler: (_: number, cb: (d: string) => boolean) => (t.osc = cb) },
        focus: () => {},
        dispose: () => {},
        attachCustomKeyEventHandler: () => {},
        textarea: undefined,
      }
      return { term, fit: () => {} }
    },
  }
})

const ok = (data: unknown): ApiResult<unknown> => ({ ok: true, status: 200, data }) as ApiResult<unknown>
const profile = { id: 1, name: 'sunucu', connectionData: JSON.stringify({ host: 'h.local', port: 2222, username: 'ali', password: 'pw' }) }

let fake: FakeBridge

beforeEach(() => {
  terms.length = 0
  setActivePinia(createPinia())
  useAuthStore().$patch({ token: 't' })
  vi.spyOn(sshProfileApi, 'list').mockResolvedValue(ok([profile]))
  fake = installFakeBridge()
    .answer('ssh_connect', null)
    .answer('ssh_write', null)
    .answer('ssh_resize', null)
    .answer('ssh_ack', null)
    .answer('ssh_close', null)
    .answer('sftp_connect', null)
    .answer('sftp_realpath', '/home/ali')
    .answer('sftp_list', [])
    .answer('sftp_close', null)
})

afterEach(() => {
  uninstallFakeBridge()
  document.body.innerHTML = ''
  vi.restoreAllMocks()
})

// The terminal parses everything it was given, and what it was given meanwhile.
function finishWrites(t: FakeTerm) {
  while (t.pending.length) t.pending.splice(0).forEach((done) => done())
}

const text = (t: FakeTerm) => t.written.map((w) => (typeof w === 'string' ? w : new TextDecoder().decode(w))).join('')

async function mounted(): Promise<VueWrapper> {
  const w = mount(SshView, { attachTo: document.body })
  await flushPromises()
  return w
}

function dropOn(el: Element, data: Record<string, string>) {
  const event = new Event('drop', { bubbles: true, cancelable: true }) as DragEvent
  Object.defineProperty(event, 'dataTransfer', { value: { getData: (type: string) => data[type] ?? '' } })
  el.dispatchEvent(event)
}

describe('SshView', () => {
  it('connects a saved profile in the empty pane, writes its output and reports its end', async () => {
    const w = await mounted()
    await w.get('[data-test="profile"]').trigger('click')
    await flushPromises()
    const [call] = fake.callsOf('ssh_connect')
    const id = call!.args!.sessionId as string
    expect(call!.args).toEqual({ sessionId: id, host: 'h.local', port: 2222, username: 'ali', password: 'pw', privateKey: null, cols: 100, rows: 30 })
    const term = terms[0]!
    expect(text(term)).toContain('\x1b[1;32m✓ sunucu\x1b[0m')
    expect(useJobsStore().jobs.map((j) => [j.id, j.label, j.path])).toEqual([[`ssh-${id}`, 'SSH: sunucu', '/server/ssh']])

    fake.emit('ssh://output', { session_id: 'other', data: [65] })
    fake.emit('ssh://output', { session_id: id, data: [0xc3, 0xa7, 10] })
    // Acknowledged once the terminal has written it, so the native side sends more.
    await flushPromises()
    expect(fake.callsOf('ssh_ack').map((c) => c.args)).toEqual([{ sessionId: 'other', bytes: 1 }])
    finishWrites(term)
    await flushPromises()
    expect(text(term)).toContain('ç\n')
    expect(text(term)).not.toContain('A')
    expect(fake.callsOf('ssh_ack').map((c) => c.args)).toEqual([
      { sessionId: 'other', bytes: 1 },
      { sessionId: id, bytes: 3 },
    ])

    term.data!('ls\r')
    await flushPromises()
    expect(fake.callsOf('ssh_write').map((c) => c.args)).toEqual([{ sessionId: id, data: 'ls\r' }])

    fake.emit('ssh://closed', id)
    await flushPromises()
    expect(text(term)).toContain('\r\n\x1b[1;33m— Bağlantı kapandı —\x1b[0m')
    expect(w.get('[data-test="ssh-pane"]').attributes('data-status')).toBe('closed')
  })

  it('prints a failed connection in red and keeps the pane in error', async () => {
    fake.fail('ssh_connect', 'Kimlik doğrulama başarısız')
    const w = await mounted()
    await w.get('[data-test="profile"]').trigger('click')
    await flushPromises()
    expect(text(terms[0]!)).toContain('\x1b[1;31m✗ Kimlik doğrulama başarısız\x1b[0m')
    expect(w.get('[data-test="ssh-pane"]').attributes('data-status')).toBe('error')
    expect(useJobsStore().jobs).toEqual([])
  })

  it('opens a second connection beside the connected pane and closes sessions with their panes', async () => {
    const w = await mounted()
    await w.get('[data-test="profile"]').trigger('click')
    await flushPromises()
    await w.get('[data-test="profile"]').trigger('click')
    await flushPromises()
    expect(w.findAll('[data-test="ssh-pane"]')).toHaveLength(2)
    expect(fake.callsOf('ssh_connect')).toHaveLength(2)
    const slots = w.findAll('[data-test="pane-slot"]').map((s) => s.attributes('style'))
    expect(slots[0]).toContain('width: 50%')
    expect(slots[1]).toContain('left: 50%')

    const second = fake.callsOf('ssh_connect')[1]!.args!.sessionId
    await w.findAll('[data-test="pane-close"]')[1]!.trigger('click')
    await flushPromises()
    expect(fake.callsOf('ssh_close').map((c) => c.args!.sessionId)).toEqual([second])
    await w.get('[data-test="pane-close"]').trigger('click')
    await flushPromises()
    expect(w.findAll('[data-test="ssh-pane"]')).toHaveLength(1)
    expect(w.get('[data-test="pane-title"]').text()).toBe('Boş panel')
    expect(w.text()).toContain('Boş panel — soldan bağlantı sürükle')
  })

  it('resolves a dropped connection token, ignores unknown ones and never puts secrets in drag data', async () => {
    const w = await mounted()
    const set: Record<string, string> = {}
    const start = new Event('dragstart', { bubbles: true }) as DragEvent
    Object.defineProperty(start, 'dataTransfer', { value: { setData: (t: string, v: string) => (set[t] = v), effectAllowed: '' } })
    w.get('[data-test="ssh-profile"]').element.dispatchEvent(start)
    expect(Object.keys(set)).toEqual([CONN_DRAG_TYPE])
    expect(set[CONN_DRAG_TYPE]).not.toContain('pw')
    expect(set[CONN_DRAG_TYPE]).not.toContain('h.local')

    const pane = w.get('[data-test="ssh-pane"]').element
    dropOn(pane, { [CONN_DRAG_TYPE]: JSON.stringify({ host: 'evil', username: 'x' }) })
    dropOn(pane, { [CONN_DRAG_TYPE]: 'not a token' })
    await flushPromises()
    expect(fake.callsOf('ssh_connect')).toHaveLength(0)
    dropOn(pane, { [CONN_DRAG_TYPE]: set[CONN_DRAG_TYPE]! })
    await flushPromises()
    expect(fake.callsOf('ssh_connect').map((c) => c.args!.host)).toEqual(['h.local'])
  })

  it('sends the prompt hook once and follows OSC 7 directories in a locked SFTP panel', async () => {
    const w = await mounted()
    await w.get('[data-test="profile"]').trigger('click')
    await flushPromises()
    await w.get('[data-test="sftp-tab"]').trigger('click')
    await flushPromises()
    expect(fake.callsOf('sftp_list').map((c) => c.args!.path)).toEqual(['/home/ali'])
    await w.get('[data-test="sftp-lock"]').trigger('click')
    await w.get('[data-test="sftp-lock"]').trigger('click')
    await w.get('[data-test="sftp-lock"]').trigger('click')
    await flushPromises()
    const hooks = fake.callsOf('ssh_write').filter((c) => String(c.args!.data).includes('PROMPT_COMMAND'))
    expect(hooks.map((c) => c.args!.data)).toEqual([` export PROMPT_COMMAND='printf "\\033]7;file://%s%s\\007" "$HOSTNAME" "$PWD"'\n`])
    expect(terms[0]!.osc!('file://host/srv/d%C3%BCz%20klas%C3%B6r')).toBe(true)
    await flushPromises()
    expect(fake.callsOf('sftp_list').map((c) => c.args!.path)).toEqual(['/home/ali', '/srv/düz klasör'])
    expect(terms[0]!.osc!('garbage')).toBe(true)
  })

  it('saves the form without the key when asked and refuses a form without host and user', async () => {
    const save = vi.spyOn(sshProfileApi, 'save').mockResolvedValue(ok({ id: 2 }))
    const w = await mounted()
    await w.get('[data-test="ssh-save"]').trigger('click')
    expect(w.get('[data-test="flash"]').text()).toBe('Host ve kullanıcı adı gerekli')
    await w.get('[data-test="ssh-host"]').setValue('10.1.1.1')
    await w.get('[data-test="ssh-username"]').setValue('root')
    await w.get('[data-test="ssh-port"]').setValue('')
    await w.get('[data-test="ssh-key-paste"]').trigger('click')
    await w.get('[data-test="ssh-key-text"]').setValue('-----BEGIN OPENSSH PRIVATE KEY-----\nabc')
    expect(w.get('[data-test="ssh-key-chip"]').text()).toContain('anahtar hazır')
    await w.get('[data-test="ssh-save-key"]').setValue(false)
    await w.get('[data-test="ssh-save"]').trigger('click')
    await flushPromises()
    expect(save).toHaveBeenCalledWith('root@10.1.1.1', { host: '10.1.1.1', port: 22, username: 'root' })
    expect(w.get('[data-test="flash"]').text()).toBe('Kaydedildi (anahtar saklanmadı; bağlanırken seçilir)')
  })
})

describe('SshLayout', () => {
  it('drags a divider within 10 % and 90 % of its split', async () => {
    const tree = { kind: 'split' as const, dir: 'row' as const, ratio: 0.5, a: { kind: 'leaf' as const, paneId: 'A' }, b: { kind: 'leaf' as const, paneId: 'B' } }
    const w = mount(SshLayout, { props: { node: tree, specs: { A: null, B: null }, active: 'A' }, attachTo: document.body })
    await flushPromises()
    const stage = w.get('[data-test="ssh-stage"]').element as HTMLElement
    stage.getBoundingClientRect = () => ({ left: 100, top: 0, width: 1000, height: 500, right: 1100, bottom: 500, x: 100, y: 0, toJSON: () => ({}) })
    await w.get('[data-test="divider"]').trigger('mousedown')
    window.dispatchEvent(new MouseEvent('mousemove', { clientX: 400 }))
    expect(tree.ratio).toBeCloseTo(0.3)
    window.dispatchEvent(new MouseEvent('mousemove', { clientX: 5000 }))
    expect(tree.ratio).toBe(0.9)
    window.dispatchEvent(new MouseEvent('mousemove', { clientX: -50 }))
    expect(tree.ratio).toBe(0.1)
    window.dispatchEvent(new MouseEvent('mouseup'))
    window.dispatchEvent(new MouseEvent('mousemove', { clientX: 600 }))
    expect(tree.ratio).toBe(0.1)
    w.unmount()
  })
})

describe('workspace operations', () => {
  const spec = (host: string) => ({ host, port: 22, username: 'u' })

  it('drops into zones, moves panes and ignores a pane dropped on itself', () => {
    const ws = useSshWorkspace(() => false)
    const first = ws.active.value
    ws.dropAt(first, spec('a'), 'center')
    expect(ws.specs[first]).toEqual(spec('a'))
    ws.dropAt(first, spec('b'), 'left')
    const left = ws.active.value
    expect(listPaneIds(ws.tree.value)).toEqual([left, first])
    ws.dropAt(first, spec('c'), 'center')
    const right = ws.active.value
    expect(listPaneIds(ws.tree.value)).toEqual([left, first, right])
    expect(ws.tree.value).toMatchObject({ kind: 'split', dir: 'row', b: { kind: 'split', dir: 'row' } })

    const before = ws.tree.value
    ws.moveAt(left, left, 'center')
    expect(ws.tree.value).toBe(before)
    ws.moveAt(left, right, 'center')
    expect(listPaneIds(ws.tree.value)).toEqual([right, first, left])
    ws.moveAt(right, first, 'bottom')
    expect(listPaneIds(ws.tree.value)).toEqual([first, right, left])
    expect(ws.active.value).toBe(right)

    ws.close(right)
    expect(ws.active.value).toBe(first)
    ws.close(first)
    ws.close(left)
    expect(listPaneIds(ws.tree.value)).toHaveLength(1)
    expect(ws.listMode.value).toBe(true)
    expect(Object.values(ws.specs)).toEqual([null])
  })

  it('opens beside the active pane, below it on a narrow screen', () => {
    const ws = useSshWorkspace(() => true)
    ws.open(spec('a'))
    ws.open(spec('b'))
    expect(ws.tree.value).toMatchObject({ kind: 'split', dir: 'col' })
    expect(ws.listMode.value).toBe(false)
  })
})
