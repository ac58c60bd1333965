// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { ipGridRows } from './ipGridRows'

const value = (info: Parameters<typeof ipGridRows>[0], label: string) =>
  ipGridRows(info).find((r) => r.label === label)?.value

describe('ipGridRows', () => {
  it('lists the eight rows in order from a full document', () => {
    const rows = ipGridRows({
      ip: '203.0.113.7',
      city: 'İzmir',
      region: 'Ege',
      country_name: 'Türkiye',
      country_code: 'TR',
      org: 'Örnek Telekom',
      asn: 'AS64500',
      postal: '35000',
      timezone: 'Europe/Istanbul',
      latitude: 38.42,
      longitude: 27.14,
    })
    expect(rows).toEqual([
      { label: 'Şehir', value: 'İzmir' },
      { label: 'Bölge', value: 'Ege' },
      { label: 'Ülke', value: 'Türkiye (TR)' },
      { label: 'ISP', value: 'Örnek Telekom' },
      { label: 'ASN', value: 'AS64500' },
      { label: 'Posta', value: '35000' },
      { label: 'Timezone', value: 'Europe/Istanbul' },
      { label: 'Koordinat', value: '38.42, 27.14' },
    ])
  })

  it.each([
    ['no document', null, 'Şehir', '-'],
    ['an empty text', { city: '' }, 'Şehir', '-'],
    ['a country without code', { country_name: 'Türkiye' }, 'Ülke', 'Türkiye (-)'],
    ['a code without country', { country_code: 'TR' }, 'Ülke', '-'],
    ['a latitude of zero', { latitude: 0, longitude: 0 }, 'Koordinat', '0, 0'],
    ['a longitude without latitude', { longitude: 27.1 }, 'Koordinat', '-'],
    ['a latitude without longitude', { latitude: 38.4 }, 'Koordinat', '38.4, -'],
    ['a document that is not an object', 'oops' as never, 'ISP', '-'],
  ])('shows %s', (_name, info, label, expected) => {
    expect(value(info, label)).toBe(expected)
  })
})
