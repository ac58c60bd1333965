// Per-account failure records of the saved mail accounts, kept in local storage, that space out the
// automatic attempts of accounts that cannot be reached: 1, 5, 15 and then 60 minutes.

import { ref } from 'vue'

export const HEALTH_KEY = 'zemlor.mailHealth'
export const BACKOFF_MINUTES = [1, 5, 15, 60] as const
export const DEFAULT_FAILURE_TEXT = 'Bağlanamadı'

export interface HealthEntry {
  fails: number
  nextAt: number
  error: string
}

type Records = Record<string, HealthEntry>

function read(): Records {
  try {
    const raw = localStorage.getItem(HEALTH_KEY)
    const parsed: unknown = raw ? JSON.parse(raw) : {}
    return parsed && typeof parsed === 'object' && !Array.isArray(parsed) ? (parsed as Records) : {}
  } catch {
    return {}
  }
}

let records: Records = read()
/** Changes with every write, so that views showing the records follow them. */
export const healthVersion = ref(0)

function save(): void {
  healthVersion.value++
  try {
    localStorage.setItem(HEALTH_KEY, JSON.stringify(records))
  } catch {
    // A full or refused storage loses the records, nothing else.
  }
}

/** The wait after the n-th consecutive failure, in minutes. */
export function backoffMinutes(fails: number): number {
  return BACKOFF_MINUTES[Math.min(Math.max(fails, 1), BACKOFF_MINUTES.length) - 1]!
}

export const mailAccountHealth = {
  isDue(id: number | string, now = Date.now()): boolean {
    const entry = records[String(id)]
    return !entry || entry.nextAt <= now
  },
  hasFailure(id: number | string): boolean {
    return String(id) in records
  },
  get(id: number | string): HealthEntry | undefined {
    return records[String(id)]
  },
  recordFailure(id: number | string, error?: string, now = Date.now()): HealthEntry {
    const fails = (records[String(id)]?.fails ?? 0) + 1
    const entry = { fails, nextAt: now + backoffMinutes(fails) * 60_000, error: error || DEFAULT_FAILURE_TEXT }
    records = { ...records, [String(id)]: entry }
    save()
    return entry
  },
  clear(id: number | string): void {
    if (!(String(id) in records)) return
    const { [String(id)]: _gone, ...rest } = records
    records = rest
    save()
  },
}

/** Reads the records again, as a fresh start of the UI does (for tests). */
export function reloadHealthForTests(): void {
  records = read()
}
