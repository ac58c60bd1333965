// Foreign HTML shown in a sandboxed frame (a stored file's preview) must not call anyone: a sandbox
// without scripts still lets the document load images, style sheets and fonts, which tell their
// server that and when the file was opened. A policy placed before anything of the document forbids
// every load but inline styles and data: images. The document's own policies can only add to it:
// a browser enforces every policy it is given.
export const INERT_POLICY = "default-src 'none'; img-src data:; style-src 'unsafe-inline'; font-src data:; media-src data:"

/** `html` as a document that loads nothing from the network (for a frame's srcdoc). */
export function inertHtml(html: string): string {
  return `<meta http-equiv="Content-Security-Policy" content="${INERT_POLICY}">${html}`
}
