import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { HubClient, call, create_user, sign_in, start_service, type RunningService } from './helpers.ts';

describe('device agent', () => {
  let service: RunningService;
  let token: string;
  let here: { id: number; key: string };
  let there: { id: number; key: string };

  const register = async (name: string, fingerprint: string) => {
    const answer = await call(service, 'POST', '/api/sync/devices', { token, body: { name, platform: 'linux', fingerprint } });
    return { id: answer.body.device.id as number, key: answer.body.deviceKey as string };
  };
  const as_device = (d: { id: number; key: string }) => ({ 'X-Sync-Device': String(d.id), 'X-Sync-Key': d.key });

  before(async () => {
    service = await start_service();
    await create_user(service, { username: 'ajan', password: 'parola123' });
    token = await sign_in(service, 'ajan', 'parola123');
    here = await register('Ev PC', 'b'.repeat(64));
    there = await register('Ofis PC', 'c'.repeat(64));
  });
  after(async () => {
    await service.stop();
  });

  test('settings are widened only by the device itself and narrowed from anywhere', async () => {
    const on = { enabled: true, allowAllConnections: false, connectionIds: [3] };
    const remote = await call(service, 'PUT', `/api/device-agent/devices/${here.id}`, { token, body: on });
    assert.deepEqual([remote.status, remote.body.error], [403, 'device_required']);
    const wrongKey = await call(service, 'PUT', `/api/device-agent/devices/${here.id}`, {
      token, body: on, headers: as_device({ id: here.id, key: 'nope' }),
    });
    assert.equal(wrongKey.status, 401);
    // Another device's key does not count as this device.
    assert.equal((await call(service, 'PUT', `/api/device-agent/devices/${here.id}`, { token, body: on, headers: as_device(there) })).status, 403);
    const own = await call(service, 'PUT', `/api/device-agent/devices/${here.id}`, { token, body: on, headers: as_device(here) });
    assert.equal(own.status, 200);
    assert.deepEqual(
      { enabled: own.body.enabled, allowAll: own.body.allowAll, connectionIds: own.body.connectionIds },
      { enabled: true, allowAll: false, connectionIds: [3] },
    );
    const narrowed = await call(service, 'PUT', `/api/device-agent/devices/${here.id}`, {
      token, body: { enabled: true, allowAllConnections: false, connectionIds: [] },
    });
    assert.equal(narrowed.status, 200);
    const list = (await call(service, 'GET', '/api/device-agent/devices', { token })).body as any[];
    assert.deepEqual(list.map((d) => [d.deviceId, d.name, d.enabled, d.connectionIds]), [
      [here.id, 'Ev PC', true, []],
      [there.id, 'Ofis PC', false, []],
    ]);
    assert.equal(list[0].online, false);
  });

  test('a job reaches only its device connection, and its posts are kept byte for byte', async () => {
    const hub = await HubClient.connect(service, token);
    try {
      hub.send({ type: 1, invocationId: '1', target: 'RegisterAgentDevice', arguments: [here.id, here.key] });
      await hub.next((m) => m.type === 3);
      const online = (await call(service, 'GET', '/api/device-agent/devices', { token })).body as any[];
      assert.equal(online.find((d) => d.deviceId === here.id).online, true);

      const none = await call(service, 'POST', '/__control/agent/jobs', { body: { username: 'ajan', deviceId: there.id, kind: 'ssh_exec' } });
      assert.equal(none.body.delivered, 0);
      const sent = await call(service, 'POST', '/__control/agent/jobs', {
        body: { username: 'ajan', deviceId: here.id, kind: 'db_query', connectionId: 4, connectionName: 'Üretim', args: { query: 'select 1' } },
      });
      assert.equal(sent.body.delivered, 1);
      const pushed = await hub.next((m) => m.type === 1);
      assert.equal(pushed.target, 'DeviceAgentJob');
      assert.deepEqual(pushed.arguments, [{
        jobId: sent.body.jobId, kind: 'db_query', connectionId: 4, connectionName: 'Üretim', timeoutSeconds: null, args: { query: 'select 1' },
      }]);

      const path = `/api/device-agent/jobs/${sent.body.jobId}/result`;
      assert.equal((await call(service, 'POST', path, { token, body: { status: 'running' } })).status, 403);
      assert.equal((await call(service, 'POST', path, { token, body: { status: 'running' }, headers: as_device(here) })).status, 200);
      const done = await fetch(service.base + path, {
        method: 'POST',
        headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json', ...as_device(here) },
        body: '{"status":"done","result":{"rows":[[1]]}}',
      });
      assert.equal(done.status, 200);
      const record = (await call(service, 'GET', `/__control/agent/jobs/${sent.body.jobId}`)).body;
      assert.deepEqual(record.posts.map((p: any) => p.body), ['{"status":"running"}', '{"status":"done","result":{"rows":[[1]]}}']);
      assert.equal(record.status, 'done');

      const history = (await call(service, 'GET', `/api/device-agent/jobs?deviceId=${here.id}&limit=5`, { token })).body as any[];
      assert.deepEqual(history.map((j) => [j.jobId, j.kind, j.status]), [[sent.body.jobId, 'db_query', 'done']]);
      const items = (await call(service, 'GET', `/api/device-agent/jobs?deviceId=${here.id}&shape=items`, { token })).body;
      assert.equal(items.items.length, 1);
    } finally {
      hub.close();
    }
  });
});

