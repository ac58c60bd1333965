// The demo account of the local first run, created once; a state folder keeps it for later runs.

import type { Accounts } from './accounts.ts';
import type { StorageModel } from './storage_model.ts';

export const DEMO_USERNAME = 'demo';
export const DEMO_PASSWORD = 'demo12345';
export const DEMO_EMAIL = 'demo@example.com';
// The demo account's storage limit, as a real account has one (the storage itself is not kept between runs).
export const DEMO_QUOTA_BYTES = 2 ** 30;

// Gives true when the account was created now.
export function ensure_demo_account(accounts: Accounts): boolean {
  if (accounts.find_by_name(DEMO_USERNAME) !== undefined) return false;
  accounts.create({ username: DEMO_USERNAME, email: DEMO_EMAIL, password: DEMO_PASSWORD });
  return true;
}

// Gives the demo account its storage limit; called at every start, since storage lives in memory.
export function apply_demo_quota(accounts: Accounts, storage: StorageModel): void {
  const demo = accounts.find_by_name(DEMO_USERNAME);
  if (demo !== undefined) storage.quotas.set(demo.id, DEMO_QUOTA_BYTES);
}
