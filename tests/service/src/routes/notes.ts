// Visit tracking of the notes page; the answers carry nothing.

import { no_content } from '../http.ts';
import type { RouteFamily } from '../service.ts';

export const notes: RouteFamily = {
  name: 'notes',
  register(router, { accounts }) {
    for (const action of ['visit', 'leave']) {
      router.post(`/api/notes/${action}`, (ctx) => {
        accounts.authenticate(ctx.headers);
        return no_content();
      });
    }
  },
};
