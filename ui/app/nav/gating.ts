// Module gating: which sections and pages the service's disabled list and the current platform switch
// off. Pure functions apart from reading `platform`.
import { platform } from '../platform'
import { matchPage, navigationTree, pageTitle, pathIsUnder, type NavPage, type NavSection } from './navigationTree'

export type DisabledSet = ReadonlySet<string> | readonly string[]

function has(set: DisabledSet, id: string): boolean {
  return Array.isArray(set) ? set.includes(id) : (set as ReadonlySet<string>).has(id)
}

/** The home page can never be switched off, so a careless list cannot strand the user. */
function isHome(id: string): boolean {
  return id === 'home' || id === '/home'
}

/** True when the list switches the path off: itself, its page or its page's section. */
export function isPathDisabled(path: string, disabled: DisabledSet): boolean {
  if (isHome(path)) return false
  if (has(disabled, path)) return true
  const match = matchPage(path)
  if (!match) return false
  return has(disabled, match.page.path) || has(disabled, match.section.id)
}

/** True when the section is off: named in the list, or every one of its pages is. */
export function isParentDisabled(section: NavSection, disabled: DisabledSet): boolean {
  if (section.id === 'home') return false
  if (has(disabled, section.id)) return true
  return section.pages.every((p) => has(disabled, p.path))
}

function offeredHere(page: NavPage): boolean {
  return !page.platforms || page.platforms.includes(platform.value)
}

/** True when the first page that the path falls under is not offered on this platform. */
export function isPlatformHidden(path: string): boolean {
  for (const section of navigationTree) {
    for (const page of section.pages) {
      if (pathIsUnder(path, page.path)) return !offeredHere(page)
    }
  }
  return false
}

/** The tree without what is switched off or not offered here; sections left empty are dropped. */
export function filterNavigation(disabled: DisabledSet, tree: readonly NavSection[] = navigationTree): NavSection[] {
  const out: NavSection[] = []
  for (const section of tree) {
    if (has(disabled, section.id) && section.id !== 'home') continue
    const pages = section.pages.filter((p) => (isHome(p.path) || !has(disabled, p.path)) && offeredHere(p))
    if (pages.length) out.push({ ...section, pages })
  }
  return out
}

/** "<section label> — <page label>" for a path inside the tree, else the path itself. */
export function labelForPath(path: string): string {
  const match = matchPage(path)
  return match ? pageTitle(match.section, match.page) : path
}
