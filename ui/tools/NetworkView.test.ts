import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia, type Pinia } from 'pinia'
import { installFakeBridge, uninstallFakeBridge, type FakeBridge } from '../app/testing/fakeBridge'
import type { DnsRecord, HttpResult, PingResult } from './netApi'
import { deferred } from './testing'
import NetworkView from './NetworkView.vue'

const myIp = { ip: '203.0.113.7', city: 'İzmir', country_name: 'Türkiye', country_code: 'TR' }

function httpResult(fields: Partial<HttpResult> = {}): HttpResult {
  return {
    ok: true,
    status: 200,
    statusText: 'OK',
    headers: [['content-type', 'text/html']],
    elapsedMs: 42,
    finalUrl: 'https://example.com/',
    serverIp: '93.184.215.14',
    ...fields,
  }
}

function pingResult(fields: Partial<PingResult> = {}): PingResult {
  return { host: 'example.com', port: 443, sent: 4, received: 0, timesMs: [], avgMs: null, minMs: null, maxMs: null, ...fields }
}

let fake: FakeBridge
let pinia: Pinia

// What reached the shell's clipboard.
const copied = () => fake.callsOf('clip_write_text').map((c) => (c.args as { text: string }).text)

beforeEach(() => {
  fake = installFakeBridge().answer('net_ip_info', myIp).answer('clip_write_text', null)
  pinia = createPinia()
  setActivePinia(pinia)
})

afterEach(() => {
  uninstallFakeBridge()
  vi.useRealTimers()
})

async function mountView(): Promise<VueWrapper> {
  const wrapper = mount(NetworkView, { global: { plugins: [pinia] } })
  await flushPromises()
  return wrapper
}

async function openTab(wrapper: VueWrapper, key: string) {
  await wrapper.get(`[data-tab="${key}"]`).trigger('click')
  return wrapper.get(`[data-pane="${key}"]`)
}

const errorLine = (wrapper: VueWrapper) => wrapper.find('[data-test="error"]')

describe('NetworkView head and tabs', () => {
  it('shows the title, the subtitle and the six tabs with the first one open', async () => {
    const wrapper = await mountView()
    expect(wrapper.get('.tool-title').text()).toBe('Network Araçları')
    expect(wrapper.get('.tool-subtitle').text()).toBe('Native — gerçek HTTP/DNS/TCP (CORS yok).')
    const tabs = wrapper.findAll('[role="tab"]')
    expect(tabs.map((t) => [t.attributes('data-tab'), t.text()])).toEqual([
      ['myip', 'IP Bilgim'],
      ['iplookup', 'IP Sorgula'],
      ['dns', 'DNS'],
      ['website', 'Site Kontrol'],
      ['headers', 'Headers'],
      ['ping', 'Ping'],
    ])
    expect(tabs[0]!.attributes('aria-selected')).toBe('true')
    expect(wrapper.get('[data-pane="myip"]').attributes('style') ?? '').not.toContain('display: none')
    expect(wrapper.get('[data-pane="ping"]').attributes('style')).toContain('display: none')
  })

  it('keeps a tab\'s input and result when switching tabs', async () => {
    fake.answer('net_dns', [{ type: 'A', value: '1.2.3.4' }])
    const wrapper = await mountView()
    const dns = await openTab(wrapper, 'dns')
    await dns.get('[data-test="name"]').setValue('example.com')
    await dns.get('[data-test="lookup"]').trigger('click')
    await flushPromises()
    await openTab(wrapper, 'ping')
    const again = await openTab(wrapper, 'dns')
    expect((again.get('[data-test="name"]').element as HTMLInputElement).value).toBe('example.com')
    expect(again.findAll('[data-test="record"]')).toHaveLength(1)
  })
})

