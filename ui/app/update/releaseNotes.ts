// Release notes come from the service: Markdown, rendered like every other outside Markdown and passed
// through the same allow-list sanitiser. HTML written into the notes is shown as the text it is, so a
// tag in a changelog ("fixed a <script> injection") reads as written and never becomes markup.
import { Marked } from 'marked'
import { sanitizeHtml } from '../util/markdown'

function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`)
}

const marked = new Marked({
  gfm: true,
  breaks: true,
  async: false,
  renderer: {
    html: ({ text }) => escapeHtml(text),
  },
})

/** The notes as safe HTML; raw HTML in them shows as text. */
export function renderReleaseNotes(body: string): string {
  return sanitizeHtml(marked.parse(body) as string)
}