describe('assistant', () => {
  let service: RunningService;
  let token: string;
  before(async () => {
    service = await start_service();
    await create_user(service, { username: 'asis', password: 'parola123' });
    token = await sign_in(service, 'asis', 'parola123');
  });
  after(async () => {
    await service.stop();
  });

  test('the scripted steps answer in order, 429 with and without Retry-After, then a final answer', async () => {
    await call(service, 'POST', '/__control/assistant/script', {
      body: {
        username: 'asis',
        steps: [
          { http: 429, retryAfter: 3 },
          { http: 429 },
          { answer: { status: 'continue', resumeToken: 'r1' } },
          { answer: { status: 'confirmation', message: 'Gönderilsin mi?', resumeToken: 'r2', preview: { subject: 'S', body: 'B' } } },
        ],
      },
    });
    const ask = (body: unknown) => call(service, 'POST', '/api/ai/agent', { token, body });
    const first = await ask({ message: 'mail at' });
    assert.deepEqual([first.status, first.headers.get('retry-after')], [429, '3']);
    const second = await ask({ message: 'mail at' });
    assert.deepEqual([second.status, second.headers.get('retry-after')], [429, null]);
    const third = await ask({ message: 'mail at' });
    assert.equal(third.body.status, 'continue');
    const id = third.body.conversationId;
    const fourth = await ask({ conversationId: id, resumeToken: 'r1' });
    assert.deepEqual([fourth.body.status, fourth.body.conversationId, fourth.body.preview.subject], ['confirmation', id, 'S']);
    const last = await ask({ conversationId: id, resumeToken: 'r2', confirm: true });
    assert.deepEqual([last.body.status, last.body.message], ['final', 'Tamam.']);

    const list = (await call(service, 'GET', '/api/ai/conversations', { token })).body as any[];
    assert.deepEqual(list.map((c) => [c.id, c.title, c.messageCount]), [[id, 'mail at', 3]]);
    const renamed = await call(service, 'PATCH', `/api/ai/conversations/${id}`, { token, body: { title: 'Posta' } });
    assert.equal(renamed.status, 200);
    const one = (await call(service, 'GET', `/api/ai/conversations/${id}`, { token })).body;
    assert.deepEqual(one.messages.map((m: any) => m.role), ['user', 'assistant', 'assistant']);
    assert.equal((await call(service, 'DELETE', `/api/ai/conversations/${id}`, { token })).status, 204);
    assert.equal((await call(service, 'GET', `/api/ai/conversations/${id}`, { token })).status, 404);
  });

  test('tasks run once at a time and pending actions resolve once', async () => {
    await call(service, 'POST', '/__control/assistant/tasks', {
      body: {
        username: 'asis',
        tasks: [{ id: 1, title: 'Sabah postası', enabled: true, lastStatus: 'ok', scheduleText: 'her gün 10:00' }],
        runs: [{ id: 5, taskId: 1, status: 'ok', startedAt: '2026-01-01T10:00:00Z', summary: 'iki mail' }],
        pending: [{ id: 9, status: 'pending', tool: 'mail_send', description: 'Mail gönder', preview: { to: 'a@b' } }],
      },
    });
    assert.equal((await call(service, 'POST', '/api/ai/tasks/1/run', { token, body: {} })).status, 202);
    assert.equal((await call(service, 'POST', '/api/ai/tasks/1/run', { token, body: {} })).status, 409);
    assert.equal(((await call(service, 'GET', '/api/ai/tasks/1/runs?limit=20', { token })).body as any[]).length, 1);
    assert.equal((await call(service, 'PUT', '/api/ai/tasks/1', { token, body: { enabled: false } })).body.enabled, false);
    assert.equal((await call(service, 'POST', '/api/ai/pending-actions/9/approve', { token, body: {} })).status, 200);
    assert.equal((await call(service, 'POST', '/api/ai/pending-actions/9/reject', { token, body: {} })).status, 409);
    assert.equal((await call(service, 'DELETE', '/api/ai/tasks/1', { token })).status, 204);
    assert.deepEqual((await call(service, 'GET', '/api/ai/tasks', { token })).body, []);
  });
});