describe('NetworkView "myip"', () => {
  it('asks once for the own address when created and again on " Yenile"', async () => {
    const wrapper = await mountView()
    expect(fake.callsOf('net_ip_info')).toEqual([{ cmd: 'net_ip_info', args: { query: '' } }])
    expect(wrapper.get('[data-test="my-ip"]').text()).toBe('203.0.113.7')
    expect(wrapper.get('[data-pane="myip"]').text()).toContain('Türkiye (TR)')
    const refresh = wrapper.get('[data-test="refresh"]')
    expect(refresh.text()).toBe('Yenile')
    expect(refresh.find('span').element.textContent).toBe(' Yenile')
    await refresh.trigger('click')
    await flushPromises()
    expect(fake.callsOf('net_ip_info')).toHaveLength(2)
  })

  it('shows "Alınıyor…" while the first answer is out, then "—" and the error line on failure', async () => {
    const pending = deferred<unknown>()
    fake.answer('net_ip_info', () => pending.promise)
    const wrapper = await mountView()
    expect(wrapper.get('[data-test="my-ip"]').text()).toBe('Alınıyor…')
    expect(wrapper.get('[data-test="refresh"]').attributes('disabled')).toBeDefined()
    expect(wrapper.get('[data-test="refresh"] i').classes()).toContain('pi-spin')
    pending.reject('error sending request for url (https://ipinfo.example/json/)')
    await flushPromises()
    expect(wrapper.get('[data-test="my-ip"]').text()).toBe('—')
    expect(errorLine(wrapper).text()).toBe('error sending request for url (https://ipinfo.example/json/)')
    expect(errorLine(wrapper).find('.pi-exclamation-triangle').exists()).toBe(true)
  })

  it('a page left while it asks starts afresh: it asks again and the late answer stays unshown', async () => {
    const late = deferred<unknown>()
    fake.answer('net_ip_info', () => late.promise)
    const first = await mountView()
    first.unmount()
    fake.answer('net_ip_info', { ip: '198.51.100.9' })
    const second = await mountView()
    late.resolve(myIp)
    await flushPromises()
    expect(fake.callsOf('net_ip_info')).toHaveLength(2)
    expect(second.get('[data-test="my-ip"]').text()).toBe('198.51.100.9')
  })
})

describe('NetworkView "iplookup"', () => {
  it('looks up the trimmed input on Enter and shows its grid', async () => {
    const wrapper = await mountView()
    const pane = await openTab(wrapper, 'iplookup')
    fake.answer('net_ip_info', { ip: '8.8.8.8', city: 'Mountain View', org: 'Google LLC' })
    await pane.get('[data-test="query"]').setValue('  8.8.8.8 ')
    await pane.get('[data-test="query"]').trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(fake.callsOf('net_ip_info').at(-1)!.args).toEqual({ query: '8.8.8.8' })
    expect(pane.text()).toContain('Mountain View')
    expect(pane.text()).toContain('Google LLC')
  })

  it('shows "Bulunamadı: " and the reason for a document with an error member', async () => {
    const wrapper = await mountView()
    const pane = await openTab(wrapper, 'iplookup')
    fake.answer('net_ip_info', { error: true, reason: 'Invalid IP Address' })
    await pane.get('[data-test="query"]').setValue('999.1.1.1')
    await pane.get('[data-test="lookup"]').trigger('click')
    await flushPromises()
    expect(pane.get('[data-test="not-found"]').text()).toBe('Bulunamadı: Invalid IP Address')
    expect(pane.find('.ip-grid').exists()).toBe(false)
  })

  it('does nothing for a blank input', async () => {
    const wrapper = await mountView()
    const pane = await openTab(wrapper, 'iplookup')
    await pane.get('[data-test="query"]').setValue('   ')
    await pane.get('[data-test="lookup"]').trigger('click')
    await flushPromises()
    expect(fake.callsOf('net_ip_info')).toHaveLength(1)
  })
})

