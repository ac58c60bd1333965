// Opening the one native session of a page that holds one at a time (the database and Redis pages).
// The page may let the ask go while it connects (a sign-out, a reset): a session that connects after
// that is closed at once, and a failure is said only while the ask is still the page's.

/** Opens a session under a new id; gives the id, or null when it failed or the ask went stale. */
export async function openSession(
  open: (id: string) => Promise<unknown>,
  close: (id: string) => Promise<unknown>,
  stillWanted: () => boolean,
  fail: (error: unknown) => void,
): Promise<string | null> {
  const id = crypto.randomUUID()
  try {
    await open(id)
  } catch (e) {
    if (stillWanted()) fail(e)
    return null
  }
  if (!stillWanted()) {
    void close(id).catch(() => undefined)
    return null
  }
  return id
}
