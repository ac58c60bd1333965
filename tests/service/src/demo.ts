// The demo account of the local first run, created once; a state folder keeps it for later runs.

import type { Accounts } from './accounts.ts';

export const DEMO_USERNAME = 'demo';
export const DEMO_PASSWORD = 'demo12345';
export const DEMO_EMAIL = 'demo@example.com';

// Gives true when the account was created now.
export function ensure_demo_account(accounts: Accounts): boolean {
  if (accounts.find_by_name(DEMO_USERNAME) !== undefined) return false;
  accounts.create({ username: DEMO_USERNAME, email: DEMO_EMAIL, password: DEMO_PASSWORD });
  return true;
}
