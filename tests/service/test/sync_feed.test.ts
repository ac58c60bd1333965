import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { request } from 'node:http';
import { after, before, describe, test } from 'node:test';
import { call, create_user, sign_in, start_service, type RunningService } from './helpers.ts';

const sha = (bytes: Buffer): string => createHash('sha256').update(bytes).digest('hex');

// Reads a download as the bytes arrive: how many came before the answer ended or broke off. With
// `stopAfter`, the client waits `waitMs` once that many bytes are in (an answer that ends meanwhile
// counts as ended) and then goes away itself.
function read_download(
  service: RunningService,
  path: string,
  token: string,
  options: { stopAfter?: number; waitMs?: number } = {},
): Promise<{ status: number; length: number; received: Buffer; broken: boolean }> {
  return new Promise((resolve, reject) => {
    let done = false;
    const req = request(`${service.base}${path}`, { headers: { Authorization: `Bearer ${token}` } }, (res) => {
      const chunks: Buffer[] = [];
      let got = 0;
      const finish = (broken: boolean): void => {
        if (done) return;
        done = true;
        resolve({ status: res.statusCode ?? 0, length: Number(res.headers['content-length']), received: Buffer.concat(chunks), broken });
        req.destroy();
      };
      res.on('data', (chunk: Buffer) => {
        chunks.push(chunk);
        got += chunk.length;
        if (options.stopAfter !== undefined && got >= options.stopAfter) setTimeout(() => finish(true), options.waitMs ?? 0);
      });
      res.on('end', () => finish(false));
      res.on('aborted', () => finish(true));
      res.on('error', () => finish(true));
    });
    req.on('error', (error) => (done ? undefined : reject(error)));
    req.setTimeout(10_000, () => (done ? undefined : reject(new Error('download timed out'))));
    req.end();
  });
}

// A POST on a connection of its own (no keep-alive reuse), for the multi-megabyte seeds.
function post_once(service: RunningService, path: string, body: unknown): Promise<{ status: number; body: any }> {
  const bytes = Buffer.from(JSON.stringify(body));
  return new Promise((resolve, reject) => {
    const req = request(
      `${service.base}${path}`,
      { method: 'POST', agent: false, headers: { 'Content-Type': 'application/json', 'Content-Length': String(bytes.length) } },
      (res) => {
        const chunks: Buffer[] = [];
        res.on('data', (chunk: Buffer) => chunks.push(chunk));
        res.on('end', () => resolve({ status: res.statusCode ?? 0, body: JSON.parse(Buffer.concat(chunks).toString()) }));
        res.on('error', reject);
      },
    );
    req.on('error', reject);
    req.end(bytes);
  });
}

