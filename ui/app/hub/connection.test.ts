// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { applySettings, ready, resetConfigForTests } from '../api/config'
import { useNotificationsStore } from '../notifications/notificationsStore'
import { fakeHubFactory } from '../testing/fakeHub'
import { useConnectivityStore } from './connectivityStore'
import {
  connectNotificationsHub,
  hubDisconnected,
  hubOpenedWith,
  hubUrl,
  resetHubForTests,
  setHubLinkFactory,
} from './connection'
import { registerHubConnected, registerHubMethod, resetRegistryForTests } from './registry'

let hub: ReturnType<typeof fakeHubFactory>

beforeEach(async () => {
  setActivePinia(createPinia())
  resetConfigForTests()
  await ready()
  applySettings({ apiOrigin: 'https://api.zemlor.test/' })
  resetRegistryForTests()
  resetHubForTests()
  hub = fakeHubFactory()
  setHubLinkFactory(hub.factory)
  // The notification centre's refetch is checked by call; its request is not what these tests are about.
  vi.spyOn(useNotificationsStore(), 'fetch').mockResolvedValue()
})

afterEach(() => {
  resetHubForTests()
  resetRegistryForTests()
})

describe('hubUrl', () => {
  it.each([
    [null, 'https://api.zemlor.test/hubs/notifications'],
    ['abc', 'https://api.zemlor.test/hubs/notifications?access_token=abc'],
    ['a+b/c=&d', 'https://api.zemlor.test/hubs/notifications?access_token=a%2Bb%2Fc%3D%26d'],
  ])('token %s gives %s', (token, url) => {
    expect(hubUrl(token)).toBe(url)
  })
})

describe('connectNotificationsHub', () => {
  it('installs every registered reaction, runs them in order, and takes later registrations too', async () => {
    const seen: string[] = []
    registerHubMethod('ReceiveToast', (p) => seen.push(`a:${(p as { message: string }).message}`))
    registerHubMethod('ReceiveToast', () => seen.push('b'))
    registerHubMethod('Broken', () => {
      throw new Error('reaction failed')
    })
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    await connectNotificationsHub('tok')
    const link = hub.latest()
    expect(link.url).toBe('https://api.zemlor.test/hubs/notifications?access_token=tok')
    link.push('ReceiveToast', { message: 'x' })
    expect(seen).toEqual(['a:x', 'b'])
    // A failing reaction is contained: the next pushes still arrive.
    link.push('Broken')
    expect(warn).toHaveBeenCalled()
    registerHubMethod('ModulesChanged', (list) => seen.push(`m:${JSON.stringify(list)}`))
    link.push('ModulesChanged', ['sync'])
    expect(seen).toEqual(['a:x', 'b', 'm:["sync"]'])
    // One listener per method name on the connection, whatever the number of reactions.
    expect(link.handlers.get('ReceiveToast')).toHaveLength(1)
  })

  it('reports connect, drop, reconnect and final close through the connectivity store', async () => {
    const connectivity = useConnectivityStore()
    const fetch = useNotificationsStore().fetch
    const agent = vi.fn()
    registerHubConnected(agent)
    await connectNotificationsHub('tok')
    const link = hub.latest()
    expect(connectivity.hubOk).toBe(true)
    expect(connectivity.state).toBe('online')
    expect(fetch).toHaveBeenCalledTimes(1)
    expect(agent).toHaveBeenCalledWith(link)

    link.drop()
    expect(connectivity.hubOk).toBe(false)
    expect(connectivity.state).toBe('degraded')
    expect(hubDisconnected()).toBe(false)

    link.reconnect()
    expect(connectivity.hubOk).toBe(true)
    expect(fetch).toHaveBeenCalledTimes(2)
    expect(agent).toHaveBeenCalledTimes(2)

    link.drop()
    link.close(new Error('gave up'))
    expect(connectivity.state).toBe('degraded')
    expect(hubDisconnected()).toBe(true)
  })

  it('an anonymous connection neither refetches notifications nor runs the signed-in hooks', async () => {
    const agent = vi.fn()
    registerHubConnected(agent)
    await connectNotificationsHub(null)
    hub.latest().drop()
    hub.latest().reconnect()
    expect(hub.latest().url).toBe('https://api.zemlor.test/hubs/notifications')
    expect(useNotificationsStore().fetch).not.toHaveBeenCalled()
    expect(agent).not.toHaveBeenCalled()
    expect(useConnectivityStore().hubOk).toBe(true)
  })

  it('a failed start leaves the error text and no live connection', async () => {
    setHubLinkFactory((url) => {
      const link = hub.factory(url)
      link.starter = () => Promise.reject(new Error('WebSocket failed to connect.'))
      return link
    })
    const connectivity = useConnectivityStore()
    await connectNotificationsHub('tok')
    expect(connectivity.hubOk).toBe(false)
    expect(connectivity.hubError).toBe('WebSocket failed to connect.')
    expect(hubDisconnected()).toBe(true)

    setHubLinkFactory(hub.factory)
    await connectNotificationsHub('tok')
    expect(connectivity.hubError).toBe('')
    expect(connectivity.hubOk).toBe(true)
  })

  it('replaces the connection only after the old start settled and the old one stopped', async () => {
    let release!: () => void
    setHubLinkFactory((url) => {
      const link = hub.factory(url)
      if (hub.links.length === 1) link.starter = () => new Promise<void>((resolve) => (release = resolve))
      return link
    })
    const first = connectNotificationsHub('old')
    expect(hubOpenedWith('old')).toBe(true)
    const second = connectNotificationsHub(null)
    expect(hubOpenedWith(null)).toBe(true)
    expect(hubOpenedWith('old')).toBe(false)
    await vi.waitFor(() => expect(hub.links).toHaveLength(1))
    // The second connection is not built while the first start runs.
    await Promise.resolve()
    expect(hub.links).toHaveLength(1)
    release()
    await Promise.all([first, second])
    expect(hub.links).toHaveLength(2)
    expect(hub.links[0]!.stopped).toBe(true)
    expect(hub.links[1]!.url).toBe('https://api.zemlor.test/hubs/notifications')
    // The stopped connection's late callbacks no longer touch the state.
    hub.links[0]!.close()
    expect(useConnectivityStore().hubOk).toBe(true)
  })

  it('a sign-out replaces the connection with an anonymous one carrying the same reactions', async () => {
    const seen: unknown[] = []
    registerHubMethod('ModulesChanged', (list) => seen.push(list))
    await connectNotificationsHub('tok')
    await connectNotificationsHub(null)
    const [signedIn, anonymous] = hub.links
    expect(signedIn!.stopped).toBe(true)
    expect([...anonymous!.handlers.keys()]).toEqual([...signedIn!.handlers.keys()])
    anonymous!.push('ModulesChanged', [])
    expect(seen).toEqual([[]])
  })
})
