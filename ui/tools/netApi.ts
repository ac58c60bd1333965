// The network view's door to the native network tools. Each call answers the command's promise; a
// command error rejects it with the native error text.
import { invoke, type DnsRecord, type HttpResult, type PingResult } from '../app/native/bridge'

export type { DnsRecord, HttpResult, PingResult }

/** The IP-information document the service answers (its fields are read by `IpGrid`). */
export interface IpInfo {
  ip?: string
  city?: string
  region?: string
  country_name?: string
  country_code?: string
  org?: string
  asn?: string
  postal?: string
  timezone?: string
  latitude?: number | string
  longitude?: number | string
  error?: boolean | string
  reason?: string
  [key: string]: unknown
}

export const netApi = {
  /** An empty query asks about this machine's own public address. */
  ipInfo: (query = ''): Promise<IpInfo> => invoke('net_ip_info', { query }) as Promise<IpInfo>,
  dns: (name: string): Promise<DnsRecord[]> => invoke('net_dns', { name }),
  ping: (host: string, port: number, count: number): Promise<PingResult> =>
    invoke('net_tcp_ping', { host, port, count }),
  http: (url: string, method = 'GET'): Promise<HttpResult> => invoke('net_http', { url, method }),
}
