// Keeps HTML from other people (mail, notes, assistant answers) from loading anything from the network
// when it is shown: a load tells its host that and when the text was read. Only inline `data:` resources
// stay, and, where the caller trusts one, resources of one origin. This is the sanitiser's half; the mail
// frame also carries a content security policy that forbids the same loads.
import type { DOMPurify as Purifier } from 'dompurify'

// Attributes through which an element loads something by itself when shown.
const LOADING_ATTRS = ['src', 'srcset', 'background', 'poster', 'lowsrc', 'dynsrc', 'data', 'action', 'formaction']
// Elements whose `href` loads rather than waits for a click.
const LINK_ELEMENTS = new Set(['a', 'area'])

/** Whether the URL is an inline `data:` resource. */
export function isDataUrl(url: string): boolean {
  return /^\s*data:/i.test(url)
}

/** Whether the URL is inline or, when an origin is given, an absolute URL of exactly that origin. */
export function isAllowedLoad(url: string, origin: string | null): boolean {
  if (isDataUrl(url)) return true
  if (!origin) return false
  try {
    return new URL(url.trim()).origin === origin
  } catch {
    return false // relative (or protocol-relative) paths resolve against the page, not the service
  }
}

const CSS_URL = /url\s*\(\s*(?:"([^"]*)"|'([^']*)'|([^)]*?))\s*\)/gi
// A quoted text that names a resource by scheme or host, as image-set("…") and @import "…" take them.
const CSS_QUOTED_URL = /(["'])\s*(?!data:)(?:[a-z][a-z0-9+.-]*:|\/\/)[^"']*\1/gi

/** CSS with every load other than an inline one taken out. Escapes could spell any of it, so CSS with a
 * backslash is dropped whole. */
export function cssWithoutRemote(css: string): string {
  if (css.includes('\\')) return ''
  return css
    .replace(/@import[^;]*;?/gi, '')
    .replace(CSS_URL, (whole, dq?: string, sq?: string, bare?: string) => (isDataUrl(dq ?? sq ?? bare ?? '') ? whole : 'none'))
    .replace(CSS_QUOTED_URL, '""')
}

/** Adds the hooks to a DOMPurify instance of its own: loads only inline, or from `origin()` when it gives one. */
export function keepLoadsLocal(purifier: Purifier, origin: () => string | null = () => null): void {
  purifier.addHook('afterSanitizeAttributes', (node) => {
    const el = node as Element
    if (!el.getAttribute) return
    const allowed = origin()
    for (const name of LOADING_ATTRS) {
      const value = el.getAttribute(name)
      if (value === null) continue
      const keep = name === 'srcset' ? isDataUrl(value) && !value.includes(',') : isAllowedLoad(value, allowed)
      if (!keep) el.removeAttribute(name)
    }
    if (!LINK_ELEMENTS.has(el.nodeName.toLowerCase()))
      for (const name of ['href', 'xlink:href']) {
        const value = el.getAttribute(name)
        if (value !== null && !isAllowedLoad(value, allowed)) el.removeAttribute(name)
      }
    const style = el.getAttribute('style')
    if (style !== null) {
      const clean = cssWithoutRemote(style)
      if (clean.trim()) el.setAttribute('style', clean)
      else el.removeAttribute('style')
    }
    if (el.nodeName.toLowerCase() === 'style') el.textContent = cssWithoutRemote(el.textContent ?? '')
  })
}
