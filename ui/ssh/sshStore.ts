// The `ssh` store: the SSH page's terminal sessions and the native calls that drive them. A pane takes a
// session id, hands over where its output and its end go, and connects; the store keeps each session's
// state, lists a connected session among the jobs (whose cancel ends it) and sends the pane's keys and
// sizes while it is connected. Output events arrive for every session at once and go to their pane; each
// is acknowledged once the pane's terminal has written it (at once when no pane takes it), which lets
// the native side send more: a flood then goes at the pace the terminal draws it.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { profilesOf, sshProfileApi, type ConnectionProfile } from '../app/connections'
import { invokeCommand, listenEvent, listenText } from '../app/native/bridge'
import { useJobsStore } from '../app/stores/jobsStore'
import { errorText } from '../app/util/errorText'
import { loginOf, type ConnectionSpec } from './connectionSpec'
import { readOutputPayload } from './outputPayload'

export type TerminalStatus = 'connecting' | 'connected' | 'closed' | 'error'

export interface TerminalSize {
  cols: number
  rows: number
}

/** Where a session's output and its end go: the pane's terminal. */
export interface TerminalSink {
  /** Takes a piece of output; calls `written` once it is written (or dropped). */
  output(bytes: Uint8Array, written: () => void): void
  closed(): void
}

export const terminalJobId = (id: string) => `ssh-${id}`

const quietly = (call: Promise<unknown>) => void call.catch(() => undefined)

export const useSshStore = defineStore('ssh', () => {
  const jobs = useJobsStore()
  /** Each session's state, by its id; a session leaves it when its pane lets it go. */
  const status = ref<Record<string, TerminalStatus>>({})
  const sinks = new Map<string, TerminalSink>()
  let listening: Promise<unknown> | null = null

  // What each session's terminal has written and the native side has not yet been told. A terminal
  // reports many pieces written at once (those it skipped, or one write spanning several); they go as
  // one acknowledgement of their sum at the end of the turn instead of a call each.
  const unacknowledged = new Map<string, number>()
  function acknowledge(id: string, bytes: number): void {
    const before = unacknowledged.get(id)
    unacknowledged.set(id, (before ?? 0) + bytes)
    if (before !== undefined) return
    queueMicrotask(() => {
      const sum = unacknowledged.get(id) ?? 0
      unacknowledged.delete(id)
      quietly(invokeCommand('ssh_ack', { sessionId: id, bytes: sum }))
    })
  }

  function listen(): Promise<unknown> {
    listening ??= Promise.all([
      listenText('ssh://output', (e) => {
        const p = readOutputPayload(e.payloadText)
        if (!p) return
        const id = p.sessionId
        const bytes = p.bytes.length
        const written = () => acknowledge(id, bytes)
        const sink = sinks.get(id)
        if (sink) sink.output(p.bytes, written)
        else written()
      }),
      listenEvent('ssh://closed', (e) => ended(e.payload as string)),
    ]).catch((error: unknown) => {
      listening = null
      throw error
    })
    return listening
  }

  function ended(id: string): void {
    const sink = sinks.get(id)
    if (!sink) return
    status.value[id] = 'closed'
    jobs.finish(terminalJobId(id))
    sink.closed()
  }

  /** A new session id whose output and end go to `sink` from now on, before it is even connected. */
  function begin(sink: TerminalSink): string {
    const id = crypto.randomUUID()
    sinks.set(id, sink)
    return id
  }

  /**
   * Connects session `id`; null once connected, else the error text. A session let go while it was
   * connecting is closed at once and never listed.
   */
  async function connect(id: string, spec: ConnectionSpec, title: string, size: TerminalSize): Promise<string | null> {
    status.value[id] = 'connecting'
    await listen()
    try {
      await invokeCommand('ssh_connect', { sessionId: id, ...loginOf(spec), ...size })
    } catch (e) {
      if (sinks.has(id)) status.value[id] = 'error'
      return errorText(e)
    }
    if (!sinks.has(id)) {
      quietly(invokeCommand('ssh_close', { sessionId: id }))
      return null
    }
    status.value[id] = 'connected'
    jobs.start({
      id: terminalJobId(id),
      label: `SSH: ${title}`,
      path: '/server/ssh',
      icon: 'pi pi-code',
      session: true,
      cancel: () => invokeCommand('ssh_close', { sessionId: id }).catch(() => undefined),
    })
    return null
  }

  const connected = (id: string) => status.value[id] === 'connected'

  function write(id: string, data: string): void {
    if (connected(id)) quietly(invokeCommand('ssh_write', { sessionId: id, data }))
  }

  function resize(id: string, size: TerminalSize): void {
    if (connected(id)) quietly(invokeCommand('ssh_resize', { sessionId: id, ...size }))
  }

  /** Lets session `id` go with its pane: a connected session is closed and leaves the jobs. */
  function release(id: string): void {
    if (connected(id)) {
      jobs.finish(terminalJobId(id))
      quietly(invokeCommand('ssh_close', { sessionId: id }))
    }
    sinks.delete(id)
    delete status.value[id]
  }

  /** The text of a private key file the user chose; rejects with the native error text. */
  const readKeyFile = (path: string) => invokeCommand('ssh_read_key_file', { path })

  /** The saved SSH connections (none when the service does not answer). */
  async function savedProfiles(): Promise<ConnectionProfile[]> {
    return profilesOf(await sshProfileApi.list())
  }

  const saveProfile = (name: string, connectionData: Record<string, unknown>) => sshProfileApi.save(name, connectionData)

  return { status, begin, connect, write, resize, release, readKeyFile, savedProfiles, saveProfile }
})
