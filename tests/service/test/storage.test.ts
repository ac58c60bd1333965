import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { after, before, describe, test } from 'node:test';
import { call, create_user, sign_in, start_service, type RunningService } from './helpers.ts';

const sha = (bytes: Uint8Array): string => createHash('sha256').update(bytes).digest('hex');

describe('storage: uploads, listings and ranged downloads', () => {
  let service: RunningService;
  let token: string;
  before(async () => {
    service = await start_service();
    await create_user(service, { username: 'depocu', password: 'parola123' });
    token = await sign_in(service, 'depocu', 'parola123');
  });
  after(async () => {
    await service.stop();
  });

  const get = (path: string, headers: Record<string, string> = {}) =>
    fetch(service.base + path, { headers: { authorization: `Bearer ${token}`, ...headers } });

  test('a multipart upload lands whole, with its fields, in the listed folder', async () => {
    // Bytes that hold a fake boundary and CR LF pairs, split by fetch wherever it likes.
    const bytes = new Uint8Array(3 * 1024 * 1024 + 17);
    for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7 + (i >> 10)) & 0xff;
    bytes.set(new TextEncoder().encode('\r\n--not-the-boundary\r\n'), 1000);
    const form = new FormData();
    form.append('note', 'ilk alan');
    form.append('file', new Blob([bytes], { type: 'application/x-test' }), 'büyük "dosya".bin');
    const seeded = await call(service, 'POST', '/__control/storage/files', {
      body: { username: 'depocu', name: 'placeholder', folderPath: 'Belgeler', size: 1 },
    });
    const folderId = (seeded.body as { folderId: number }).folderId;
    const answer = await fetch(`${service.base}/api/storage/upload?folderId=${folderId}`, {
      method: 'POST',
      headers: { authorization: `Bearer ${token}` },
      body: form,
    });
    assert.equal(answer.status, 200);
    const file = ((await answer.json()) as { file: Record<string, unknown> }).file;
    assert.equal(file.name, 'büyük "dosya".bin');
    assert.equal(file.size, bytes.length);
    assert.equal(file.contentType, 'application/x-test');
    assert.deepEqual(file.fields, [['note', 'ilk alan']]);

    const listed = await call(service, 'GET', `/api/storage/items?folderId=${folderId}`, { token });
    const items = (listed.body as { items: { fileId?: string }[]; breadcrumb: unknown }).items;
    assert.ok(items.some((item) => item.fileId === file.fileId));
    assert.deepEqual((listed.body as { breadcrumb: unknown }).breadcrumb, [{ id: folderId, name: 'Belgeler' }]);
    const back = new Uint8Array(await (await get(`/api/storage/download/${String(file.fileId)}`)).arrayBuffer());
    assert.equal(sha(back), sha(bytes));
  });

  test('uploads are refused without a token, without multipart, and without a file part', async () => {
    const form = new FormData();
    form.append('file', new Blob(['x']), 'x.txt');
    assert.equal((await fetch(`${service.base}/api/storage/upload`, { method: 'POST', body: form })).status, 401);
    const plain = await fetch(`${service.base}/api/storage/upload`, {
      method: 'POST',
      headers: { authorization: `Bearer ${token}`, 'content-type': 'text/plain' },
      body: 'x',
    });
    assert.equal(plain.status, 400);
    const noFile = new FormData();
    noFile.append('only', 'text');
    const answer = await fetch(`${service.base}/api/storage/upload`, { method: 'POST', headers: { authorization: `Bearer ${token}` }, body: noFile });
    assert.deepEqual([answer.status, ((await answer.json()) as { error: string }).error], [400, 'Dosya yok']);
  });

  test('ranges: 206 from the offset with the total, If-Range, 416, and the faults', async () => {
    const seeded = (await call(service, 'POST', '/__control/storage/files', { body: { username: 'depocu', name: 'r.bin', size: 1000 } }))
      .body as { fileId: string; etag: string; sha256: string };
    const whole = await get(`/api/storage/download/${seeded.fileId}`);
    assert.equal(whole.status, 200);
    assert.equal(whole.headers.get('etag'), seeded.etag);
    const all = new Uint8Array(await whole.arrayBuffer());

    const cases: { headers: Record<string, string>; status: number; range: string | null; from: number }[] = [
      { headers: { range: 'bytes=400-' }, status: 206, range: 'bytes 400-999/1000', from: 400 },
      { headers: { range: 'bytes=400-', 'if-range': seeded.etag }, status: 206, range: 'bytes 400-999/1000', from: 400 },
      { headers: { range: 'bytes=400-', 'if-range': '"stale"' }, status: 200, range: null, from: 0 },
      { headers: { range: 'bytes=1000-' }, status: 416, range: 'bytes */1000', from: -1 },
    ];
    for (const c of cases) {
      const answer = await get(`/api/storage/download/${seeded.fileId}`, c.headers);
      assert.equal(answer.status, c.status, JSON.stringify(c.headers));
      assert.equal(answer.headers.get('content-range'), c.range, JSON.stringify(c.headers));
      const body = new Uint8Array(await answer.arrayBuffer());
      if (c.from >= 0) assert.deepEqual(body, all.subarray(c.from));
    }

    await call(service, 'POST', '/__control/storage/options', { body: { ignoreRange: true } });
    const ignored = await get(`/api/storage/download/${seeded.fileId}`, { range: 'bytes=400-' });
    assert.deepEqual([ignored.status, (await ignored.arrayBuffer()).byteLength], [200, 1000]);
    await call(service, 'POST', '/__control/storage/options', { body: { ignoreRange: false } });

    const changed = (await call(service, 'PATCH', `/__control/storage/files/${seeded.fileId}`, { body: { size: 1200, seed: 9 } })).body as {
      etag: string;
    };
    assert.notEqual(changed.etag, seeded.etag);
    const stale = await get(`/api/storage/download/${seeded.fileId}`, { range: 'bytes=400-', 'if-range': seeded.etag });
    assert.deepEqual([stale.status, (await stale.arrayBuffer()).byteLength], [200, 1200]);

    await call(service, 'POST', '/__control/fault', { body: { path: `/api/storage/download/${seeded.fileId}`, status: 503, times: 1 } });
    assert.equal((await get(`/api/storage/download/${seeded.fileId}`)).status, 503);
    assert.equal((await get(`/api/storage/download/nope`)).status, 404);
  });

  test('a folder listing can be made to fail', async () => {
    const seeded = (await call(service, 'POST', '/__control/storage/files', {
      body: { username: 'depocu', name: 'a.txt', folderPath: 'Bozuk/Alt', size: 3 },
    })).body as { folderId: number };
    await call(service, 'POST', '/__control/storage/options', { body: { failFolders: [seeded.folderId] } });
    assert.equal((await call(service, 'GET', `/api/storage/items?folderId=${seeded.folderId}`, { token })).status, 500);
    await call(service, 'POST', '/__control/storage/options', { body: { failFolders: [] } });
    assert.equal((await call(service, 'GET', `/api/storage/items?folderId=${seeded.folderId}`, { token })).status, 200);
  });
});
