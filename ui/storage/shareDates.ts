// Dates of the public sharing page: earlier uploads in the short Turkish form (the raw text when it
// does not read as a time), upload boxes with two-digit day, month, hour and minute.
import { parseTime, lazyDateFormat } from '../app/util/format'

const shortForm = lazyDateFormat({ dateStyle: 'short', timeStyle: 'short' })
const boxForm = lazyDateFormat({ day: '2-digit', month: '2-digit', year: 'numeric', hour: '2-digit', minute: '2-digit' })

export function uploadDate(iso: string | null | undefined): string {
  const at = parseTime(iso)
  return at === null ? (iso ?? '') : shortForm.format(new Date(at))
}

export function boxDate(iso: string | null | undefined): string {
  const at = parseTime(iso)
  return at === null ? '—' : boxForm.format(new Date(at))
}

/** A local date and time of a form field ("2026-03-01T10:00") as the same instant in UTC; none when empty or unreadable. */
export function localToIso(value: string): string | undefined {
  if (!value) return undefined
  const time = new Date(value).getTime()
  return Number.isFinite(time) ? new Date(time).toISOString() : undefined
}
