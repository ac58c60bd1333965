import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { call, create_user, sign_in, start_service, type RunningService } from './helpers.ts';

const FINGERPRINT = 'a'.repeat(64);
const ROOTS = [{ localPath: '/home/u/Belgeler', relPath: 'Belgeler', kind: 'dir', mode: 'rw', enabled: true }];

describe('sync devices', () => {
  let service: RunningService;
  let token: string;
  let otherToken: string;
  before(async () => {
    service = await start_service();
    await create_user(service, { username: 'cihazci', password: 'parola123' });
    await create_user(service, { username: 'baska', password: 'parola123' });
    token = await sign_in(service, 'cihazci', 'parola123');
    otherToken = await sign_in(service, 'baska', 'parola123');
  });
  after(async () => {
    await service.stop();
  });

  const device_headers = (id: number, key: string): Record<string, string> => ({ 'X-Sync-Device': String(id), 'X-Sync-Key': key });

  test('register, resume by fingerprint, rekey, and the device headers of roots and mirrors', async () => {
    assert.deepEqual((await call(service, 'POST', '/api/sync/devices/resume', { token, body: { fingerprint: FINGERPRINT } })).body, {
      found: false,
      device: null,
    });
    const registered = await call(service, 'POST', '/api/sync/devices', {
      token,
      body: { name: 'Çalışma PC', platform: 'linux', replaceDeviceId: null, fingerprint: FINGERPRINT },
    });
    assert.equal(registered.status, 201);
    const { device, deviceKey } = registered.body;
    assert.equal(typeof deviceKey, 'string');
    assert.equal(device.slug, 'calisma-pc');
    const resumed = await call(service, 'POST', '/api/sync/devices/resume', { token, body: { fingerprint: FINGERPRINT } });
    assert.deepEqual([resumed.body.found, resumed.body.device.id], [true, device.id]);
    // Another user does not see it.
    assert.equal((await call(service, 'POST', '/api/sync/devices/resume', { token: otherToken, body: { fingerprint: FINGERPRINT } })).body.found, false);

    const roots = `/api/sync/devices/${device.id}/roots`;
    assert.equal((await call(service, 'PUT', roots, { token, body: ROOTS })).status, 403, 'the page itself may not set roots');
    assert.equal((await call(service, 'PUT', roots, { token, body: ROOTS, headers: device_headers(device.id, 'wrong') })).status, 401);
    assert.equal((await call(service, 'PUT', roots, { token, body: [{ localPath: '/x' }], headers: device_headers(device.id, deviceKey) })).status, 400);
    assert.equal((await call(service, 'PUT', roots, { token, body: ROOTS, headers: device_headers(device.id, deviceKey) })).status, 200);
    assert.deepEqual((await call(service, 'GET', roots, { token })).body, ROOTS);
    assert.equal((await call(service, 'GET', roots, { token: otherToken })).status, 404);

    const mirrors = `/api/sync/devices/${device.id}/mirrors`;
    const list = [{ sourceDeviceId: 3, sourcePath: '', enabled: true }];
    assert.equal((await call(service, 'PUT', mirrors, { token, body: list })).status, 200);
    assert.deepEqual((await call(service, 'GET', mirrors, { token })).body, list);

    const rekeyed = await call(service, 'POST', `/api/sync/devices/${device.id}/rekey`, { token, body: { fingerprint: FINGERPRINT } });
    assert.equal(rekeyed.status, 200);
    assert.notEqual(rekeyed.body.deviceKey, deviceKey);
    assert.equal(rekeyed.body.device.name, 'Çalışma PC');
    assert.equal((await call(service, 'GET', roots, { token, headers: device_headers(device.id, deviceKey) })).status, 401, 'the old key is gone');
    assert.equal((await call(service, 'GET', roots, { token, headers: device_headers(device.id, rekeyed.body.deviceKey) })).status, 200);
    const listed = (await call(service, 'GET', '/api/sync/devices', { token })).body;
    assert.deepEqual(listed.map((d: { id: number; slug: string }) => [d.id, d.slug]), [[device.id, 'calisma-pc']]);
    assert.equal(JSON.stringify(listed).includes(rekeyed.body.deviceKey), false);
  });

  test('replacing a device keeps its id and folders; bad requests are refused', async () => {
    const first = (await call(service, 'POST', '/api/sync/devices', { token, body: { name: 'Eski', platform: 'linux', fingerprint: 'b'.repeat(64) } })).body;
    const replaced = await call(service, 'POST', '/api/sync/devices', {
      token,
      body: { name: 'Yeni', platform: 'linux', replaceDeviceId: first.device.id, fingerprint: 'c'.repeat(64) },
    });
    assert.deepEqual([replaced.body.device.id, replaced.body.device.name], [first.device.id, 'Yeni']);
    const cases: [string, string, unknown, number][] = [
      ['POST', '/api/sync/devices', { name: 'x', platform: 'linux', fingerprint: 'short' }, 400],
      ['POST', '/api/sync/devices', { name: ' ', platform: 'linux', fingerprint: FINGERPRINT }, 400],
      ['POST', '/api/sync/devices', { name: 'x', platform: 'linux', fingerprint: FINGERPRINT, replaceDeviceId: 999 }, 404],
      ['POST', '/api/sync/devices/999/rekey', { fingerprint: FINGERPRINT }, 404],
      ['POST', `/api/sync/devices/${first.device.id}/rekey`, {}, 400],
    ];
    for (const [method, path, body, status] of cases) {
      assert.equal((await call(service, method, path, { token, body })).status, status, `${method} ${path} ${JSON.stringify(body)}`);
    }
    assert.equal((await call(service, 'POST', '/api/sync/devices/resume', { body: { fingerprint: FINGERPRINT } })).status, 401);
  });

  test('requests are recorded with their exact body bytes', async () => {
    await call(service, 'DELETE', '/__control/requests');
    const bytes = Buffer.from([0x7b, 0x7d, 0xff]);
    await fetch(`${service.base}/api/sync/devices/resume`, { method: 'POST', headers: { Authorization: `Bearer ${token}` }, body: bytes });
    const [recorded] = (await call(service, 'GET', '/__control/requests')).body;
    assert.equal(recorded.path, '/api/sync/devices/resume');
    assert.deepEqual(Buffer.from(recorded.bodyBase64, 'base64'), bytes);
  });
});