describe('NetworkView "dns"', () => {
  const records: DnsRecord[] = [
    { type: 'A', value: '93.184.215.14' },
    { type: 'MX', value: '0 .' },
    { type: 'TXT', value: '' },
  ]

  it('lists the records with their type and copies a clicked value with a 2 s flash', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    fake.answer('net_dns', records)
    const wrapper = await mountView()
    const pane = await openTab(wrapper, 'dns')
    await pane.get('[data-test="name"]').setValue(' example.com ')
    await pane.get('[data-test="name"]').trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(fake.callsOf('net_dns')).toEqual([{ cmd: 'net_dns', args: { name: 'example.com' } }])
    const rows = pane.findAll('[data-test="record"]')
    expect(rows.map((r) => [r.get('.tool-badge').text(), r.get('.tool-grow').text()])).toEqual([
      ['A', '93.184.215.14'],
      ['MX', '0 .'],
      ['TXT', ''],
    ])
    await rows[0]!.trigger('click')
    await flushPromises()
    expect(copied()).toEqual(['93.184.215.14'])
    expect(wrapper.get('[data-test="flash"]').text()).toBe('Kopyalandı')
    vi.advanceTimersByTime(1999)
    await flushPromises()
    expect(wrapper.find('[data-test="flash"]').exists()).toBe(true)
    vi.advanceTimersByTime(1)
    await flushPromises()
    expect(wrapper.find('[data-test="flash"]').exists()).toBe(false)

    // An empty value copies nothing.
    await rows[2]!.trigger('click')
    await flushPromises()
    expect(copied()).toHaveLength(1)
    expect(wrapper.find('[data-test="flash"]').exists()).toBe(false)
  })

  it('flashes "Kopyalanamadı" when every way of copying refuses', async () => {
    fake.fail('clip_write_text', 'pano açılamadı')
    Object.defineProperty(window, 'isSecureContext', { value: true, configurable: true })
    Object.defineProperty(navigator, 'clipboard', { value: { writeText: () => Promise.reject(new Error('NotAllowedError')) }, configurable: true })
    Object.defineProperty(document, 'execCommand', { value: () => false, configurable: true })
    fake.answer('net_dns', records)
    const wrapper = await mountView()
    const pane = await openTab(wrapper, 'dns')
    await pane.get('[data-test="name"]').setValue('example.com')
    await pane.get('[data-test="lookup"]').trigger('click')
    await flushPromises()
    await pane.get('[data-test="record"]').trigger('click')
    await flushPromises()
    expect(wrapper.get('[data-test="flash"]').text()).toBe('Kopyalanamadı')
    expect(errorLine(wrapper).exists()).toBe(false)
    Object.defineProperty(navigator, 'clipboard', { value: undefined, configurable: true })
  })

  it('says "Kayıt bulunamadı." without records, and shows a failure on the error line', async () => {
    fake.answer('net_dns', [])
    const wrapper = await mountView()
    const pane = await openTab(wrapper, 'dns')
    await pane.get('[data-test="name"]').setValue('nothing.example')
    await pane.get('[data-test="lookup"]').trigger('click')
    await flushPromises()
    expect(pane.get('[data-test="empty"]').text()).toBe('Kayıt bulunamadı.')

    fake.fail('net_dns', 'builder error')
    await pane.get('[data-test="lookup"]').trigger('click')
    await flushPromises()
    expect(errorLine(wrapper).text()).toBe('builder error')

    // The next action clears the error line first.
    fake.answer('net_dns', [{ type: 'A', value: '1.2.3.4' }])
    await pane.get('[data-test="lookup"]').trigger('click')
    await flushPromises()
    expect(errorLine(wrapper).exists()).toBe(false)
  })
})

describe('NetworkView "website"', () => {
  it('probes HTTPS, HTTP and the addresses of the bare host, ignoring each failure', async () => {
    fake
      .answer('net_http', (call) =>
        String(call.args!.url).startsWith('https://')
          ? Promise.reject('error sending request for url (https://plain.example/)')
          : httpResult({ status: 301, statusText: 'Moved Permanently', ok: false, elapsedMs: 7 }),
      )
      .answer('net_dns', [
        { type: 'A', value: '192.0.2.1' },
        { type: 'AAAA', value: '2001:db8::1' },
        { type: 'MX', value: '10 mail.plain.example.' },
      ])
    const wrapper = await mountView()
    const pane = await openTab(wrapper, 'website')
    await pane.get('[data-test="site"]').setValue(' http://plain.example/path/x ')
    await pane.get('[data-test="site"]').trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(fake.calls.slice(1).map((c) => [c.cmd, c.args])).toEqual([
      ['net_http', { url: 'https://plain.example', method: 'GET' }],
      ['net_http', { url: 'http://plain.example', method: 'GET' }],
      ['net_dns', { name: 'plain.example' }],
    ])
    const https = pane.get('[data-test="card-HTTPS"]')
    const http = pane.get('[data-test="card-HTTP"]')
    expect(https.get('[data-test="unreachable"]').text()).toBe('Erişilemez')
    expect(https.classes()).toContain('tool-bad')
    expect(http.get('[data-test="status"]').text()).toBe('301 Moved Permanently')
    expect(http.get('[data-test="elapsed"]').text()).toBe('7ms')
    expect(http.classes()).toContain('tool-bad')
    expect(pane.findAll('[data-test="address"]').map((r) => r.get('.tool-grow').text())).toEqual([
      '192.0.2.1',
      '2001:db8::1',
    ])
    expect(errorLine(wrapper).exists()).toBe(false)
  })

  it('marks a card good when its answer is ok, and survives a failing lookup', async () => {
    fake.answer('net_http', httpResult()).fail('net_dns', 'builder error')
    const wrapper = await mountView()
    const pane = await openTab(wrapper, 'website')
    await pane.get('[data-test="site"]').setValue('https://example.com')
    await pane.get('[data-test="check"]').trigger('click')
    await flushPromises()
    expect(fake.callsOf('net_http')[0]!.args).toEqual({ url: 'https://example.com', method: 'GET' })
    expect(pane.get('[data-test="card-HTTPS"]').classes()).toContain('tool-good')
    expect(pane.get('[data-test="card-HTTPS"] [data-test="status"]').text()).toBe('200 OK')
    expect(pane.findAll('[data-test="address"]')).toHaveLength(0)
    expect(errorLine(wrapper).exists()).toBe(false)
  })
})

