// Too many wrong passwords for one user name block further attempts for a while. Kept in memory: a
// restart lifts every block.

export const MAX_FAILURES = 5;
export const BLOCK_MS = 60_000;
// Failures older than this no longer count towards a block.
const FAILURE_MEMORY_MS = 15 * 60_000;

interface Entry {
  failures: number;
  lastFailureAt: number;
  blockedUntil: number;
}

export class LoginLimiter {
  private readonly entries = new Map<string, Entry>();

  // Whole seconds until attempts are allowed again for this name, or 0 when they are allowed now.
  retry_after(username: string, now = Date.now()): number {
    const entry = this.entries.get(username.toLowerCase());
    if (entry === undefined || entry.blockedUntil <= now) return 0;
    return Math.ceil((entry.blockedUntil - now) / 1000);
  }

  failed(username: string, now = Date.now()): void {
    const key = username.toLowerCase();
    let entry = this.entries.get(key);
    if (entry === undefined || now - entry.lastFailureAt > FAILURE_MEMORY_MS) {
      entry = { failures: 0, lastFailureAt: now, blockedUntil: 0 };
      this.entries.set(key, entry);
    }
    entry.failures += 1;
    entry.lastFailureAt = now;
    if (entry.failures >= MAX_FAILURES) {
      entry.failures = 0;
      entry.blockedUntil = now + BLOCK_MS;
    }
  }

  succeeded(username: string): void {
    this.entries.delete(username.toLowerCase());
  }
}
