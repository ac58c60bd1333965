// Release notes come from the service: Markdown, rendered like every other outside Markdown and passed
// through the same allow-list sanitiser. HTML written into the notes is shown as the text it is, so a
// tag in a changelog ("fixed a <script> injection") reads as written and never becomes markup.
import { renderMarkdown } from '../util/markdown'

/** The notes as safe HTML; raw HTML in them shows as text. */
export function renderReleaseNotes(body: string): string {
  return renderMarkdown(body, { escapeRawHtml: true })
}
