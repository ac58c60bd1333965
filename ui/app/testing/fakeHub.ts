// A stand-in for a SignalR hub connection in unit tests: records what the code installs and lets the
// test play the server (push an invocation) and the network (drop, reconnect, close).
import type { HubLink } from '../hub/connection'

export class FakeHubLink implements HubLink {
  state = 'Disconnected'
  readonly handlers = new Map<string, ((...args: unknown[]) => void)[]>()
  readonly invoked: { method: string; args: unknown[] }[] = []
  stopped = false
  /** What `start` does; replace to make it fail or hang. */
  starter: () => Promise<void> = () => Promise.resolve()
  private readonly closeCallbacks: ((error?: Error) => void)[] = []
  private readonly reconnectingCallbacks: ((error?: Error) => void)[] = []
  private readonly reconnectedCallbacks: ((id?: string) => void)[] = []

  constructor(readonly url: string) {}

  on(method: string, handler: (...args: unknown[]) => void): void {
    const list = this.handlers.get(method) ?? []
    list.push(handler)
    this.handlers.set(method, list)
  }

  invoke(method: string, ...args: unknown[]): Promise<unknown> {
    this.invoked.push({ method, args })
    return Promise.resolve(null)
  }

  async start(): Promise<void> {
    this.state = 'Connecting'
    try {
      await this.starter()
      this.state = 'Connected'
    } catch (error) {
      this.state = 'Disconnected'
      throw error
    }
  }

  async stop(): Promise<void> {
    this.stopped = true
    this.close()
  }

  onclose(callback: (error?: Error) => void): void {
    this.closeCallbacks.push(callback)
  }

  onreconnecting(callback: (error?: Error) => void): void {
    this.reconnectingCallbacks.push(callback)
  }

  onreconnected(callback: (id?: string) => void): void {
    this.reconnectedCallbacks.push(callback)
  }

  /** The server invokes a client method. */
  push(method: string, ...args: unknown[]): void {
    for (const handler of this.handlers.get(method) ?? []) handler(...args)
  }

  /** The connection dropped; the client starts reconnecting. */
  drop(): void {
    this.state = 'Reconnecting'
    for (const cb of this.reconnectingCallbacks) cb(new Error('WebSocket closed with status code: 1006'))
  }

  reconnect(): void {
    this.state = 'Connected'
    for (const cb of this.reconnectedCallbacks) cb('c2')
  }

  /** The connection closed for good (stopped, or every reconnection attempt failed). */
  close(error?: Error): void {
    this.state = 'Disconnected'
    for (const cb of this.closeCallbacks) cb(error)
  }
}

/** Installs a factory that makes fake links and keeps them, newest last. */
export function fakeHubFactory(): { links: FakeHubLink[]; factory: (url: string) => FakeHubLink; latest(): FakeHubLink } {
  const links: FakeHubLink[] = []
  return {
    links,
    factory: (url: string) => {
      const link = new FakeHubLink(url)
      links.push(link)
      return link
    },
    latest: () => {
      const link = links[links.length - 1]
      if (!link) throw new Error('no hub connection was made')
      return link
    },
  }
}
