// The tests' own control endpoints: the request log, faults, and hub pushes and drops.

import { parse_fault } from '../faults.ts';
import { HttpError, json, no_content } from '../http.ts';
import type { RouteFamily } from '../service.ts';

// A username key that must be present: a text names a user, null means the anonymous connections.
function username_key(body: Record<string, unknown>): string | null {
  if (!('username' in body)) throw new HttpError(400, 'username is required (null for anonymous connections)');
  const { username } = body;
  if (username !== null && typeof username !== 'string') throw new HttpError(400, 'username must be a text or null');
  return username;
}

export const control: RouteFamily = {
  name: 'control',
  register(router, { recorder, faults, hub }) {
    router.get('/__control/requests', () => json(200, recorder.list()));
    router.delete('/__control/requests', () => {
      recorder.clear();
      return no_content();
    });

    router.get('/__control/fault', () => json(200, faults.list()));
    router.post('/__control/fault', (ctx) => {
      const rule = parse_fault(ctx.object());
      faults.add(rule);
      return json(201, rule);
    });
    router.delete('/__control/fault', () => {
      faults.clear();
      return no_content();
    });

    router.post('/__control/push', (ctx) => {
      const body = ctx.object();
      const username = username_key(body);
      const { method, args } = body;
      if (typeof method !== 'string' || method === '') throw new HttpError(400, 'method must be a non-empty text');
      if (args !== undefined && !Array.isArray(args)) throw new HttpError(400, 'args must be an array');
      return json(200, { delivered: hub.push(username, method, args ?? []) });
    });

    router.get('/__control/hub', () => json(200, hub.list()));
    router.post('/__control/hub/drop', (ctx) => {
      const body = ctx.object();
      const username = 'username' in body ? username_key(body) : undefined;
      return json(200, { dropped: hub.drop(username) });
    });
  },
};
