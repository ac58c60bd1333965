// How the clipboard tab writes an item in one line, and the size limit it may store.
import { formatBytes } from '../app/util/format'
import { CLIP_MAX_MB } from './clipboardApi'
import type { ClipItem } from './clipCommands'

/** What the hub says was removed: one item, or a device's items (with how many of them are left). */
export interface ClipRemoved {
  id?: number | null
  deviceId?: number | null
  count?: number | null
}

/** The size limit in whole MB within 1…CLIP_MAX_MB (what the service accepts). */
export function clampMb(value: number): number {
  const whole = Math.round(Number.isFinite(value) ? value : 1)
  return Math.min(CLIP_MAX_MB, Math.max(1, whole))
}

/** An item in one line: a text's first non-blank line (80 characters at most), an image's or file's name. */
export function previewText(item: ClipItem | null | undefined): string {
  if (!item) return '—'
  if (item.kind === 'text') {
    const line = (item.text ?? '').split(/\r?\n/).find((l) => l.trim() !== '')
    return (line ?? '').slice(0, 80)
  }
  if (item.kind === 'image') return item.fileName || 'görsel'
  return `${item.fileName || 'dosya'} · ${formatBytes(item.size)}`
}
