// @vitest-environment node
import { describe, expect, it, vi } from 'vitest'
import { formatBytes, formatDateTime, lazyDateFormat, mimeIcon, platformIcon, platformIcons, timeAgo } from './format'

describe('formatBytes', () => {
  it.each([
    [0, '0 B'],
    [undefined, '0 B'],
    [null, '0 B'],
    [1, '1 B'],
    [512, '512 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1048576 * 5.25, '5.3 MB'],
    [1024 ** 3, '1.0 GB'],
    [1024 ** 4 * 2, '2.0 TB'],
    [1024 ** 5, '1.0 PB'],
    [1024 ** 6, '1024.0 PB'],
  ])('%s gives %s', (size, text) => {
    expect(formatBytes(size)).toBe(text)
  })
})

describe('timeAgo', () => {
  const now = Date.parse('2026-03-10T12:00:00Z')
  it.each([
    [null, '—'],
    ['', '—'],
    ['not a time', '—'],
    ['2026-03-10T12:00:30Z', 'şimdi'],
    ['2026-03-10T11:59:01Z', 'şimdi'],
    ['2026-03-10T11:59:00Z', '1 dk önce'],
    ['2026-03-10T11:00:01Z', '59 dk önce'],
    ['2026-03-10T11:00:00Z', '1 sa önce'],
    ['2026-03-09T12:00:01Z', '23 sa önce'],
    ['2026-03-09T12:00:00Z', '1 gün önce'],
    ['2026-02-28T11:00:00Z', '10 gün önce'],
  ])('%s gives %s', (iso, text) => {
    expect(timeAgo(iso, now)).toBe(text)
  })
})

describe('formatDateTime', () => {
  it.each([
    [null, '—'],
    ['', '—'],
    ['garbage', '—'],
  ])('%s gives %s', (iso, text) => {
    expect(formatDateTime(iso)).toBe(text)
  })

  it('writes the Turkish medium date and short time', () => {
    const iso = '2026-03-10T09:05:00'
    const expected = new Intl.DateTimeFormat('tr-TR', { dateStyle: 'medium', timeStyle: 'short' }).format(new Date(iso))
    expect(formatDateTime(iso)).toBe(expected)
    expect(formatDateTime(iso)).toMatch(/^10 Mar 2026 09:05$/)
  })
})

describe('lazyDateFormat', () => {
  it('makes its Turkish format at the first use, once, and formats as that format does', () => {
    const Real = Intl.DateTimeFormat
    const made = vi.spyOn(Intl, 'DateTimeFormat').mockImplementation(function (...args: ConstructorParameters<typeof Real>) {
      return new Real(...args)
    } as unknown as typeof Real)
    try {
      const format = lazyDateFormat({ day: '2-digit', month: 'long', year: 'numeric' })
      expect(made).not.toHaveBeenCalled()
      const at = new Date('2026-03-10T09:05:00')
      expect(format.format(at)).toBe('10 Mart 2026')
      expect(format.format(at.getTime())).toBe('10 Mart 2026')
      expect(made).toHaveBeenCalledTimes(1)
      expect(made).toHaveBeenCalledWith('tr-TR', { day: '2-digit', month: 'long', year: 'numeric' })
    } finally {
      made.mockRestore()
    }
  })
})

it('the modules of the first page make no date format while they load', async () => {
  const made = vi.spyOn(Intl, 'DateTimeFormat')
  try {
    vi.resetModules()
    await import('./format')
    await import('../../social/chatText')
    expect(made).not.toHaveBeenCalled()
  } finally {
    made.mockRestore()
  }
})

describe('mimeIcon', () => {
  it.each([
    ['image/png', 'pi pi-image'],
    ['video/mp4', 'pi pi-video'],
    ['audio/ogg', 'pi pi-volume-up'],
    ['application/pdf', 'pi pi-file-pdf'],
    ['text/plain', 'pi pi-file-edit'],
    ['text/pdf-notes', 'pi pi-file-pdf'],
    ['application/zip', 'pi pi-box'],
    ['application/vnd.rar', 'pi pi-box'],
    ['application/x-7z-compressed', 'pi pi-box'],
    ['image/zip', 'pi pi-image'],
    ['application/json', 'pi pi-file'],
    ['', 'pi pi-file'],
    [null, 'pi pi-file'],
  ])('%s gives %s', (type, icon) => {
    expect(mimeIcon(type)).toBe(icon)
  })
})

describe('platformIcons', () => {
  it.each([
    ['windows', 'pi pi-microsoft'],
    ['linux', 'pi pi-desktop'],
    ['macos', 'pi pi-apple'],
    ['android', 'pi pi-android'],
    ['ios', 'pi pi-mobile'],
    ['unknown', 'pi pi-question-circle'],
    ['beos', 'pi pi-question-circle'],
  ])('%s gives %s', (name, icon) => {
    expect(platformIcon(name)).toBe(icon)
  })
  it('has exactly the six platforms', () => {
    expect(Object.keys(platformIcons)).toEqual(['windows', 'linux', 'macos', 'android', 'ios', 'unknown'])
  })
})