describe('NetworkView "headers"', () => {
  it('shows the status line and one row per header, copying a clicked value', async () => {
    fake.answer(
      'net_http',
      httpResult({
        ok: false,
        status: 404,
        statusText: 'Not Found',
        elapsedMs: 120,
        finalUrl: 'https://example.com/missing',
        headers: [
          ['server', 'nginx'],
          ['x-empty', ''],
        ],
      }),
    )
    const wrapper = await mountView()
    const pane = await openTab(wrapper, 'headers')
    await pane.get('[data-test="url"]').setValue(' https://example.com/missing ')
    await pane.get('[data-test="url"]').trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(fake.callsOf('net_http')[0]!.args).toEqual({ url: 'https://example.com/missing', method: 'GET' })
    const line = pane.get('[data-test="status-line"]')
    expect(line.classes()).toContain('tool-bad')
    expect(line.get('b').text()).toBe('404 Not Found')
    expect(line.text()).toContain('120ms')
    expect(line.get('[data-test="server-ip"]').text()).toBe('· 93.184.215.14')
    expect(line.get('[data-test="final-url"]').text()).toBe('· https://example.com/missing')
    const rows = pane.findAll('[data-test="header"]')
    expect(rows.map((r) => r.text())).toEqual(['servernginx', 'x-empty'])
    await rows[0]!.trigger('click')
    await flushPromises()
    expect(copied()).toEqual(['nginx'])
  })

  it('leaves out the server address when unknown and reports a failure', async () => {
    fake.answer('net_http', httpResult({ serverIp: null }))
    const wrapper = await mountView()
    const pane = await openTab(wrapper, 'headers')
    await pane.get('[data-test="url"]').setValue('example.com')
    await pane.get('[data-test="fetch"]').trigger('click')
    await flushPromises()
    expect(pane.get('[data-test="status-line"]').classes()).toContain('tool-good')
    expect(pane.find('[data-test="server-ip"]').exists()).toBe(false)

    fake.fail('net_http', 'invalid HTTP method')
    await pane.get('[data-test="fetch"]').trigger('click')
    await flushPromises()
    expect(errorLine(wrapper).text()).toBe('invalid HTTP method')
  })
})

