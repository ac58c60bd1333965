// How long the auth pages wait on their own.

/** A failed second factor without a fresh pending token waits this long before going back to sign-in. */
export const BACK_TO_LOGIN_MS = 2500

/** The lock screen checks this often whether the lock was lifted. */
export const LOCK_CHECK_MS = 20_000
