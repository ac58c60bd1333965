// Room codes as users type them: trimmed, upper case, letters and digits only (at most 8). Anything
// else is no code at all, so it never reaches a request path.
const CODE = /^[A-Z0-9]{1,8}$/

/** The code in its canonical form, or null when the text is not a room code. */
export function normaliseCode(text: string | null | undefined): string | null {
  const code = (text ?? '').trim().toUpperCase()
  return CODE.test(code) ? code : null
}

/** The code as a path segment. */
export const codeSegment = (code: string): string => encodeURIComponent(code)
