import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { after, before, describe, test } from 'node:test';
import { DEFAULT_IGNORE } from '../src/sync_content.ts';
import { call, create_user, HubClient, sign_in, start_service, type RunningService } from './helpers.ts';

const sha = (bytes: Buffer | string): string => createHash('sha256').update(bytes).digest('hex');

describe('sync commit', () => {
  let service: RunningService;
  let token: string;
  let headers: Record<string, string>;
  let deviceId: number;
  let otherDeviceId: number;
  let otherHeaders: Record<string, string>;
  before(async () => {
    service = await start_service();
    await create_user(service, { username: 'yukleyen', password: 'parola123' });
    token = await sign_in(service, 'yukleyen', 'parola123');
    const made = await call(service, 'POST', '/api/sync/devices', { token, body: { name: 'PC', platform: 'linux', fingerprint: 'b'.repeat(64) } });
    deviceId = made.body.device.id;
    headers = { 'X-Sync-Device': String(deviceId), 'X-Sync-Key': made.body.deviceKey };
    const other = await call(service, 'POST', '/api/sync/devices', { token, body: { name: 'Laptop', platform: 'linux', fingerprint: 'c'.repeat(64) } });
    otherDeviceId = other.body.device.id;
    otherHeaders = { 'X-Sync-Device': String(otherDeviceId), 'X-Sync-Key': other.body.deviceKey };
  });
  after(async () => {
    await service.stop();
  });

  const put_block = async (bytes: string, name = sha(bytes)) => {
    const response = await fetch(`${service.base}/api/sync/blocks/${name}`, {
      method: 'PUT',
      headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/octet-stream', ...headers },
      body: bytes,
    });
    return response.status;
  };
  const commit = async (changes: unknown[], targetDeviceId: number | null = null) =>
    call(service, 'POST', '/api/sync/commit', { token, headers, body: { targetDeviceId, changes } });
  const content = (path: string, bytes: string, extra: Record<string, unknown> = {}) => ({
    path,
    kind: 'file',
    size: Buffer.byteLength(bytes),
    hash: sha(bytes),
    blocks: bytes === '' ? [] : [sha(bytes)],
    mtime: '2026-01-02T03:04:05Z',
    ...extra,
  });

  test('heartbeat and ignore lists need the device headers', async () => {
    assert.equal((await call(service, 'POST', '/api/sync/heartbeat', { token })).status, 401);
    assert.equal((await call(service, 'POST', '/api/sync/heartbeat', { token, headers })).status, 200);
    assert.deepEqual((await call(service, 'GET', `/api/sync/ignore?deviceId=${deviceId}`, { token, headers })).body, { defaults: DEFAULT_IGNORE, global: [], device: [] });
    await call(service, 'POST', '/__control/sync/ignore', { body: { username: 'yukleyen', global: ['*.log'], deviceId, device: ['tmp/'] } });
    assert.deepEqual((await call(service, 'GET', `/api/sync/ignore?deviceId=${deviceId}`, { token, headers })).body, { defaults: DEFAULT_IGNORE, global: ['*.log'], device: ['tmp/'] });
    // What the page saves is what the device loads.
    assert.equal((await call(service, 'PUT', `/api/sync/ignore?deviceId=${deviceId}`, { token, body: ['node_modules/'] })).status, 200);
    assert.equal((await call(service, 'PUT', '/api/sync/ignore', { token, body: ['*.iso'] })).status, 200);
    assert.deepEqual((await call(service, 'GET', `/api/sync/ignore?deviceId=${deviceId}`, { token, headers })).body, { defaults: DEFAULT_IGNORE, global: ['*.iso'], device: ['node_modules/'] });
    assert.equal((await call(service, 'GET', `/api/sync/ignore?deviceId=${otherDeviceId}`, { token, headers })).status, 403);
  });

  test('blocks are stored only under the digest of their bytes and checked in batches of at most 5000', async () => {
    assert.equal(await put_block('blok bir'), 200);
    assert.equal(await put_block('blok iki', sha('başka')), 400);
    assert.equal(await put_block('blok iki', 'not-a-digest'), 400);
    const check = await call(service, 'POST', '/api/sync/blocks/check', { token, headers, body: { hashes: [sha('blok bir'), sha('blok iki'), sha('başka')] } });
    assert.deepEqual(check.body, { missing: [sha('blok iki'), sha('başka')] });
    assert.equal((await call(service, 'POST', '/api/sync/blocks/check', { token, headers, body: { hashes: [] } })).status, 400);
    const many = Array.from({ length: 5001 }, (_, i) => sha(String(i)));
    assert.equal((await call(service, 'POST', '/api/sync/blocks/check', { token, headers, body: { hashes: many } })).status, 400);
    assert.equal((await call(service, 'POST', '/api/sync/blocks/check', { token, headers, body: { hashes: many.slice(0, 5000) } })).status, 200);
  });

  test('the record keeps no block bodies, only their length, and keeps the other bodies whole', async () => {
    await call(service, 'DELETE', '/__control/requests');
    assert.equal(await put_block('blok üç'), 200);
    await call(service, 'POST', '/api/sync/blocks/check', { token, headers, body: { hashes: [sha('blok üç')] } });
    const [block, check] = (await call(service, 'GET', '/__control/requests')).body;
    assert.deepEqual([block.method, block.body, block.bodyBase64, block.bodyLength], ['PUT', '', '', Buffer.byteLength('blok üç')]);
    assert.deepEqual(JSON.parse(check.body), { hashes: [sha('blok üç')] });
    assert.equal(check.bodyLength, Buffer.byteLength(check.body));
  });

  test('commit: new files, missing blocks, a move keeping the node, conflicts against the head, deletions, one feed entry each', async () => {
    const feed = async () => (await call(service, 'GET', '/__control/sync/nodes/yukleyen')).body;
    const start = (await feed()).seq;
    await put_block('merhaba');
    const first = await commit([content('A/bir.txt', 'merhaba'), content('A/bos.txt', ''), content('A/eksik.txt', 'yüklenmedi')]);
    assert.equal(first.status, 200);
    const [bir, bos, eksik] = first.body.results;
    assert.equal(bir.status, 'ok');
    assert.equal(bos.status, 'ok');
    assert.deepEqual(eksik, { path: 'A/eksik.txt', status: 'missing_blocks', missingBlocks: [sha('yüklenmedi')] });
    assert.equal(first.body.seq, start + 2);

    // A move keeps the node; based on an old version it is a conflict.
    const moved = await commit([content('A/iki.txt', 'merhaba', { movedFrom: 'A/bir.txt', baseVersionId: bir.versionId })]);
    assert.deepEqual(moved.body.results[0], { path: 'A/iki.txt', status: 'ok', nodeId: bir.nodeId, versionId: bir.versionId });
    const stale = await commit([content('A/iki.txt', 'merhaba', { baseVersionId: bir.versionId + 1000 })]);
    const conflict = stale.body.results[0];
    assert.equal(conflict.status, 'conflict');
    assert.equal(conflict.nodeId, bir.nodeId);
    assert.equal(conflict.headVersionId, bir.versionId);
    assert.notEqual(conflict.versionId, bir.versionId);

    const gone = await commit([{ path: 'A/bos.txt', kind: 'file', delete: true }]);
    assert.deepEqual(gone.body.results[0], { path: 'A/bos.txt', status: 'ok', nodeId: bos.nodeId, versionId: bos.versionId });
    const nodes = (await feed()).nodes;
    assert.equal(nodes.find((n: any) => n.id === bos.nodeId).isDeleted, true);
    assert.equal(nodes.find((n: any) => n.id === bir.nodeId).path, 'A/iki.txt');
    assert.equal((await feed()).seq, start + 5);

    // Another of the user's devices as the namespace; a null field of a change is refused.
    const mirrored = await commit([content('B/x.txt', '')], otherDeviceId);
    assert.equal(mirrored.body.results[0].status, 'ok');
    assert.equal((await feed()).nodes.find((n: any) => n.id === mirrored.body.results[0].nodeId).deviceId, otherDeviceId);
    assert.equal((await commit([content('B/y.txt', '', { movedFrom: null })])).status, 400);
    assert.equal((await commit([content('B/y.txt', '')], 999999)).status, 404);
    assert.equal((await commit(Array.from({ length: 1001 }, (_, i) => content(`C/${i}`, '')))).status, 400);
  });

  test('a deletion of a version that is no longer the head is refused as a conflict and the node stays live', async () => {
    await put_block('ilk');
    await put_block('düzenlenmiş');
    const made = (await commit([content('S/kurban.txt', 'ilk')])).body.results[0];
    const edited = (await commit([content('S/kurban.txt', 'düzenlenmiş', { baseVersionId: made.versionId })])).body.results[0];
    assert.equal(edited.status, 'ok');
    const seq = (await call(service, 'GET', '/__control/sync/nodes/yukleyen')).body.seq;
    const stale = await commit([{ path: 'S/kurban.txt', kind: 'file', baseVersionId: made.versionId, delete: true }]);
    assert.deepEqual(stale.body, {
      results: [{ path: 'S/kurban.txt', status: 'conflict', nodeId: made.nodeId, versionId: null, headVersionId: edited.versionId }],
      seq,
    });
    const after = (await call(service, 'GET', '/__control/sync/nodes/yukleyen')).body;
    assert.equal(after.seq, seq);
    assert.equal(after.nodes.find((n: any) => n.id === made.nodeId).isDeleted, false);
    // Based on the head, or naming no version at all, it deletes.
    const current = await commit([{ path: 'S/kurban.txt', kind: 'file', baseVersionId: edited.versionId, delete: true }]);
    assert.equal(current.body.results[0].status, 'ok');
    assert.equal((await call(service, 'GET', '/__control/sync/nodes/yukleyen')).body.nodes.find((n: any) => n.id === made.nodeId).isDeleted, true);
  });

  test('a conflicting commit enters the feed as the committing device’s change, which that device skips as its own', async () => {
    await put_block('onların');
    await put_block('benim');
    // The other device, mirroring this device's tree, writes the file first.
    const theirs = await call(service, 'POST', '/api/sync/commit', {
      token,
      headers: otherHeaders,
      body: { targetDeviceId: deviceId, changes: [content('K/ortak.txt', 'onların')] },
    });
    assert.equal(theirs.body.results[0].status, 'ok');
    const clash = await commit([content('K/ortak.txt', 'benim')]);
    assert.equal(clash.body.results[0].status, 'conflict');
    const feed = await call(service, 'GET', '/api/sync/changes?since=0&limit=1000', { token, headers });
    const last = feed.body.changes[feed.body.changes.length - 1];
    assert.deepEqual([last.path, last.hasConflict, last.authorDeviceId, last.versionId], ['K/ortak.txt', true, deviceId, theirs.body.results[0].versionId]);
  });

  test('a commit that changes the feed pushes SyncChanged to the user\'s other devices, not to the committing one', async () => {
    const register = async (client: HubClient, id: number, key: string) => {
      client.send({ type: 1, invocationId: String(id), target: 'RegisterAgentDevice', arguments: [id, key] });
      assert.deepEqual(await client.next((m) => m.type === 3), { type: 3, invocationId: String(id), result: null });
    };
    const mine = await HubClient.connect(service, token);
    const theirs = await HubClient.connect(service, token);
    const page = await HubClient.connect(service, token); // a page signed in without a registered device
    try {
      await register(mine, deviceId, headers['X-Sync-Key']!);
      await register(theirs, otherDeviceId, otherHeaders['X-Sync-Key']!);
      const marker = async () => {
        assert.equal((await call(service, 'POST', '/__control/push', { body: { username: 'yukleyen', method: 'Marker', args: [] } })).body.delivered, 3);
      };
      const nextTarget = async (client: HubClient) => (await client.next((m) => m.type === 1)).target;

      assert.equal(await put_block('itilen'), 200);
      assert.equal((await commit([content('Push/yeni.txt', 'itilen')])).body.results[0].status, 'ok');
      await marker();
      assert.deepEqual([await nextTarget(theirs), await nextTarget(theirs)], ['SyncChanged', 'Marker']);
      assert.deepEqual([await nextTarget(page), await nextTarget(page)], ['SyncChanged', 'Marker']);
      assert.equal(await nextTarget(mine), 'Marker');

      // A commit that leaves the feed as it was (the deletion of a path the service does not hold) pushes nothing.
      assert.equal((await commit([{ path: 'Push/hiç.txt', kind: 'file', delete: true }])).body.results[0].status, 'ok');
      await marker();
      for (const client of [theirs, page, mine]) assert.equal(await nextTarget(client), 'Marker');
    } finally {
      for (const client of [mine, theirs, page]) client.close();
    }
  });
});
