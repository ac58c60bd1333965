// Markdown from the service or other people (notes, assistant answers, release notes) to HTML that is
// safe to put in a page that can call every native command: the HTML passes an allow-list sanitiser.
import { Marked } from 'marked'
import DOMPurify from 'dompurify'
import { keepLoadsLocal } from './remoteLoads'

/** How a text is rendered; by default raw HTML in it goes to the sanitiser with the rest. */
export interface MarkdownOptions {
  /** Show raw HTML written into the text as the text it is instead of sanitising it (release notes). */
  escapeRawHtml?: boolean
  /**
   * Text from other people (notes, assistant answers): images, and whatever else loads by itself, only
   * inline (`data:`) or from this origin (the service's; empty: inline only). Absent: images as written.
   */
  imageOrigin?: string
}

// One renderer for the whole UI. Parsing is synchronous, so the option of the call in progress can sit
// in a variable that the HTML rule reads.
let escapeRaw = false
let imageOrigin: string | null = null
const marked = new Marked({
  gfm: true,
  breaks: true,
  async: false,
  renderer: {
    html(token) {
      return escapeRaw ? escapeHtml(token.text) : false
    },
  },
})

const ALLOWED_TAGS = [
  'a', 'b', 'blockquote', 'br', 'code', 'del', 'em', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'hr', 'i', 'img',
  'input', 'li', 'ol', 'p', 'pre', 's', 'span', 'strong', 'sub', 'sup', 'table', 'tbody', 'td', 'th',
  'thead', 'tr', 'ul',
]
const ALLOWED_ATTR = ['href', 'title', 'alt', 'src', 'align', 'start', 'type', 'checked', 'disabled', 'class']
// Links and images only to the web, mail, in-page anchors and relative paths.
const ALLOWED_URI_REGEXP = /^(?:(?:https?|mailto):|[^a-z]|[a-z+.-]+(?:[^a-z+.\-:]|$))/i

/** The text with the five HTML-special characters as character references. */
export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`)
}

// The sanitiser for text whose loads are kept to one origin; its hooks read the call's origin.
let localPurifier: typeof DOMPurify | null = null
function purifierFor(origin: string | null): typeof DOMPurify {
  if (origin === null) return DOMPurify
  if (!localPurifier) {
    localPurifier = DOMPurify(window)
    keepLoadsLocal(localPurifier, () => imageOrigin)
  }
  return localPurifier
}

/** Sanitises HTML with the allow-list: no scripts, no event handlers, no javascript: links. */
export function sanitizeHtml(html: string): string {
  // Without a DOM to sanitise with, the text is shown as text rather than trusted as HTML.
  if (!DOMPurify.isSupported) return escapeHtml(html)
  return purifierFor(imageOrigin).sanitize(html, {
    ALLOWED_TAGS,
    ALLOWED_ATTR,
    ALLOWED_URI_REGEXP,
    ALLOW_DATA_ATTR: false,
  })
}

/** GitHub-flavoured Markdown with single line breaks kept, sanitised. */
export function renderMarkdown(text: string | null | undefined, options: MarkdownOptions = {}): string {
  escapeRaw = options.escapeRawHtml === true
  imageOrigin = options.imageOrigin ?? null
  try {
    return sanitizeHtml(marked.parse(text ?? '') as string)
  } finally {
    escapeRaw = false
    imageOrigin = null
  }
}

export const markdownRenderer = { render: renderMarkdown }
