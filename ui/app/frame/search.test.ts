// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { filterNavigation } from '../nav/gating'
import { navigationTree } from '../nav/navigationTree'
import { platform } from '../platform'
import { foldTurkish, searchPages } from './search'

describe('foldTurkish', () => {
  it.each([
    ['Ş', 's'],
    ['ŞİFRE', 'sifre'],
    ['IĞDIR', 'igdir'],
    ['Işık', 'isik'],
    ['Göz Çünkü', 'goz cunku'],
    ['café', 'cafe'],
    ['Senkronizasyon', 'senkronizasyon'],
  ])('%s folds to %s', (text, folded) => {
    expect(foldTurkish(text)).toBe(folded)
  })
})

describe('searchPages', () => {
  const all = () => {
    platform.value = 'desktop'
    const navigation = filterNavigation([])
    platform.value = 'web'
    return navigation
  }
  const summary = (query: string) => searchPages(query, all()).map((h) => [h.page.label, h.score])

  it('finds "Senkronizasyon" for "senk" with score 3', () => {
    expect(summary('senk')).toEqual([['Senkronizasyon', 3]])
  })

  it('folds the query too: "Ş" finds labels with an "s"', () => {
    const labels = searchPages('Ş', all()).map((h) => h.page.label)
    expect(labels).toContain('SSH')
    expect(labels.length).toBeGreaterThan(0)
    expect(searchPages('Ş', all())).toEqual(searchPages('s', all()))
  })

  it('finds every visible server page with score 1 for "sunucu"', () => {
    expect(summary('sunucu')).toEqual([
      ['SSH', 1],
      ['Database', 1],
      ['Redis', 1],
      ['Mail', 1],
    ])
    platform.value = 'web'
    expect(searchPages('sunucu', filterNavigation([])).map((h) => h.page.label)).toEqual(['Mail'])
  })

  it('ranks a start over a containment over a section or path match, ties in table order, at most eight', () => {
    expect(summary('pa')).toEqual([
      ['Pano', 3],
      ['Party ile İzle', 3],
      ['Dosya Paylaşım', 2],
      ['Benimle Paylaşılanlar', 2],
    ])
    expect(summary('net')).toEqual([
      ['Network', 3],
      ['Dosya Yöneticisi', 2],
    ])
    expect(summary('ARAÇ')).toEqual([
      ['Network', 1],
      ['Archive', 1],
    ])
    expect(summary('/gamem')).toEqual([['Projeler', 1]])
    expect(summary('server').map(([, s]) => s)).toEqual([1, 1, 1, 1])
    expect(searchPages('a', all())).toHaveLength(8)
  })

  it('finds nothing for a query that no label, section or path holds, or an empty one', () => {
    expect(summary('zzzq')).toEqual([])
    expect(summary('   ')).toEqual([])
    expect(navigationTree).toHaveLength(8)
  })
})
