// The UI's sections and pages. The router's page routes, the top bar, the side rail, the mobile sheet,
// the home tiles, the page search and module gating all read this one table.
import type { Platform } from '../platform'

export interface NavPage {
  label: string
  path: string
  icon: string
  /** The platforms that offer the page; absent means every platform, the plain web included. */
  platforms?: readonly Platform[]
}

export interface NavSection {
  id: string
  label: string
  icon: string
  pages: readonly NavPage[]
}

const NATIVE: readonly Platform[] = ['desktop', 'android']
const DESKTOP_ONLY: readonly Platform[] = ['desktop']

export const navigationTree: readonly NavSection[] = [
  { id: 'home', label: 'Ana Sayfa', icon: 'pi pi-home', pages: [{ label: 'Genel', path: '/home', icon: 'pi pi-home' }] },
  {
    id: 'sharing',
    label: 'Paylaşım',
    icon: 'pi pi-share-alt',
    pages: [{ label: 'Dosya Paylaşım', path: '/sharing/files', icon: 'pi pi-upload' }],
  },
  {
    id: 'storage',
    label: 'Depolama',
    icon: 'pi pi-folder',
    pages: [
      { label: 'Dosya Yöneticisi', path: '/storage/files', icon: 'pi pi-folder-open' },
      { label: 'Benimle Paylaşılanlar', path: '/storage/shared', icon: 'pi pi-users' },
      { label: 'Notlarım', path: '/storage/notes', icon: 'pi pi-pencil' },
      { label: 'Senkronizasyon', path: '/storage/sync', icon: 'pi pi-sync', platforms: NATIVE },
      { label: 'Pano', path: '/storage/clipboard', icon: 'pi pi-clipboard', platforms: DESKTOP_ONLY },
    ],
  },
  {
    id: 'server',
    label: 'Sunucu',
    icon: 'pi pi-server',
    pages: [
      { label: 'SSH', path: '/server/ssh', icon: 'pi pi-code', platforms: NATIVE },
      { label: 'Database', path: '/server/database', icon: 'pi pi-database', platforms: NATIVE },
      { label: 'Redis', path: '/server/redis', icon: 'pi pi-bolt', platforms: NATIVE },
      { label: 'Mail', path: '/server/mail', icon: 'pi pi-envelope' },
    ],
  },
  {
    id: 'media',
    label: 'Medya',
    icon: 'pi pi-video',
    pages: [{ label: 'Party ile İzle', path: '/media/watch-party', icon: 'pi pi-play' }],
  },
  {
    id: 'tools',
    label: 'Araçlar',
    icon: 'pi pi-wrench',
    pages: [
      { label: 'Network', path: '/tools/network', icon: 'pi pi-wifi', platforms: NATIVE },
      { label: 'Archive', path: '/tools/archive', icon: 'pi pi-box', platforms: NATIVE },
    ],
  },
  {
    id: 'community',
    label: 'Community',
    icon: 'pi pi-users',
    pages: [
      { label: 'Akış', path: '/community/feed', icon: 'pi pi-comments' },
      { label: 'Uygulamalar', path: '/community/apps', icon: 'pi pi-th-large' },
      { label: 'Sesli Sohbet', path: '/community/voice', icon: 'pi pi-microphone', platforms: DESKTOP_ONLY },
    ],
  },
  {
    id: 'gamemanager',
    label: 'Game Manager',
    icon: 'pi pi-box',
    pages: [{ label: 'Projeler', path: '/gamemanager', icon: 'pi pi-box' }],
  },
]

export const DEFAULT_ROUTE = '/home'

/** True when `pagePath` is `path` itself or a prefix of it followed by "/". */
export function pathIsUnder(path: string, pagePath: string): boolean {
  return path === pagePath || path.startsWith(pagePath + '/')
}

export interface PageMatch {
  page: NavPage
  section: NavSection
}

/** The page a path belongs to: the longest page path that equals the path or is followed in it by "/". */
export function matchPage(path: string, tree: readonly NavSection[] = navigationTree): PageMatch | null {
  let best: PageMatch | null = null
  for (const section of tree) {
    for (const page of section.pages) {
      if (pathIsUnder(path, page.path) && (!best || page.path.length > best.page.path.length)) best = { page, section }
    }
  }
  return best
}

/** The section to highlight for a path: the first, in table order, with a page path that prefixes it. */
export function sectionOfPath(path: string, tree: readonly NavSection[] = navigationTree): NavSection | null {
  return tree.find((s) => s.pages.some((p) => path.startsWith(p.path))) ?? null
}

/** The navigation title of a page: "<section label> — <page label>". */
export function pageTitle(section: NavSection, page: NavPage): string {
  return `${section.label} — ${page.label}`
}
