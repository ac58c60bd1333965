import { beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { useConnectivityStore } from './connectivityStore'

beforeEach(() => setActivePinia(createPinia()))

describe('connectivity', () => {
  it.each([
    [false, null, true, 'Ağ bağlantısı yok', 'offline'],
    [false, true, false, 'Ağ bağlantısı yok', 'offline'],
    [true, false, true, 'Sunucuya ulaşılamıyor', 'offline'],
    [true, null, true, 'Bağlı', 'online'],
    [true, true, false, 'Canlı bağlantı yok', 'degraded'],
    [true, null, false, 'Canlı bağlantı yok', 'degraded'],
  ])('net %s, api %s, hub %s: %s, %s', (net, api, hubOk, label, state) => {
    const store = useConnectivityStore()
    store.netOnline = net
    store.apiOk = api
    store.hubOk = hubOk
    expect([store.label, store.state, store.offline]).toEqual([label, state, state === 'offline'])
  })

  it('a connected hub proves the network and the service; a lost one proves nothing', () => {
    const store = useConnectivityStore()
    store.netOnline = false
    store.reportApi(false)
    store.setHub(true)
    expect([store.netOnline, store.apiOk, store.state]).toEqual([true, true, 'online'])
    store.setHub(false)
    expect([store.netOnline, store.apiOk, store.state]).toEqual([true, true, 'degraded'])
  })

  it('follows the window online and offline events once installed', () => {
    const store = useConnectivityStore()
    store.install()
    store.install()
    window.dispatchEvent(new Event('offline'))
    expect(store.label).toBe('Ağ bağlantısı yok')
    window.dispatchEvent(new Event('online'))
    expect(store.netOnline).toBe(true)
  })
})
