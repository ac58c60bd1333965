// The text a view shows for a failed native call: the shell rejects with the native error text, other
// failures carry a message.

/** The error itself when it is a text, else its message when it has one, else `fallback`. */
export function errorText(error: unknown, fallback = ''): string {
  if (typeof error === 'string') return error
  if (error && typeof error === 'object' && 'message' in error) {
    const message = (error as { message: unknown }).message
    if (typeof message === 'string' && message) return message
  }
  return fallback || String(error)
}
