import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { call, create_user, sign_in, start_service, type RunningService } from './helpers.ts';

describe('notifications REST', () => {
  let service: RunningService;
  let token: string;
  let otherToken: string;
  const ids: number[] = [];

  before(async () => {
    service = await start_service();
    await create_user(service, { username: 'okur', password: 'parola123' });
    await create_user(service, { username: 'baska', password: 'parola123' });
    token = await sign_in(service, 'okur', 'parola123');
    otherToken = await sign_in(service, 'baska', 'parola123');
    for (let i = 1; i <= 5; i++) {
      const added = await call(service, 'POST', '/__control/notifications', {
        body: { username: 'okur', type: 'file_share', title: `Başlık ${i}`, message: `İleti ${i}`, readAt: i === 1 ? '2026-01-01T00:00:00Z' : null },
      });
      assert.equal(added.status, 201);
      ids.push(added.body.id as number);
    }
    await call(service, 'POST', '/__control/notifications', { body: { username: 'baska', type: 'reminder', title: 'Onun' } });
  });
  after(async () => {
    await service.stop();
  });

  const page = (query: string) => call(service, 'GET', `/api/notifications${query}`, { token });

  test('pages run newest first and the cursor leads to the older page until there is none', async () => {
    const first = await page('?limit=2');
    assert.equal(first.status, 200);
    assert.deepEqual(first.body.items.map((item: any) => item.title), ['Başlık 5', 'Başlık 4']);
    assert.equal(first.body.unreadCount, 4);
    assert.equal(typeof first.body.nextBefore, 'string');
    const second = await page(`?limit=2&before=${encodeURIComponent(first.body.nextBefore)}`);
    assert.deepEqual(second.body.items.map((item: any) => item.title), ['Başlık 3', 'Başlık 2']);
    const last = await page(`?limit=2&before=${encodeURIComponent(second.body.nextBefore)}`);
    assert.deepEqual(last.body.items.map((item: any) => item.title), ['Başlık 1']);
    assert.equal(last.body.nextBefore, null);

    const record = first.body.items[0];
    assert.deepEqual(Object.keys(record).sort(), ['createdAt', 'id', 'message', 'readAt', 'title', 'type']);
    assert.equal(last.body.items[0].readAt, '2026-01-01T00:00:00Z');
    // Without a limit all five fit on the default page.
    assert.equal((await page('')).body.items.length, 5);
  });

  test('read, read-all, delete and clear change only the caller\'s notifications', async () => {
    const count = async (t = token) => (await call(service, 'GET', '/api/notifications/unread-count', { token: t })).body.unreadCount;
    assert.equal(await count(), 4);
    assert.equal((await call(service, 'POST', `/api/notifications/${ids[4]}/read`, { token, body: {} })).status, 204);
    assert.equal(await count(), 3);
    // Reading it again changes nothing.
    await call(service, 'POST', `/api/notifications/${ids[4]}/read`, { token, body: {} });
    assert.equal(await count(), 3);

    // Another user's notification is not found for this one.
    assert.equal((await call(service, 'POST', `/api/notifications/${ids[3]}/read`, { token: otherToken, body: {} })).status, 404);
    assert.equal((await call(service, 'DELETE', `/api/notifications/${ids[3]}`, { token: otherToken })).status, 404);

    assert.equal((await call(service, 'DELETE', `/api/notifications/${ids[3]}`, { token })).status, 204);
    assert.equal(await count(), 2);
    assert.equal((await call(service, 'DELETE', `/api/notifications/${ids[3]}`, { token })).status, 404);

    assert.equal((await call(service, 'POST', '/api/notifications/read-all', { token, body: {} })).status, 204);
    assert.equal(await count(), 0);
    assert.equal((await page('')).body.items.length, 4);

    assert.equal((await call(service, 'DELETE', '/api/notifications', { token })).status, 204);
    assert.deepEqual((await page('')).body, { items: [], unreadCount: 0, nextBefore: null });
    assert.equal(await count(otherToken), 1);
  });

  test('every notifications route needs a sign-in', async () => {
    const routes: [string, string][] = [
      ['GET', '/api/notifications'],
      ['GET', '/api/notifications/unread-count'],
      ['POST', '/api/notifications/1/read'],
      ['POST', '/api/notifications/read-all'],
      ['DELETE', '/api/notifications/1'],
      ['DELETE', '/api/notifications'],
    ];
    for (const [method, path] of routes) assert.equal((await call(service, method, path)).status, 401, `${method} ${path}`);
  });

  test('control: a notification needs a known user and valid times', async () => {
    assert.equal((await call(service, 'POST', '/__control/notifications', { body: { username: 'ghost' } })).status, 404);
    assert.equal((await call(service, 'POST', '/__control/notifications', { body: { username: 'okur', createdAt: 'dün' } })).status, 400);
  });
});
