import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { decode, encode } from '../src/hub/signalr_protocol.ts';
import { HubClient, call, create_user, poll, sign_in, start_service, type RunningService } from './helpers.ts';

test('hub framing: messages end with 0x1e and one frame may carry several', () => {
  assert.equal(encode({ type: 6 }), '{"type":6}\u001e');
  assert.deepEqual(decode('{"type":6}\u001e{"type":1,"target":"A","arguments":[]}\u001e'), [
    { type: 6 },
    { type: 1, target: 'A', arguments: [] },
  ]);
  for (const bad of ['{"type":6}', '[1]\u001e', 'nope\u001e']) assert.throws(() => decode(bad), bad);
});

describe('notifications hub', () => {
  let service: RunningService;
  let tokenA: string;
  let tokenB: string;

  before(async () => {
    service = await start_service();
    await create_user(service, { username: 'hubuser', password: 'parola123' });
    await create_user(service, { username: 'other', password: 'parola123' });
    tokenA = await sign_in(service, 'hubuser', 'parola123');
    tokenB = await sign_in(service, 'other', 'parola123');
  });
  after(async () => {
    await service.stop();
  });

  const push = (username: string | null, method: string, args: unknown[]) =>
    call(service, 'POST', '/__control/push', { body: { username, method, args } });

  test('a pushed invocation reaches every connection of that user and no one else', async () => {
    const a1 = await HubClient.connect(service, tokenA);
    const a2 = await HubClient.connect(service, tokenA);
    const b = await HubClient.connect(service, tokenB);
    const anonymous = await HubClient.connect(service);
    try {
      const payload = { id: 7, type: 'file_share', title: 'Yeni paylaşım', message: 'x', timestamp: '2026-01-02T03:04:05Z' };
      const pushed = await push('HubUser', 'ReceiveNotification', [payload]);
      assert.deepEqual([pushed.status, pushed.body], [200, { delivered: 2 }]);
      for (const client of [a1, a2]) {
        const message = await client.next((m) => m.type === 1);
        assert.deepEqual(message, { type: 1, target: 'ReceiveNotification', arguments: [payload] });
      }

      // Anonymous pushes reach only anonymous connections; the other user got nothing in between.
      assert.deepEqual((await push(null, 'ModulesChanged', [['server']])).body, { delivered: 1 });
      assert.deepEqual(await anonymous.next((m) => m.type === 1), { type: 1, target: 'ModulesChanged', arguments: [['server']] });
      assert.deepEqual((await push('other', 'SyncChanged', [])).body, { delivered: 1 });
      assert.equal((await b.next((m) => m.type === 1)).target, 'SyncChanged');
    } finally {
      for (const client of [a1, a2, b, anonymous]) client.close();
    }
  });

  test('client invocations get completions; pings and unknown methods are handled', async () => {
    const registered = await call(service, 'POST', '/api/sync/devices', {
      token: tokenA,
      body: { name: 'Hub PC', platform: 'linux', fingerprint: 'a'.repeat(64) },
    });
    const deviceId = registered.body.device.id as number;
    const deviceKey = registered.body.deviceKey as string;
    const client = await HubClient.connect(service, tokenA);
    try {
      client.send({ type: 6 });
      client.send({ type: 1, invocationId: '0', target: 'RegisterAgentDevice', arguments: [deviceId, 'wrong-key'] });
      assert.match(String((await client.next((m) => m.type === 3)).error), /device_revoked_or_unknown/);
      client.send({ type: 1, invocationId: '1', target: 'RegisterAgentDevice', arguments: [deviceId, deviceKey] });
      assert.deepEqual(await client.next((m) => m.type === 3), { type: 3, invocationId: '1', result: null });

      client.send({ type: 1, invocationId: '2', target: 'NoSuchMethod', arguments: [] });
      const failed = await client.next((m) => m.type === 3);
      assert.equal(failed.invocationId, '2');
      assert.match(String(failed.error), /NoSuchMethod/);

      const connections = (await call(service, 'GET', '/__control/hub')).body as any[];
      const mine = connections.find((entry) => entry.received.some((r: any) => r.target === 'RegisterAgentDevice'));
      assert.equal(mine.user.username, 'hubuser');
      assert.equal(mine.attributes.agentDeviceId, String(deviceId));
      // The device key is not kept.
      assert.ok(!JSON.stringify(mine.attributes).includes(deviceKey));
    } finally {
      client.close();
    }
  });

  test('RegisterAgentDevice needs a signed-in connection', async () => {
    const client = await HubClient.connect(service, 'not-a-valid-token');
    try {
      client.send({ type: 1, invocationId: '9', target: 'RegisterAgentDevice', arguments: ['dev-1', 'k'] });
      const answer = await client.next((m) => m.type === 3);
      assert.equal(typeof answer.error, 'string');
    } finally {
      client.close();
    }
  });

  test('a close message from the client ends the connection, and the hub forgets it', async () => {
    const client = await HubClient.connect(service, tokenB);
    client.send({ type: 7 });
    await client.wait_closed();
    await poll(async () => ((await push('other', 'SyncChanged', [])).body.delivered === 0 ? true : undefined), 'the hub to forget the connection');
  });

  test('a handshake with another protocol is refused with an error', async () => {
    const client = await HubClient.open(`ws://127.0.0.1:${service.port}/hubs/notifications`);
    client.send({ protocol: 'messagepack', version: 1 });
    const answer = await client.next(() => true);
    assert.match(String(answer.error), /messagepack/);
    await client.wait_closed();
  });

  test('the control drop ends a user\'s connections abruptly', async () => {
    const client = await HubClient.connect(service, tokenA);
    const answer = await call(service, 'POST', '/__control/hub/drop', { body: { username: 'hubuser' } });
    assert.deepEqual(answer.body, { dropped: 1 });
    await client.wait_closed();
  });

  test('a fault on the hub path refuses the upgrade, then connections work again', async () => {
    await call(service, 'POST', '/__control/fault', { body: { path: '/hubs/notifications', status: 503, times: 1 } });
    await assert.rejects(HubClient.connect(service, tokenA), /503/);
    const client = await HubClient.connect(service, tokenA);
    client.close();
  });

  test('push needs a method and a username key', async () => {
    assert.equal((await call(service, 'POST', '/__control/push', { body: { method: 'X', args: [] } })).status, 400);
    assert.equal((await call(service, 'POST', '/__control/push', { body: { username: 'hubuser', args: [] } })).status, 400);
    assert.equal((await call(service, 'POST', '/__control/push', { body: { username: 'hubuser', method: 'X', args: 'no' } })).status, 400);
  });
});
