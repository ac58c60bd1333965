// The top bar's page search: Turkish-aware folding, so "sifre" finds "Şifre" and "ş" finds "s".
import type { NavPage, NavSection } from '../nav/navigationTree'

const TURKISH_TO_ASCII: Record<string, string> = { ı: 'i', ğ: 'g', ü: 'u', ş: 's', ö: 'o', ç: 'c' }

/** Lower-cases by Turkish rules, maps the Turkish letters to ASCII and drops combining marks. */
export function foldTurkish(text: string): string {
  return text
    .toLocaleLowerCase('tr')
    .replace(/[ığüşöç]/g, (c) => TURKISH_TO_ASCII[c]!)
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '')
}

export interface PageHit {
  page: NavPage
  section: NavSection
  score: number
}

export const MAX_PAGE_HITS = 8

/**
 * Pages for a query: 3 when the page label starts with it, 2 when the label contains it, 1 when the
 * section label or the path does; highest score first, ties in table order, at most eight.
 */
export function searchPages(query: string, navigation: readonly NavSection[]): PageHit[] {
  const q = foldTurkish(query.trim())
  if (!q) return []
  const hits: PageHit[] = []
  for (const section of navigation) {
    const sectionLabel = foldTurkish(section.label)
    for (const page of section.pages) {
      const label = foldTurkish(page.label)
      let score = 0
      if (label.startsWith(q)) score = 3
      else if (label.includes(q)) score = 2
      else if (sectionLabel.includes(q) || page.path.toLowerCase().includes(q)) score = 1
      if (score) hits.push({ page, section, score })
    }
  }
  // Array.prototype.sort is stable, so equal scores keep the table order.
  return hits.sort((a, b) => b.score - a.score).slice(0, MAX_PAGE_HITS)
}
