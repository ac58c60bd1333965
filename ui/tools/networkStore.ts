// The `network` store: the network tools' calls and what they give (this machine's IP information, a
// looked-up address, a name's DNS records, a site check, an address's headers, a ping), with one busy
// flag and one error line shared by every tab, so a second action cannot start while one runs, and the
// page's flash line. The tabs keep what is typed; the state lives as long as the page: `reset` runs
// when it goes.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { copyText } from '../app/util/clipboard'
import { errorText } from '../app/util/errorText'
import { useFlash } from '../app/util/flash'
import { latestAsk } from '../app/util/latestAsk'
import { netApi, type DnsRecord, type HttpResult, type IpInfo, type PingResult } from './netApi'

export const FLASH_MS = 2000

/** What "Site Kontrol" found: each probe is null when it failed. */
export interface SiteCheck {
  https: HttpResult | null
  http: HttpResult | null
  addresses: DnsRecord[]
}

async function orNull<T>(promise: Promise<T>): Promise<T | null> {
  try {
    return await promise
  } catch {
    return null
  }
}

export const useNetworkStore = defineStore('network', () => {
  const flash = useFlash(FLASH_MS)
  const busy = ref(false)
  const error = ref('')

  const myIp = ref<IpInfo | null>(null)
  const lookedUp = ref<IpInfo | null>(null)
  const records = ref<DnsRecord[]>([])
  const site = ref<SiteCheck | null>(null)
  const headers = ref<HttpResult | null>(null)
  const pinged = ref<PingResult | null>(null)

  // The page's visit: a call still running when the page goes neither fills the next visit's state nor
  // holds its busy flag.
  const visit = latestAsk()
  let current = visit.next()

  // Runs one action unless another is running: clears the error line and the action's last result
  // first, and puts a failure's text on the error line.
  async function run<T>(clear: () => void, ask: () => Promise<T>, show: (answer: T) => void) {
    if (busy.value) return
    const mine = current
    busy.value = true
    error.value = ''
    clear()
    try {
      const answer = await ask()
      if (visit.isLatest(mine)) show(answer)
    } catch (e) {
      if (visit.isLatest(mine)) error.value = errorText(e)
    } finally {
      if (visit.isLatest(mine)) busy.value = false
    }
  }

  const keep = () => {}

  const refreshMyIp = () =>
    run(keep, () => netApi.ipInfo(), (doc) => (myIp.value = doc))

  const lookupIp = (query: string) =>
    run(
      () => (lookedUp.value = null),
      () => netApi.ipInfo(query),
      (doc) => (lookedUp.value = doc && typeof doc === 'object' ? doc : {}),
    )

  const lookupDns = (name: string) =>
    run(
      () => (records.value = []),
      () => netApi.dns(name),
      (found) => (records.value = found),
    )

  // Each probe's failure only leaves its part empty, so the error line stays clear.
  const checkSite = (host: string) =>
    run(
      () => (site.value = null),
      async () => {
        const https = await orNull(netApi.http(`https://${host}`, 'GET'))
        const http = await orNull(netApi.http(`http://${host}`, 'GET'))
        const found = (await orNull(netApi.dns(host))) ?? []
        return { https, http, addresses: found.filter((r) => r.type === 'A' || r.type === 'AAAA') }
      },
      (check) => (site.value = check),
    )

  const fetchHeaders = (url: string) =>
    run(keep, () => netApi.http(url, 'GET'), (answer) => (headers.value = answer))

  const ping = (host: string, port: number, count: number) =>
    run(keep, () => netApi.ping(host, port, count), (answer) => (pinged.value = answer))

  /** Copies a non-empty value to the clipboard and flashes "Kopyalandı", or "Kopyalanamadı" when it failed. */
  async function copy(value: string) {
    if (!value) return
    flash.show((await copyText(value)) ? 'Kopyalandı' : 'Kopyalanamadı')
  }

  function reset() {
    current = visit.next()
    busy.value = false
    error.value = ''
    myIp.value = null
    lookedUp.value = null
    records.value = []
    site.value = null
    headers.value = null
    pinged.value = null
    flash.clear()
  }

  return {
    flash,
    busy,
    error,
    myIp,
    lookedUp,
    records,
    site,
    headers,
    pinged,
    refreshMyIp,
    lookupIp,
    lookupDns,
    checkSite,
    fetchHeaders,
    ping,
    copy,
    reset,
  }
})
