// Sign-ins waiting for their second factor, keyed by the pending token handed to the client. Every
// attempt consumes the token; a wrong code gets a fresh one until the attempts run out.

import { random_token } from './accounts.ts';

export const PENDING_LIFETIME_MS = 5 * 60_000;
export const MAX_CODE_ATTEMPTS = 5;

export interface PendingLogin {
  userId: number;
  expiresAt: number;
  attempts: number;
}

export class PendingLogins {
  private readonly entries = new Map<string, PendingLogin>();

  open(userId: number, attempts = 0): string {
    const token = random_token();
    this.entries.set(token, { userId, expiresAt: Date.now() + PENDING_LIFETIME_MS, attempts });
    return token;
  }

  // Removes and gives the pending sign-in; undefined when unknown or expired.
  take(token: string): PendingLogin | undefined {
    const entry = this.entries.get(token);
    this.entries.delete(token);
    if (entry === undefined || entry.expiresAt <= Date.now()) return undefined;
    return entry;
  }
}
