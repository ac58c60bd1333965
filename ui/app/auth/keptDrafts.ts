// What the user was sending when the service ended the session. A save or send holds its typed work here
// while it is on its way; when the answer is a lost sign-in (the session ends under it and every page
// resets) the work stays, in memory only, until the same user signs in again and the page that owned it
// takes it back. An explicit sign-out, or another user signing in, drops it.
import { reactive } from 'vue'

interface Kept {
  owner: string
  value: unknown
}

const kept = reactive(new Map<string, Kept>())
let currentUser: () => { signedIn: boolean; name: string } = () => ({ signedIn: false, name: '' })

/** Tells the drafts who is signed in; the auth store calls it once. */
export function watchSignedIn(user: () => { signedIn: boolean; name: string }): void {
  currentUser = user
}

/** Holds what `place` is sending while it is on its way. */
export function holdDraft(place: string, value: unknown): void {
  kept.set(place, { owner: currentUser().name, value })
}

/** The send of `place` has ended: its work is let go unless the session ended under it. */
export function settleDraft(place: string): void {
  if (currentUser().signedIn) kept.delete(place)
}

/** Lets go of the work of `place` at once. */
export function releaseDraft(place: string): void {
  kept.delete(place)
}

/** The work `place` held when the session ended, for the user now signed in; taken, so it comes back once. */
export function takeDraft<T>(place: string): T | undefined {
  const entry = kept.get(place)
  const user = currentUser()
  if (!entry || !user.signedIn) return undefined
  kept.delete(place)
  return entry.owner === user.name ? (entry.value as T) : undefined
}

/** Whether a lost sign-in left typed work to give back. */
export function hasKeptDrafts(): boolean {
  return kept.size > 0
}

/** Forgets every kept draft but those of `owner` (all of them when none is given). */
export function dropDrafts(owner?: string): void {
  for (const [place, entry] of kept) if (owner === undefined || entry.owner !== owner) kept.delete(place)
}

/** What the sign-in page adds to the reason the session ended when typed work waits. */
export const DRAFTS_KEPT_TEXT = 'Yazdıkların saklandı; yeniden giriş yapınca kaldığın yerde olacak.'
