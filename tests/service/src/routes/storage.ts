// Cloud storage: for now only the search that the top bar uses, which finds nothing.

import { json } from '../http.ts';
import type { RouteFamily } from '../service.ts';

export const storage: RouteFamily = {
  name: 'storage',
  register(router, { accounts }) {
    router.get('/api/storage/search', (ctx) => {
      accounts.authenticate(ctx.headers);
      return json(200, { results: [] });
    });
  },
};
