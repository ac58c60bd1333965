import assert from 'node:assert/strict';
import { Agent, request } from 'node:http';
import { after, before, beforeEach, describe, test } from 'node:test';
import { call, create_user, poll, sign_in, start_service, type RunningService } from './helpers.ts';

describe('control endpoints', () => {
  let service: RunningService;
  let token: string;

  before(async () => {
    service = await start_service();
    await create_user(service, { username: 'ayla', password: 'parola123' });
    token = await sign_in(service, 'ayla', 'parola123');
  });
  after(async () => {
    await service.stop();
  });
  beforeEach(async () => {
    await call(service, 'DELETE', '/__control/fault');
    await call(service, 'DELETE', '/__control/requests');
  });

  test('records every service request with method, path, query, headers and body, but no control request', async () => {
    await call(service, 'POST', '/api/auth/login?source=test&x=1', {
      body: { username: 'ayla', password: 'yanlış' },
      headers: { 'X-Device-Name': 'pc-1' },
    });
    await call(service, 'GET', '/api/auth/register-status');
    const recorded = (await call(service, 'GET', '/__control/requests')).body as any[];
    assert.deepEqual(
      recorded.map((entry) => [entry.method, entry.path]),
      [
        ['POST', '/api/auth/login'],
        ['GET', '/api/auth/register-status'],
      ],
    );
    const login = recorded[0];
    assert.deepEqual(login.query, { source: 'test', x: '1' });
    assert.equal(login.headers['x-device-name'], 'pc-1');
    assert.deepEqual(JSON.parse(login.body), { username: 'ayla', password: 'yanlış' });

    assert.equal((await call(service, 'DELETE', '/__control/requests')).status, 204);
    assert.deepEqual((await call(service, 'GET', '/__control/requests')).body, []);
  });

  test('numbers the connection each request came over', async () => {
    const get = (agent: Agent | false) =>
      new Promise<void>((resolve, reject) => {
        const req = request(`${service.base}/api/auth/register-status`, { agent }, (res) => {
          res.resume();
          res.on('end', resolve);
        });
        req.on('error', reject);
        req.end();
      });
    const kept = new Agent({ keepAlive: true, maxSockets: 1 });
    try {
      await get(kept);
      await get(kept);
      await get(false);
    } finally {
      kept.destroy();
    }
    const recorded = (await call(service, 'GET', '/__control/requests')).body as any[];
    const [first, second, third] = recorded.map((entry) => entry.connection);
    assert.equal(recorded.length, 3);
    assert.equal(typeof first, 'number');
    assert.equal(second, first);
    assert.notEqual(third, first);
  });

  test('a fault answers matching requests with its status, body and headers', async () => {
    const cases: { name: string; fault: Record<string, unknown>; method: string; path: string; faulted: boolean }[] = [
      { name: 'exact path', fault: { path: '/api/auth/me' }, method: 'GET', path: '/api/auth/me', faulted: true },
      { name: 'exact path ignores the query', fault: { path: '/api/auth/me' }, method: 'GET', path: '/api/auth/me?x=1', faulted: true },
      { name: 'exact path is not a prefix', fault: { path: '/api/notifications' }, method: 'GET', path: '/api/notifications/unread-count', faulted: false },
      { name: 'prefix with *', fault: { path: '/api/notifications*' }, method: 'GET', path: '/api/notifications/unread-count', faulted: true },
      { name: 'method matches', fault: { method: 'get', path: '/api/auth/me' }, method: 'GET', path: '/api/auth/me', faulted: true },
      { name: 'other method passes', fault: { method: 'POST', path: '/api/auth/me' }, method: 'GET', path: '/api/auth/me', faulted: false },
      { name: 'a path without a route', fault: { path: '/api/nowhere' }, method: 'GET', path: '/api/nowhere', faulted: true },
    ];
    for (const entry of cases) {
      await call(service, 'DELETE', '/__control/fault');
      const installed = await call(service, 'POST', '/__control/fault', {
        body: { status: 503, body: { error: 'Bakımdayız' }, headers: { 'Retry-After': '7' }, ...entry.fault },
      });
      assert.equal(installed.status, 201, entry.name);
      const answer = await call(service, entry.method, entry.path, { token });
      if (entry.faulted) {
        assert.equal(answer.status, 503, entry.name);
        assert.deepEqual(answer.body, { error: 'Bakımdayız' }, entry.name);
        assert.equal(answer.headers.get('retry-after'), '7', entry.name);
      } else {
        assert.notEqual(answer.status, 503, entry.name);
      }
    }
  });

  test('a text body is sent as it is, so a client can be given an answer that is not JSON', async () => {
    await call(service, 'POST', '/__control/fault', { body: { path: '/api/auth/me', status: 200, body: '{not json' } });
    const answer = await call(service, 'GET', '/api/auth/me', { token });
    assert.equal(answer.status, 200);
    assert.equal(answer.text, '{not json');
  });

  test('times limits how often a fault answers, then the real route answers again', async () => {
    await call(service, 'POST', '/__control/fault', { body: { path: '/api/auth/me', status: 500, times: 2 } });
    const statuses = [];
    for (let i = 0; i < 3; i++) statuses.push((await call(service, 'GET', '/api/auth/me', { token })).status);
    assert.deepEqual(statuses, [500, 500, 200]);
    assert.deepEqual((await call(service, 'GET', '/__control/fault')).body, []);
  });

  test('the first installed matching fault wins, and DELETE removes every fault', async () => {
    await call(service, 'POST', '/__control/fault', { body: { path: '/api/auth/*', status: 502 } });
    await call(service, 'POST', '/__control/fault', { body: { path: '/api/auth/me', status: 504 } });
    assert.equal((await call(service, 'GET', '/api/auth/me', { token })).status, 502);
    assert.equal((await call(service, 'DELETE', '/__control/fault')).status, 204);
    assert.equal((await call(service, 'GET', '/api/auth/me', { token })).status, 200);
  });

  test('a cut fault destroys the connection without an answer', async () => {
    await call(service, 'POST', '/__control/fault', { body: { path: '/api/auth/register-status', cut: true, times: 1 } });
    await assert.rejects(call(service, 'GET', '/api/auth/register-status'), TypeError);
    // The fault was used up and the server still serves.
    assert.deepEqual((await call(service, 'GET', '/api/auth/register-status')).body, { enabled: true });
  });

  test('a stall holds the answer back; the stalled client can give up and the server keeps serving', async () => {
    await call(service, 'POST', '/__control/fault', { body: { path: '/api/auth/register-status', stallMs: 600_000 } });
    const abort = new AbortController();
    let settled = false;
    const stalled = fetch(`${service.base}/api/auth/register-status`, { signal: abort.signal }).finally(() => {
      settled = true;
    });
    // Once the server has the request, the answer is still held back.
    await poll(async () => {
      const recorded = (await call(service, 'GET', '/__control/requests')).body as any[];
      return recorded.some((entry) => entry.path === '/api/auth/register-status') ? true : undefined;
    }, 'the stalled request to be recorded');
    assert.equal((await call(service, 'GET', '/api/auth/me', { token })).status, 200);
    assert.equal(settled, false);
    abort.abort();
    await assert.rejects(stalled, { name: 'AbortError' });
  });

  test('a held fault sends its head and body and then keeps the answer open', async () => {
    await call(service, 'POST', '/__control/fault', {
      body: { path: '/api/held', status: 200, body: 'x'.repeat(1000), hold: true, times: 1 },
    });
    const abort = new AbortController();
    const response = await fetch(`${service.base}/api/held`, { signal: abort.signal });
    assert.equal(response.status, 200);
    const reader = response.body!.getReader();
    let got = 0;
    while (got < 1000) {
      const { value, done } = await reader.read();
      assert.equal(done, false, 'the body ended early');
      got += value.length;
    }
    assert.equal(got, 1000);
    // Nothing more comes, and the answer does not end by itself.
    const next = await Promise.race([reader.read().then(() => 'more'), new Promise((r) => setTimeout(() => r('held'), 300))]);
    assert.equal(next, 'held');
    abort.abort();
    assert.equal((await call(service, 'GET', '/api/auth/me', { token })).status, 200);
  });

  test('a stall with a status answers that status once the stall is over; a stall alone then serves the route', async () => {
    await call(service, 'POST', '/__control/fault', { body: { path: '/api/auth/me', stallMs: 50, status: 504, times: 1 } });
    await call(service, 'POST', '/__control/fault', { body: { path: '/api/auth/me', stallMs: 50, times: 1 } });
    assert.equal((await call(service, 'GET', '/api/auth/me', { token })).status, 504);
    const served = await call(service, 'GET', '/api/auth/me', { token });
    assert.equal(served.status, 200);
    assert.equal(served.body.username, 'ayla');
  });

  test('a stall of the answer lets the route do its work first; a client that gives up never hears of it', async () => {
    await call(service, 'POST', '/__control/fault', {
      body: { method: 'POST', path: '/api/sync/devices', answerStallMs: 600_000, times: 1 },
    });
    const abort = new AbortController();
    let settled = false;
    const sent = fetch(`${service.base}/api/sync/devices`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
      body: JSON.stringify({ name: 'Yarım', platform: 'linux', fingerprint: 'c'.repeat(64) }),
      signal: abort.signal,
    }).finally(() => (settled = true));
    // The device is registered while its answer is still held.
    await poll(async () => {
      const listed = (await call(service, 'GET', '/api/sync/devices', { token })).body as any[];
      return listed.some((d) => d.name === 'Yarım') ? true : undefined;
    }, 'the registration');
    assert.equal(settled, false);
    abort.abort();
    await assert.rejects(sent);
    // The rule was used up: the next request is answered at once.
    const next = await call(service, 'GET', '/api/sync/devices', { token });
    assert.equal(next.status, 200);

    // With `cut`, the work is done and the connection then cut instead of answered.
    await call(service, 'POST', '/__control/fault', {
      body: { method: 'POST', path: '/api/sync/devices', answerStallMs: 10, cut: true, times: 1 },
    });
    await assert.rejects(
      fetch(`${service.base}/api/sync/devices`, {
        method: 'POST',
        headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
        body: JSON.stringify({ name: 'Kesik', platform: 'linux', fingerprint: 'd'.repeat(64) }),
      }),
    );
    const listed = (await call(service, 'GET', '/api/sync/devices', { token })).body as any[];
    assert.ok(listed.some((d) => d.name === 'Kesik'));
  });

  test('faults do not touch control endpoints', async () => {
    await call(service, 'POST', '/__control/fault', { body: { path: '/*', status: 500 } });
    assert.equal((await call(service, 'GET', '/__control/requests')).status, 200);
    assert.equal((await call(service, 'GET', '/api/auth/me', { token })).status, 500);
  });

  test('malformed faults are refused', async () => {
    const bad = [
      {},
      { path: 'api/auth/me', status: 500 },
      { path: '/api/auth/me' },
      { path: '/api/auth/me', status: 99 },
      { path: '/api/auth/me', status: 500, times: 0 },
      { path: '/api/auth/me', stallMs: -1 },
      { path: '/api/auth/me', cut: 'yes' },
      { path: '/api/auth/me', status: 500, headers: { 'X-A': 1 } },
      { path: '/api/auth/me', hold: true, stallMs: 10 },
      { path: '/api/auth/me', status: 200, hold: 'yes' },
      { path: '/api/auth/me', answerStallMs: -5 },
      { path: '/api/auth/me', answerStallMs: 10, status: 500 },
      { path: '/api/auth/me', answerStallMs: 10, hold: true },
    ];
    for (const body of bad) {
      const answer = await call(service, 'POST', '/__control/fault', { body });
      assert.equal(answer.status, 400, JSON.stringify(body));
      assert.equal(typeof answer.body.error, 'string');
    }
    assert.deepEqual((await call(service, 'GET', '/__control/fault')).body, []);
  });
});
