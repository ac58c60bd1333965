// Saving bytes from the page on the plain web: a temporary link with the file name, clicked once.

/** Saves `blob` under `name` through the browser; the link's object URL is released after 1 s. */
export function saveBlob(blob: Blob, name = 'indirilen-dosya'): void {
  const url = URL.createObjectURL(blob)
  const link = document.createElement('a')
  link.href = url
  link.download = name
  link.rel = 'noopener'
  document.body.appendChild(link)
  link.click()
  link.remove()
  setTimeout(() => URL.revokeObjectURL(url), 1000)
}
