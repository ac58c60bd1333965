// The user's texts for failed requests.
import { TAKEDOWN_TEXT } from './config'

export const TOO_MANY_TEXT = 'Çok sık istek; biraz sonra tekrar dene'
export const UNREACHABLE_TEXT = 'Sunucuya ulaşılamadı'

/** The takedown notice with the service's support address (a deployment setting). */
export function takedownText(): string {
  return TAKEDOWN_TEXT
}

/** True for content removed after a complaint: status 451, or an error text naming "HTTP 451". */
export function isTakedown(status: number | undefined, error: string | undefined): boolean {
  return status === 451 || (typeof error === 'string' && error.includes('HTTP 451'))
}

/** The user's text for a failed result. */
export function mapApiError(result: { status?: number; error?: string }, fallback = ''): string {
  if (isTakedown(result.status, result.error)) return takedownText()
  if (result.status === 429) return TOO_MANY_TEXT
  if (result.status === 0) return UNREACHABLE_TEXT
  return result.error || fallback
}

/** The user's text of a result that failed (else `fallback`, for an answer that did not do what was asked). */
export function failureText(result: { ok: boolean; status?: number; error?: string }, fallback: string): string {
  return result.ok ? fallback : mapApiError(result, fallback)
}
