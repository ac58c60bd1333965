// Where the user goes after signing in: the page they left when an auth page opened, kept per tab.

export const RETURN_TO_KEY = 'auth.returnTo'
export const AUTH_PAGE_PATTERN = /^\/(login|register|verify|forgot)(\/|\?|$)/
export const FALLBACK_TARGET = '/home'

/** Remembers the full path the user is leaving; storage errors are ignored. */
export function rememberReturnTo(fullPath: string): void {
  try {
    sessionStorage.setItem(RETURN_TO_KEY, fullPath)
  } catch {
    // Without session storage the user lands on the home page, which is acceptable.
  }
}

/** The remembered path, unless it is missing or itself an auth page; otherwise "/home". */
export function returnTarget(): string {
  try {
    const stored = sessionStorage.getItem(RETURN_TO_KEY)
    if (!stored || AUTH_PAGE_PATTERN.test(stored)) return FALLBACK_TARGET
    return stored
  } catch {
    return FALLBACK_TARGET
  }
}
