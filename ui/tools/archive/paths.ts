// How the archive view writes sizes and names of local paths.

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB', 'PB'] as const

/** "0 B" for 0, else the size in steps of 1024 with one decimal ("1.5 KB", "512.0 B"). */
export function formatSize(size: number): string {
  if (!size || !Number.isFinite(size) || size < 0) return '0 B'
  const i = Math.min(UNITS.length - 1, Math.max(0, Math.floor(Math.log(size) / Math.log(1024))))
  return `${(size / 1024 ** i).toFixed(1)} ${UNITS[i]}`
}

/** The last component of a path written with "/" or "\". */
export function fileName(path: string): string {
  const parts = path.split(/[/\\]/)
  return parts[parts.length - 1] ?? ''
}

/** The path without its last component; "/" for an entry of the root, empty without a separator. */
export function parentFolder(path: string): string {
  const at = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'))
  if (at > 0) return path.slice(0, at)
  return at === 0 ? path.slice(0, 1) : ''
}