describe('sync feed, blocks, versions and downloads', () => {
  let service: RunningService;
  let token: string;
  let otherToken: string;
  let device: { id: number; key: string };
  let other: number;

  before(async () => {
    service = await start_service();
    await create_user(service, { username: 'akis', password: 'parola123' });
    await create_user(service, { username: 'yabanci', password: 'parola123' });
    token = await sign_in(service, 'akis', 'parola123');
    otherToken = await sign_in(service, 'yabanci', 'parola123');
    const register = async (name: string, fingerprint: string): Promise<{ id: number; key: string }> => {
      const answer = await call(service, 'POST', '/api/sync/devices', { token, body: { name, platform: 'linux', fingerprint } });
      return { id: answer.body.device.id, key: answer.body.deviceKey };
    };
    device = await register('Bu PC', 'd'.repeat(64));
    other = (await register('Öteki PC', 'e'.repeat(64))).id;
  });
  after(async () => {
    await service.stop();
  });

  const seed = async (body: Record<string, unknown>): Promise<any> => {
    const answer = await post_once(service, '/__control/sync/changes', { username: 'akis', deviceId: other, authorDeviceId: other, ...body });
    assert.equal(answer.status, 201, JSON.stringify(answer.body));
    return answer.body;
  };
  const as_device = { 'X-Sync-Device': '', 'X-Sync-Key': '' };
  const headers = (): Record<string, string> => ({ ...as_device, 'X-Sync-Device': String(device.id), 'X-Sync-Key': device.key });

  test('seeded changes appear in the feed in order, paged with more and seq; moves keep the node id', async () => {
    const start = (await call(service, 'GET', '/api/sync/changes?since=0&limit=500', { token, headers: headers() })).body.seq;
    const a = await seed({ path: 'Belgeler/a.txt', contentBase64: Buffer.from('bir').toString('base64') });
    await seed({ path: 'Belgeler/alt', kind: 'dir' });
    const moved = await seed({ path: 'Belgeler/b.txt', movedFrom: 'Belgeler/a.txt' });
    const removed = await seed({ path: 'Belgeler/b.txt', delete: true });
    assert.equal(moved.nodeId, a.nodeId);
    assert.deepEqual([moved.entry.versionId, moved.entry.hash], [a.versionId, sha(Buffer.from('bir'))]);
    assert.equal(removed.entry.isDeleted, true);

    const first = await call(service, 'GET', `/api/sync/changes?since=${start}&limit=3`, { token, headers: headers() });
    assert.equal(first.status, 200);
    assert.deepEqual(
      first.body.changes.map((c: any) => [c.path, c.kind, c.isDeleted]),
      [
        ['Belgeler/a.txt', 'file', false],
        ['Belgeler/alt', 'dir', false],
        ['Belgeler/b.txt', 'file', false],
      ],
    );
    assert.equal(first.body.more, true);
    assert.equal(first.body.seq, first.body.changes[2].seq);
    assert.equal('userId' in first.body.changes[0], false);
    const entry = first.body.changes[0];
    assert.deepEqual(Object.keys(entry).sort(), ['authorDeviceId', 'deviceId', 'hasConflict', 'hash', 'id', 'isDeleted', 'kind', 'path', 'seq', 'size', 'versionId']);
    assert.deepEqual([entry.deviceId, entry.size, entry.authorDeviceId], [other, 3, other]);

    const second = (await call(service, 'GET', `/api/sync/changes?since=${first.body.seq}&limit=3`, { token, headers: headers() })).body;
    assert.deepEqual([second.changes.length, second.more, second.seq], [1, false, removed.entry.seq]);
    const beyond = (await call(service, 'GET', `/api/sync/changes?since=${second.seq}`, { token })).body;
    assert.deepEqual([beyond.changes, beyond.more, beyond.seq], [[], false, second.seq]);
    // Another user sees none of it.
    const theirs = (await call(service, 'GET', `/api/sync/changes?since=${start}`, { token: otherToken })).body;
    assert.equal(theirs.changes.some((c: any) => c.path.startsWith('Belgeler/')), false);
  });

  test('refusals: no sign-in, a wrong device key, a bad since, unknown blocks, versions and nodes', async () => {
    const cases: [string, string, Record<string, string>, string | undefined, number][] = [
      ['GET', '/api/sync/changes?since=0', {}, undefined, 401],
      ['GET', '/api/sync/changes?since=0', { 'X-Sync-Device': String(device.id), 'X-Sync-Key': 'yanlis' }, token, 401],
      ['GET', '/api/sync/changes?since=0', { 'X-Sync-Device': String(device.id) }, token, 401],
      ['GET', '/api/sync/changes?since=-1', {}, token, 400],
      ['GET', '/api/sync/changes?since=1.5', {}, token, 400],
      ['GET', `/api/sync/blocks/${'0'.repeat(64)}`, {}, token, 404],
      ['GET', '/api/sync/nodes/99999/versions', {}, token, 404],
      ['GET', '/api/sync/versions/99999/download', {}, token, 404],
    ];
    for (const [method, path, extra, bearer, status] of cases) {
      const answer = await call(service, method, path, { token: bearer, headers: extra });
      assert.equal(answer.status, status, `${method} ${path} ${JSON.stringify(extra)}`);
    }
  });

  test('blocks, versions (newest first, with blocks) and downloads belong to their user', async () => {
    const big = Buffer.alloc(4 * 1024 * 1024 + 10, 7);
    const first = await seed({ path: 'Resim/x.bin', contentBase64: big.toString('base64') });
    const changed = Buffer.from(big);
    changed[changed.length - 1] = 9;
    const second = await seed({ path: 'Resim/x.bin', contentBase64: changed.toString('base64') });

    const versions = await call(service, 'GET', `/api/sync/nodes/${first.nodeId}/versions`, { token, headers: headers() });
    assert.equal(versions.status, 200);
    assert.deepEqual(
      versions.body.map((v: any) => [v.id, v.versionNo, v.isCurrent, v.size, v.authorDeviceName]),
      [
        [second.versionId, 2, true, changed.length, 'Öteki PC'],
        [first.versionId, 1, false, big.length, 'Öteki PC'],
      ],
    );
    const blocks: string[] = versions.body[0].blocks;
    assert.deepEqual(blocks, [sha(changed.subarray(0, 4 * 1024 * 1024)), sha(changed.subarray(4 * 1024 * 1024))]);
    assert.equal(versions.body[1].blocks[0], blocks[0], 'the unchanged first block is shared');

    const block = await fetch(`${service.base}/api/sync/blocks/${blocks[1]}`, { headers: { Authorization: `Bearer ${token}` } });
    assert.equal(block.status, 200);
    assert.deepEqual(Buffer.from(await block.arrayBuffer()), changed.subarray(4 * 1024 * 1024));
    assert.equal((await call(service, 'GET', `/api/sync/blocks/${blocks[1]}`, { token: otherToken })).status, 404);
    assert.equal((await call(service, 'GET', `/api/sync/nodes/${first.nodeId}/versions`, { token: otherToken })).status, 404);

    const whole = await read_download(service, `/api/sync/versions/${first.versionId}/download`, token);
    assert.deepEqual([whole.status, whole.length, whole.broken], [200, big.length, false]);
    assert.equal(sha(whole.received), first.hash);
    assert.equal((await read_download(service, `/api/sync/versions/${first.versionId}/download`, otherToken)).status, 404);
  });

  test('a download can be cut or stalled after a number of bytes, once or for good', async () => {
    const bytes = Buffer.alloc(300_000, 3);
    const seeded = await seed({ path: 'kes.bin', contentBase64: bytes.toString('base64') });
    const path = `/api/sync/versions/${seeded.versionId}/download`;
    assert.equal((await call(service, 'POST', '/__control/sync/download-fault', { body: { versionId: seeded.versionId } })).status, 400);
    assert.equal((await call(service, 'POST', '/__control/sync/download-fault', { body: { versionId: seeded.versionId, cutAfter: 1, stallAfter: 1 } })).status, 400);

    await call(service, 'POST', '/__control/sync/download-fault', { body: { versionId: seeded.versionId, cutAfter: 1000, times: 1 } });
    const cut = await read_download(service, path, token);
    assert.equal(cut.broken, true);
    assert.deepEqual([cut.length, cut.received.length], [bytes.length, 1000]);
    const again = await read_download(service, path, token);
    assert.deepEqual([again.broken, again.received.length], [false, bytes.length], 'times: 1 faults one download');

    await call(service, 'POST', '/__control/sync/download-fault', { body: { versionId: seeded.versionId, stallAfter: 5000 } });
    const stalled = await read_download(service, path, token, { stopAfter: 5000, waitMs: 500 });
    assert.deepEqual([stalled.broken, stalled.received.length], [true, 5000], 'the answer stays open after 5000 bytes');
    assert.equal((await call(service, 'DELETE', '/__control/sync/download-fault')).status, 204);
    assert.equal((await read_download(service, path, token)).received.length, bytes.length);
  });

  test('a download can be held until released, before its head or after a number of bytes', async () => {
    const bytes = Buffer.alloc(200_000, 4);
    const seeded = await seed({ path: 'bekle.bin', contentBase64: bytes.toString('base64') });
    const path = `/api/sync/versions/${seeded.versionId}/download`;
    const held = async (): Promise<number> => (await call(service, 'GET', '/__control/sync/download-state')).body.held[seeded.versionId] ?? 0;
    const until = async (test: () => Promise<boolean>): Promise<void> => {
      const end = Date.now() + 10_000;
      while (!(await test())) {
        if (Date.now() > end) throw new Error('the download was never held');
        await new Promise((r) => setTimeout(r, 20));
      }
    };
    assert.equal((await call(service, 'POST', '/__control/sync/download-fault', { body: { versionId: seeded.versionId, holdHead: true, cutAfter: 1 } })).status, 400);

    await call(service, 'POST', '/__control/sync/download-fault', { body: { versionId: seeded.versionId, holdHead: true, times: 1 } });
    let headArrived = false;
    const before = read_download(service, path, token).then((r) => ((headArrived = true), r));
    await until(async () => (await held()) === 1);
    assert.equal(headArrived, false);
    assert.deepEqual((await call(service, 'POST', '/__control/sync/download-release', { body: { versionId: seeded.versionId } })).body, { released: 1 });
    const whole = await before;
    assert.deepEqual([whole.status, whole.broken, whole.received.equals(bytes)], [200, false, true]);

    await call(service, 'POST', '/__control/sync/download-fault', { body: { versionId: seeded.versionId, holdAfter: 1000, times: 1 } });
    const after = read_download(service, path, token);
    await until(async () => (await held()) === 1);
    await call(service, 'POST', '/__control/sync/download-release', { body: { versionId: seeded.versionId } });
    const rest = await after;
    assert.deepEqual([rest.broken, rest.length, rest.received.equals(bytes)], [false, bytes.length, true]);
    assert.equal(await held(), 0);
  });

  test('a download can send more bytes than its version holds, with or without a length that says so', async () => {
    const bytes = Buffer.from('on dört baytlık');
    const seeded = await seed({ path: 'fazla.txt', contentBase64: bytes.toString('base64') });
    const path = `/api/sync/versions/${seeded.versionId}/download`;
    await call(service, 'POST', '/__control/sync/download-fault', { body: { versionId: seeded.versionId, extraBytes: 100_000, times: 1 } });
    const announced = await read_download(service, path, token);
    assert.deepEqual([announced.length, announced.received.length], [bytes.length + 100_000, bytes.length + 100_000]);
    assert.ok(announced.received.subarray(0, bytes.length).equals(bytes));

    await call(service, 'POST', '/__control/sync/download-fault', { body: { versionId: seeded.versionId, extraBytes: 100_000, announce: false, times: 1 } });
    const unannounced = await read_download(service, path, token);
    assert.deepEqual([Number.isNaN(unannounced.length), unannounced.received.length], [true, bytes.length + 100_000]);

    // A client that stops reading early ends the filler: it is made as it is sent, never held whole.
    await call(service, 'POST', '/__control/sync/download-fault', { body: { versionId: seeded.versionId, extraBytes: 1 << 30, announce: false, times: 1 } });
    const stopped = await read_download(service, path, token, { stopAfter: 1000 });
    assert.equal(stopped.broken, true);
    const end = Date.now() + 10_000;
    let sent = -1;
    for (;;) {
      const now = (await call(service, 'GET', '/__control/sync/download-state')).body.extraSent;
      if (now === sent || Date.now() > end) break;
      sent = now;
      await new Promise((r) => setTimeout(r, 200));
    }
    assert.ok(sent < 64 * 1024 * 1024, `the filler went on after the client left: ${sent}`);
  });

  test('a block can go on past its bytes with filler, until the faults are cleared', async () => {
    const bytes = Buffer.from('bir blok');
    const seeded = await seed({ path: 'blok.txt', contentBase64: bytes.toString('base64') });
    const path = `/api/sync/blocks/${seeded.hash}`;
    assert.equal((await call(service, 'POST', '/__control/sync/block-fault', { body: { hash: seeded.hash } })).status, 400);
    await call(service, 'POST', '/__control/sync/block-fault', { body: { hash: seeded.hash, extraBytes: 50_000 } });
    const long = await read_download(service, path, token);
    assert.deepEqual([Number.isNaN(long.length), long.received.length], [true, bytes.length + 50_000]);
    assert.ok(long.received.subarray(0, bytes.length).equals(bytes));
    assert.equal((await call(service, 'GET', '/__control/sync/download-state')).body.extraSent, 50_000);
    assert.equal((await call(service, 'DELETE', '/__control/sync/block-fault')).status, 204);
    const plain = await read_download(service, path, token);
    assert.deepEqual([plain.length, plain.received.equals(bytes)], [bytes.length, true]);
  });

  test('a raw feed entry is served as given, with the next seq', async () => {
    const raw = await call(service, 'POST', '/__control/sync/feed-entry', {
      body: { username: 'akis', entry: { id: 777, deviceId: other, path: '../../etc/passwd', kind: 'file', versionId: 1, hash: 'f'.repeat(64) } },
    });
    assert.equal(raw.status, 201);
    const page = (await call(service, 'GET', `/api/sync/changes?since=${raw.body.seq - 1}`, { token })).body;
    assert.deepEqual(page.changes, [{ id: 777, deviceId: other, path: '../../etc/passwd', kind: 'file', versionId: 1, hash: 'f'.repeat(64), seq: raw.body.seq }]);
    const feed = (await call(service, 'GET', '/__control/sync/feed?username=akis')).body;
    assert.equal(feed.at(-1).seq, raw.body.seq);
  });
});
