// The size texts of the storage pages: each page words sizes a little differently, in steps of 1024.
const UNITS = ['B', 'KB', 'MB', 'GB', 'TB', 'PB'] as const

function scaled(size: number): { value: number; unit: string } {
  const i = Math.min(UNITS.length - 1, Math.max(0, Math.floor(Math.log(size) / Math.log(1024))))
  return { value: size / 1024 ** i, unit: UNITS[i]! }
}

/** Tiles and the quota: empty for 0 or none; one decimal with a trailing ".0" dropped (1,536 → "1.5 KB"). */
export function tileSize(size: number | null | undefined): string {
  if (!size || size <= 0) return ''
  const { value, unit } = scaled(size)
  return `${value.toFixed(1).replace(/\.0$/, '')} ${unit}`
}

/** The properties dialog: "0 B" for 0 or none; at most two decimals, trailing zeros dropped. */
export function detailSize(size: number | null | undefined): string {
  if (!size || size <= 0) return '0 B'
  const { value, unit } = scaled(size)
  return `${Number(value.toFixed(2))} ${unit}`
}

/** The shared link page: "0 B" for 0 or none; always one decimal (512 → "512.0 B"). */
export function linkSize(size: number | null | undefined): string {
  if (!size || size <= 0) return '0 B'
  const { value, unit } = scaled(size)
  return `${value.toFixed(1)} ${unit}`
}

/** Sorting by name with the Turkish collation at base strength (case and accents ignored). */
export const byName = new Intl.Collator('tr', { sensitivity: 'base' })

/** Folders first, then files, each group by name. */
export function foldersFirst<T>(items: readonly T[], type: (t: T) => string, name: (t: T) => string): T[] {
  return [...items].sort((a, b) => {
    const fa = type(a) === 'folder' ? 0 : 1
    const fb = type(b) === 'folder' ? 0 : 1
    return fa - fb || byName.compare(name(a), name(b))
  })
}
