import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { is_allowed_origin } from '../src/cors.ts';
import { call, start_service, type RunningService } from './helpers.ts';

const EXPOSED = 'X-Auth-Reason, Retry-After, Content-Range, Content-Length, Content-Disposition';

test('allowed origins: the page, and loopback pages only', () => {
  const cases: [string, boolean][] = [
    ['zemlor://localhost', true],
    ['http://localhost:5173', true],
    ['http://127.0.0.1:4173', true],
    ['https://localhost', true],
    ['zemlor://localhost.evil', false],
    ['zemlor://other', false],
    ['http://localhost.evil.example', false],
    ['https://evil.example', false],
    ['file://localhost', false],
    ['null', false],
    ['', false],
  ];
  for (const [origin, allowed] of cases) assert.equal(is_allowed_origin(origin), allowed, origin);
});

describe('CORS', () => {
  let service: RunningService;
  before(async () => {
    service = await start_service();
  });
  after(async () => {
    await service.stop();
  });

  test('a preflight is answered with the requested method and headers for the page origin', async () => {
    const answer = await call(service, 'OPTIONS', '/api/notifications/5', {
      headers: {
        Origin: 'zemlor://localhost',
        'Access-Control-Request-Method': 'DELETE',
        'Access-Control-Request-Headers': 'authorization,content-type,x-device-name',
      },
    });
    assert.equal(answer.status, 204);
    assert.equal(answer.headers.get('access-control-allow-origin'), 'zemlor://localhost');
    assert.equal(answer.headers.get('access-control-allow-credentials'), 'true');
    assert.equal(answer.headers.get('access-control-allow-methods'), 'DELETE');
    assert.equal(answer.headers.get('access-control-allow-headers'), 'authorization,content-type,x-device-name');
  });

  test('ordinary answers, errors included, echo the origin and expose the client headers', async () => {
    for (const path of ['/api/auth/register-status', '/api/auth/me', '/api/nowhere']) {
      const answer = await call(service, 'GET', path, { headers: { Origin: 'zemlor://localhost' } });
      assert.equal(answer.headers.get('access-control-allow-origin'), 'zemlor://localhost', path);
      assert.equal(answer.headers.get('access-control-allow-credentials'), 'true', path);
      assert.equal(answer.headers.get('access-control-expose-headers'), EXPOSED, path);
    }
  });

  test('a faulted answer carries CORS too, and a fault without a method leaves the preflight alone', async () => {
    await call(service, 'POST', '/__control/fault', { body: { path: '/api/auth/login', status: 429, headers: { 'Retry-After': '3' } } });
    try {
      const preflight = await call(service, 'OPTIONS', '/api/auth/login', {
        headers: { Origin: 'zemlor://localhost', 'Access-Control-Request-Method': 'POST' },
      });
      assert.equal(preflight.status, 204);
      const answer = await call(service, 'POST', '/api/auth/login', { body: {}, headers: { Origin: 'zemlor://localhost' } });
      assert.equal(answer.status, 429);
      assert.equal(answer.headers.get('access-control-allow-origin'), 'zemlor://localhost');
      assert.equal(answer.headers.get('retry-after'), '3');
    } finally {
      await call(service, 'DELETE', '/__control/fault');
    }
  });

  test('another site gets no CORS headers', async () => {
    const preflight = await call(service, 'OPTIONS', '/api/auth/me', {
      headers: { Origin: 'https://evil.example', 'Access-Control-Request-Method': 'GET' },
    });
    assert.equal(preflight.headers.get('access-control-allow-origin'), null);
    const answer = await call(service, 'GET', '/api/auth/register-status', { headers: { Origin: 'https://evil.example' } });
    assert.equal(answer.headers.get('access-control-allow-origin'), null);
  });
});
