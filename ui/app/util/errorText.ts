// The text a view shows for a failure: the shell rejects with the native error text, other failures
// carry a message. Views show it unchanged.

/** The error itself when it is a non-empty text, else its non-empty message, else `fallback` (or the error as text). */
export function errorText(error: unknown, fallback = ''): string {
  if (typeof error === 'string' && error) return error
  if (error && typeof error === 'object' && 'message' in error) {
    const message = (error as { message: unknown }).message
    if (typeof message === 'string' && message) return message
  }
  return fallback || (error == null || error === '' ? '' : String(error))
}
