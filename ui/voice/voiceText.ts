// Small rules of the voice page, kept apart so they read and test on their own.
import { badgeLabels } from '../app/util/format'

/** The microphone counts as speaking when it is not muted and its level is above 0.008. */
export function ownSpeaking(muted: boolean, level: number): boolean {
  return !muted && level > 0.008
}

/** A badge's label; a missing badge is "none", an unknown one shows nothing. */
export function badgeLabel(badge: string | null | undefined): string {
  return badgeLabels[badge ?? 'none'] ?? ''
}

/** An RTT above 150 ms is shown as bad. */
export function rttBad(ms: number): boolean {
  return ms > 150
}
