// Texts that the native side had to repair: bytes that were not UTF-8 arrive as U+FFFD, so saving such
// a text back would write U+FFFD over the bytes that are really stored. Editors keep them read-only.

export const LOSSY_TEXT = 'Bu değer UTF-8 değil — düzenlenemez'

/** Whether the text carries U+FFFD, the mark of bytes that could not be read as UTF-8. */
export function isLossyText(value: unknown): boolean {
  return typeof value === 'string' && value.includes('\uFFFD')
}
