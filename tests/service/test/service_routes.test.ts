import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { call, create_user, sign_in, start_service, type RunningService } from './helpers.ts';

describe('module list, notes visits, search and shares', () => {
  let service: RunningService;
  let token: string;
  before(async () => {
    service = await start_service();
    await create_user(service, { username: 'gezgin', password: 'parola123' });
    token = await sign_in(service, 'gezgin', 'parola123');
  });
  after(async () => {
    await service.stop();
  });

  test('the module list is an empty array until the control sets one, in either form', async () => {
    assert.deepEqual((await call(service, 'GET', '/api/app-modules?t=1')).body, []);
    for (const answer of [['server', '/server/ssh'], { disabled: ['server'], message: 'Bakım', updatedAt: '2026-01-01T00:00:00Z' }]) {
      assert.equal((await call(service, 'POST', '/__control/modules', { body: answer })).status, 204);
      assert.deepEqual((await call(service, 'GET', '/api/app-modules')).body, answer);
    }
  });

  test('signed-in routes answer, and refuse without a token', async () => {
    const cases: [string, string, number, unknown][] = [
      ['POST', '/api/notes/visit', 204, undefined],
      ['POST', '/api/notes/leave', 204, undefined],
      ['GET', '/api/storage/search?q=rapor&limit=8', 200, { results: [] }],
      ['GET', '/api/friend-shares/shared-with-me?includeHidden=false', 200, { shares: [] }],
    ];
    for (const [method, path, status, body] of cases) {
      const answer = await call(service, method, path, { token });
      assert.deepEqual([answer.status, answer.body], [status, body], `${method} ${path}`);
      assert.equal((await call(service, method, path)).status, 401, `${method} ${path} without token`);
    }
  });

  test('unknown routes are 404 with an error text', async () => {
    const answer = await call(service, 'GET', '/api/nothing/here', { token });
    assert.deepEqual([answer.status, answer.body], [404, { error: 'Bulunamadı' }]);
  });
});
