// Which preview a stored file gets, from its content type (first match wins).
export type PreviewKind = 'image' | 'video' | 'audio' | 'pdf' | 'html' | 'text' | 'none'

export function previewKind(contentType: string | null | undefined): PreviewKind {
  const type = (contentType ?? '').toLowerCase()
  if (type.startsWith('image/')) return 'image'
  if (type.startsWith('video/')) return 'video'
  if (type.startsWith('audio/')) return 'audio'
  if (type === 'application/pdf') return 'pdf'
  if (type === 'text/html') return 'html'
  if (type.startsWith('text/') || type.includes('json') || type.includes('xml') || type.includes('javascript')) return 'text'
  return 'none'
}

/**
 * The type an image's bytes are shown as: SVG always as "image/svg+xml", other images as their own
 * image type. Only an image element shows them, where a script inside never runs.
 */
export function imageBlobType(contentType: string): string {
  const type = contentType.toLowerCase()
  return type.includes('svg') ? 'image/svg+xml' : type
}