describe('NetworkView "ping"', () => {
  it('starts with port 443 and count 4 and sends the trimmed host, written back', async () => {
    fake.answer('net_tcp_ping', pingResult())
    const wrapper = await mountView()
    const pane = await openTab(wrapper, 'ping')
    expect(pane.get('[data-test="host"]').attributes('placeholder')).toMatch(/^host \(örn\. .+\)$/)
    expect((pane.get('[data-test="port"]').element as HTMLInputElement).value).toBe('443')
    expect((pane.get('[data-test="count"]').element as HTMLInputElement).value).toBe('4')
    await pane.get('[data-test="host"]').setValue('  example.com ')
    await pane.get('[data-test="host"]').trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(fake.callsOf('net_tcp_ping')[0]!.args).toEqual({ host: 'example.com', port: 443, count: 4 })
    expect((pane.get('[data-test="host"]').element as HTMLInputElement).value).toBe('example.com')
  })

  it.each([
    ['an empty port and a count of 0 fall back to the defaults', '', '0', 443, 4],
    ['a port of 0 and an empty count fall back to the defaults', '0', '', 443, 4],
    ['a count above ten reaches the native side unchanged', '8443', '25', 8443, 25],
  ])('%s', async (_name, port, count, sentPort, sentCount) => {
    fake.answer('net_tcp_ping', pingResult())
    const wrapper = await mountView()
    const pane = await openTab(wrapper, 'ping')
    await pane.get('[data-test="host"]').setValue('example.com')
    await pane.get('[data-test="port"]').setValue(port)
    await pane.get('[data-test="count"]').setValue(count)
    await pane.get('[data-test="ping"]').trigger('click')
    await flushPromises()
    expect(fake.callsOf('net_tcp_ping')[0]!.args).toEqual({ host: 'example.com', port: sentPort, count: sentCount })
  })

  it('does nothing without a host', async () => {
    const wrapper = await mountView()
    const pane = await openTab(wrapper, 'ping')
    await pane.get('[data-test="host"]').setValue('  ')
    await pane.get('[data-test="ping"]').trigger('click')
    await flushPromises()
    expect(fake.callsOf('net_tcp_ping')).toHaveLength(0)
  })

  it('shows the figures and one bar per answered attempt', async () => {
    fake.answer(
      'net_tcp_ping',
      pingResult({ host: '1.1.1.1', received: 3, sent: 4, timesMs: [1.24, 150, 450.5], avgMs: 200.58, minMs: 1.24, maxMs: 450.5 }),
    )
    const wrapper = await mountView()
    const pane = await openTab(wrapper, 'ping')
    const presets = pane.findAll('[data-test="preset"]')
    expect(presets.map((p) => p.text())).toEqual(['Cloudflare', 'Google DNS', 'Google', 'GitHub'])
    await presets[0]!.trigger('click')
    await flushPromises()
    const sent = fake.callsOf('net_tcp_ping')[0]!.args!
    expect((pane.get('[data-test="host"]').element as HTMLInputElement).value).toBe(sent.host)
    expect(sent).toMatchObject({ port: 443, count: 4 })
    expect(pane.get('[data-test="target"]').text()).toBe('1.1.1.1:443')
    expect(pane.get('[data-test="replies"]').text()).toBe('3/4 yanıt')
    expect(pane.get('[data-test="avg"]').text()).toBe('ort 200.58ms')
    expect(pane.get('[data-test="min"]').text()).toBe('min 1.24ms')
    expect(pane.get('[data-test="max"]').text()).toBe('max 450.5ms')
    const bars = pane.findAll('[data-test="bar"]')
    expect(bars.map((b) => [b.get('.bar-number').text(), b.get('.bar-time').text()])).toEqual([
      ['#1', '1.24ms'],
      ['#2', '150ms'],
      ['#3', '450.5ms'],
    ])
    expect(bars.map((b) => (b.get('.bar-fill').element as HTMLElement).style.width)).toEqual([
      `${1.24 / 3}%`,
      '50%',
      '100%',
    ])
    expect(pane.find('[data-test="no-reply"]').exists()).toBe(false)
  })

  it('says that nothing answered a closed port', async () => {
    fake.answer('net_tcp_ping', pingResult({ host: '127.0.0.1', port: 9, sent: 4, received: 0 }))
    const wrapper = await mountView()
    const pane = await openTab(wrapper, 'ping')
    await pane.get('[data-test="host"]').setValue('127.0.0.1')
    await pane.get('[data-test="port"]').setValue('9')
    await pane.get('[data-test="ping"]').trigger('click')
    await flushPromises()
    expect(pane.get('[data-test="replies"]').text()).toBe('0/4 yanıt')
    expect(pane.get('[data-test="no-reply"]').text()).toBe('Yanıt yok (port kapalı veya host erişilemez).')
    expect(pane.find('[data-test="avg"]').exists()).toBe(false)
    expect(pane.findAll('[data-test="bar"]')).toHaveLength(0)
  })
})

describe('NetworkView busy flag', () => {
  it('disables every action while one runs and starts no second one', async () => {
    const pending = deferred<PingResult>()
    fake.answer('net_tcp_ping', () => pending.promise).answer('net_dns', [])
    const wrapper = await mountView()
    const ping = await openTab(wrapper, 'ping')
    await ping.get('[data-test="host"]').setValue('example.com')
    await ping.get('[data-test="ping"]').trigger('click')
    await flushPromises()
    for (const selector of ['[data-test="refresh"]', '[data-test="lookup"]', '[data-test="check"]', '[data-test="fetch"]', '[data-test="ping"]']) {
      const button = wrapper.get(selector)
      expect(button.attributes('disabled'), selector).toBeDefined()
      expect(button.get('i').classes(), selector).toContain('pi-spinner')
    }
    // Enter in an input bypasses the disabled buttons; the shared flag still holds it back.
    const dns = await openTab(wrapper, 'dns')
    await dns.get('[data-test="name"]').setValue('example.com')
    await dns.get('[data-test="name"]').trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(fake.callsOf('net_dns')).toHaveLength(0)
    pending.resolve(pingResult())
    await flushPromises()
    expect(wrapper.get('[data-test="ping"]').attributes('disabled')).toBeUndefined()
  })
})
