// The rows of the IP-information grid, read from the service's document.
import type { IpInfo } from '../netApi'

export interface IpGridRow {
  label: string
  value: string
}

function present(value: unknown): value is string | number {
  return (typeof value === 'string' && value !== '') || (typeof value === 'number' && Number.isFinite(value))
}

const show = (value: unknown): string => (present(value) ? String(value) : '-')

/** Eight labelled rows; a missing or empty value shows "-". */
export function ipGridRows(info: IpInfo | null | undefined): IpGridRow[] {
  const doc: IpInfo = info && typeof info === 'object' ? info : {}
  const country = present(doc.country_name) ? `${doc.country_name} (${show(doc.country_code)})` : '-'
  const coordinates = present(doc.latitude) ? `${doc.latitude}, ${show(doc.longitude)}` : '-'
  return [
    { label: 'Şehir', value: show(doc.city) },
    { label: 'Bölge', value: show(doc.region) },
    { label: 'Ülke', value: country },
    { label: 'ISP', value: show(doc.org) },
    { label: 'ASN', value: show(doc.asn) },
    { label: 'Posta', value: show(doc.postal) },
    { label: 'Timezone', value: show(doc.timezone) },
    { label: 'Koordinat', value: coordinates },
  ]
}
