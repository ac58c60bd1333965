// Shares between friends: for now only the list of items shared with the user, which is empty.

import { json } from '../http.ts';
import type { RouteFamily } from '../service.ts';

export const friendShares: RouteFamily = {
  name: 'friend-shares',
  register(router, { accounts }) {
    router.get('/api/friend-shares/shared-with-me', (ctx) => {
      accounts.authenticate(ctx.headers);
      return json(200, { shares: [] });
    });
  },
};
