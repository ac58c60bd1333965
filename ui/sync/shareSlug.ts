// The folder a share made with this user lands in below the mirror root: named after the owner's
// device, stable across toggles.
import type { SyncShareMirror } from './syncCommands'

/** The device name folded to lower-case ASCII letters and digits joined by "-". */
export function slugOf(name: string): string {
  return name
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '')
}

/**
 * The slug of a share's device folder. The slug already stored for the share wins, so switching the
 * mirror off and on again never moves the copy; a device name that folds to nothing gives
 * "device-<id>", the same on every toggle.
 */
export function shareDeviceSlug(
  share: { id: number; deviceId: number; deviceName?: string | null },
  stored: readonly SyncShareMirror[],
): string {
  const kept = stored.find((m) => m.shareId === share.id)?.deviceSlug
  if (kept) return kept
  const fallback = `device-${share.deviceId}`
  return slugOf(share.deviceName || fallback) || fallback
}
