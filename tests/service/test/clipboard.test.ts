import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { call, create_user, sign_in, start_service, type RunningService } from './helpers.ts';

describe('clipboard pool', () => {
  let service: RunningService;
  let token: string;
  const devices: { id: number; headers: Record<string, string> }[] = [];
  before(async () => {
    service = await start_service();
    await create_user(service, { username: 'panocu', password: 'parola123' });
    token = await sign_in(service, 'panocu', 'parola123');
    for (const [name, fingerprint] of [['Masaüstü', 'a'], ['Dizüstü', 'b']] as const) {
      const made = await call(service, 'POST', '/api/sync/devices', {
        token,
        body: { name, platform: 'linux', replaceDeviceId: null, fingerprint: fingerprint.repeat(64) },
      });
      const { device, deviceKey } = made.body;
      devices.push({ id: device.id, headers: { 'X-Sync-Device': String(device.id), 'X-Sync-Key': deviceKey } });
    }
  });
  after(async () => {
    await service.stop();
  });

  const send = (from: number, text: string) =>
    call(service, 'POST', '/api/sync/clipboard', { token, headers: devices[from]!.headers, body: { kind: 'text', text } });
  const ids = async (query: string) => ((await call(service, 'GET', `/api/sync/clipboard${query}`, { token })).body as { id: number }[]).map((i) => i.id);

  test('a summary row per device, pages by device and age, removal of one item and of a device', async () => {
    const sent: number[] = [];
    for (const [from, text] of [[0, 'bir'], [1, 'iki'], [0, 'üç'], [0, 'dört']] as const) sent.push((await send(from, text)).body.id);
    const [a, b] = devices;
    const summary = (await call(service, 'GET', '/api/sync/clipboard/summary', { token })).body as Record<string, unknown>[];
    assert.deepEqual(
      summary.map((r) => [r.deviceId, r.deviceName, r.platform, r.count, (r.last as { text: string }).text]),
      [[a!.id, 'Masaüstü', 'linux', 3, 'dört'], [b!.id, 'Dizüstü', 'linux', 1, 'iki']],
    );
    assert.deepEqual(await ids(`?deviceId=${a!.id}&limit=2`), [sent[3], sent[2]]);
    assert.deepEqual(await ids(`?deviceId=${a!.id}&before=${sent[2]}&limit=2`), [sent[0]]);

    assert.equal((await call(service, 'DELETE', `/api/sync/clipboard/${sent[3]}`, { token })).status, 204);
    assert.equal((await call(service, 'DELETE', `/api/sync/clipboard/${sent[3]}`, { token })).status, 404);
    assert.equal((await call(service, 'DELETE', `/api/sync/clipboard?deviceId=${a!.id}`, { token })).status, 204);
    assert.deepEqual(await ids('?limit=50'), [sent[1]]);
    assert.equal((await call(service, 'DELETE', '/api/sync/clipboard', { token })).status, 204);
    const empty = (await call(service, 'GET', '/api/sync/clipboard/summary', { token })).body as { count: number; last: unknown }[];
    assert.deepEqual(empty.map((r) => [r.count, r.last]), [[0, null], [0, null]]);
  });
});
