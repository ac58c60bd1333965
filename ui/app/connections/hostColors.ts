// One colour per host, shared by every view that shows hosts (database, Redis, SSH): the user's choice
// from local storage ("sshHostColors"), else one derived from the host name.
import { reactive } from 'vue'

export const HOST_COLORS_KEY = 'sshHostColors'

export const hostColorPalette: readonly string[] = [
  '#2DD4BF',
  '#60A5FA',
  '#F472B6',
  '#FBBF24',
  '#A78BFA',
  '#34D399',
  '#FB7185',
  '#38BDF8',
  '#FACC15',
  '#C084FC',
  '#4ADE80',
  '#F97316',
]

function loadColors(): Record<string, string> {
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(HOST_COLORS_KEY) ?? '')
    if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) {
      const out: Record<string, string> = {}
      for (const [host, colour] of Object.entries(parsed)) if (typeof colour === 'string') out[host] = colour
      return out
    }
  } catch {
    // missing or not JSON: every host gets its derived colour
  }
  return {}
}

const chosen = reactive<Record<string, string>>(loadColors())

/** 31-multiplier hash over the UTF-16 code units, kept as an unsigned 32-bit number. */
export function hostHash(host: string): number {
  let h = 0
  for (let i = 0; i < host.length; i++) h = (Math.imul(31, h) + host.charCodeAt(i)) >>> 0
  return h
}

export function hostColor(host: string): string {
  if (!host) return hostColorPalette[0]!
  return chosen[host] ?? hostColorPalette[hostHash(host) % hostColorPalette.length]!
}

export function setHostColor(host: string, colour: string): void {
  if (!host) return
  chosen[host] = colour
  try {
    localStorage.setItem(HOST_COLORS_KEY, JSON.stringify(chosen))
  } catch {
    // storage full or blocked: the colour still holds for this run
  }
}

/** Reloads the map from local storage (tests). */
export function reloadHostColors(): void {
  for (const key of Object.keys(chosen)) delete chosen[key]
  Object.assign(chosen, loadColors())
}
