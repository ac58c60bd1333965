import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { HubClient, call, create_user, sign_in, start_service, type RunningService } from './helpers.ts';

const form = (bytes: Uint8Array | string, name: string, fields: Record<string, string> = {}): FormData => {
  const body = new FormData();
  for (const [key, value] of Object.entries(fields)) body.append(key, value);
  body.append('file', new Blob([bytes], { type: 'application/pdf' }), name);
  return body;
};

describe('public file sharing', () => {
  let service: RunningService;
  let token: string;
  let other: string;
  before(async () => {
    service = await start_service();
    await create_user(service, { username: 'paylasan', password: 'parola123' });
    await create_user(service, { username: 'baskasi', password: 'parola123' });
    token = await sign_in(service, 'paylasan', 'parola123');
    other = await sign_in(service, 'baskasi', 'parola123');
  });
  after(async () => {
    await service.stop();
  });

  const upload = (body: FormData, query = '', bearer?: string) =>
    fetch(`${service.base}/api/files/upload${query}`, { method: 'POST', body, headers: bearer ? { authorization: `Bearer ${bearer}` } : {} });

  test('an upload counts its progress, gives working download and delete links, and a guest fetches it by its page id', async () => {
    const bytes = new Uint8Array(300_000).map((_, i) => i & 0xff);
    const started = await call(service, 'POST', '/api/files/upload/start', { body: { fileName: 'rapor.pdf', fileSize: bytes.length }, token });
    const uploadId = started.body.uploadId as string;
    assert.deepEqual((await call(service, 'GET', `/api/files/upload/progress/${uploadId}`)).body, { percent: 0 });
    const answer = await upload(form(bytes, 'rapor.pdf'), `?uploadId=${uploadId}`, token);
    assert.equal(answer.status, 200);
    const links = (await answer.json()) as { id: string; downloadUrl: string; deleteUrl: string; deleteToken: string };
    assert.equal(links.downloadUrl, `${service.base}/d/${links.id}`);
    assert.equal(links.deleteUrl, `${service.base}/api/files/delete/${links.id}?token=${links.deleteToken}`);
    assert.equal((await call(service, 'GET', `/api/files/upload/progress/${uploadId}`)).body.percent, 100);

    const info = await call(service, 'GET', `/api/files/${links.id}/info`);
    assert.deepEqual(info.body, { fileName: 'rapor.pdf', fileSize: bytes.length, contentType: 'application/pdf', downloadCount: 0 });
    const fetched = await fetch(`${service.base}/api/files/download/${links.id}`);
    assert.deepEqual(new Uint8Array(await fetched.arrayBuffer()), bytes);
    assert.equal((await call(service, 'GET', `/api/files/${links.id}/info`)).body.downloadCount, 1);
    // The public upload is not a file of the user's storage.
    assert.equal(((await call(service, 'GET', '/api/storage/items', { token })).body.items as unknown[]).length, 0);

    assert.equal((await call(service, 'GET', `/api/files/delete/${links.id}?token=wrong`)).status, 403);
    assert.equal((await fetch(links.deleteUrl)).status, 200);
    assert.equal((await call(service, 'GET', `/api/files/${links.id}/info`)).status, 404);
    assert.equal((await fetch(`${service.base}/api/files/download/${links.id}`)).status, 404);
  });

  test('a guest may upload; only the owner lists and deletes, newest first, page by page', async () => {
    const guest = await upload(form('g', 'misafir.txt'));
    assert.equal(guest.status, 200);
    assert.equal((await upload(form('x', 'x.txt'), '?uploadId=nope', token)).status, 404);
    assert.equal((await upload(form('x', 'x.txt'), '', 'not-a-token')).status, 401);
    const ids: string[] = [];
    for (const name of ['a.txt', 'b.txt', 'c.txt']) ids.push(((await (await upload(form(name, name), '', token)).json()) as { id: string }).id);

    const first = await call(service, 'GET', '/api/files/mine?limit=2', { token });
    assert.deepEqual(first.body.items.map((i: { fileName: string }) => i.fileName), ['c.txt', 'b.txt']);
    assert.equal(typeof first.body.nextBefore, 'string');
    const second = await call(service, 'GET', `/api/files/mine?limit=2&before=${first.body.nextBefore}`, { token });
    assert.deepEqual(second.body.items.map((i: { fileName: string }) => i.fileName), ['a.txt']);
    assert.equal(second.body.nextBefore, null);
    const entry = first.body.items[0];
    assert.equal(entry.downloadUrl, `${service.base}/d/${ids[2]}`);
    assert.equal((await call(service, 'GET', '/api/files/mine', {})).status, 401);

    assert.equal((await call(service, 'DELETE', `/api/files/mine/${entry.fileId}`, { token: other })).status, 404);
    assert.equal((await call(service, 'DELETE', `/api/files/mine/${entry.fileId}`, { token })).status, 200);
    const left = await call(service, 'GET', '/api/files/mine', { token });
    assert.deepEqual(left.body.items.map((i: { fileName: string }) => i.fileName), ['b.txt', 'a.txt']);
  });

  test('a box takes a guest file into the owner folder, counts it, lists it and tells the owner through the hub', async () => {
    const hub = await HubClient.connect(service, token);
    try {
      const created = await call(service, 'POST', '/api/dropbox', { body: { name: ' Fatura/gönder ', message: 'Mart faturaları', maxFiles: 2, password: 'kutu' }, token });
      assert.equal(created.status, 200);
      const box = created.body;
      assert.equal(box.name, 'Fatura/gönder');
      assert.equal(box.isActive, true);
      assert.equal(box.hasPassword, true);
      const tokenPart = /\/drop\/([A-Za-z0-9_-]+)$/.exec(box.url)?.[1];
      assert.ok(tokenPart, box.url);
      assert.equal(box.url, `${service.base}/drop/${tokenPart}`);
      const page = await fetch(box.url);
      assert.match(await page.text(), /<form method="post" enctype="multipart\/form-data" action="\/api\/dropbox\/public\//);

      const drop = (fields: Record<string, string>, name = 'fatura.pdf') =>
        fetch(`${service.base}/api/dropbox/public/${tokenPart}/upload`, { method: 'POST', body: form('%PDF-1.4', name, fields) });
      const wrong = await drop({ password: 'yanlis' });
      assert.deepEqual([wrong.status, ((await wrong.json()) as { error: string }).error], [401, 'Şifre yanlış']);
      assert.equal((await drop({ password: 'kutu', senderName: 'Ayşe', senderMessage: 'Mart' })).status, 200);

      const pushed = await hub.next((m) => m.target === 'ReceiveNotification');
      const notice = (pushed.arguments as Record<string, unknown>[])[0]!;
      assert.equal(notice.type, 'dropbox_received');
      assert.equal(notice.title, 'Yükleme kutusuna dosya geldi');
      const stored = await call(service, 'GET', '/api/notifications', { token });
      assert.equal(stored.body.items[0].id, notice.id);

      const listed = await call(service, 'GET', '/api/dropbox', { token });
      assert.deepEqual(
        listed.body.map((b: Record<string, unknown>) => [b.receivedCount, b.receivedBytes, b.folderName, b.maxFiles]),
        [[1, 8, 'Fatura-gönder', 2]],
      );
      const received = await call(service, 'GET', `/api/dropbox/${box.id}/uploads`, { token });
      assert.deepEqual(
        received.body.items.map((r: Record<string, unknown>) => [r.fileName, r.fileSize, r.senderName, r.senderMessage]),
        [['fatura.pdf', 8, 'Ayşe', 'Mart']],
      );
      const files = await call(service, 'GET', '/__control/storage/files');
      const landed = files.body.filter((f: { owner: string; name: string }) => f.owner === 'paylasan' && f.name === 'fatura.pdf');
      assert.equal(landed.length, 1, 'the refused drop left no file behind');
      assert.equal(landed[0].folderId, (await call(service, 'GET', '/__control/fileshare')).body.boxes[0].folderId);
      assert.equal((await call(service, 'GET', `/api/dropbox/${box.id}/uploads`, { token: other })).status, 404);

      // The box stops at its limit, when paused, and when deleted; the folder keeps what it received.
      assert.equal((await drop({ password: 'kutu' }, 'iki.pdf')).status, 200);
      assert.equal((await drop({ password: 'kutu' }, 'uc.pdf')).status, 409);
      assert.equal((await call(service, 'POST', `/api/dropbox/${box.id}/toggle`, { body: {}, token })).body.isActive, false);
      assert.equal((await call(service, 'GET', `/api/dropbox/public/${tokenPart}`)).status, 403);
      assert.equal((await call(service, 'DELETE', `/api/dropbox/${box.id}`, { token: other })).status, 404);
      assert.equal((await call(service, 'DELETE', `/api/dropbox/${box.id}`, { token })).status, 200);
      assert.equal((await call(service, 'GET', `/api/dropbox/public/${tokenPart}`)).status, 404);
      assert.deepEqual((await call(service, 'GET', '/api/dropbox', { token })).body, []);
      const kept = (await call(service, 'GET', '/__control/storage/files')).body.filter((f: { owner: string; deleted: boolean }) => f.owner === 'paylasan' && !f.deleted);
      assert.equal(kept.length, 2);
    } finally {
      hub.close();
    }
  });

  test('box creation checks its fields; an expired box and a file over the size limit are refused', async () => {
    const cases: [Record<string, unknown>, number][] = [
      [{ name: '   ' }, 400],
      [{ name: 'x'.repeat(81) }, 400],
      [{ name: 'Kutu', maxSizeMb: 4096 }, 400],
      [{ name: 'Kutu', maxFiles: 0 }, 400],
      [{ name: 'Kutu', expiresAt: 'yarın' }, 400],
    ];
    for (const [body, status] of cases) assert.equal((await call(service, 'POST', '/api/dropbox', { body, token })).status, status, JSON.stringify(body));
    const expired = (await call(service, 'POST', '/api/dropbox', { body: { name: 'Eski', expiresAt: '2020-01-01T00:00:00Z' }, token })).body;
    const expiredToken = /\/drop\/(.+)$/.exec(expired.url)![1];
    assert.equal((await fetch(`${service.base}/api/dropbox/public/${expiredToken}/upload`, { method: 'POST', body: form('x', 'x.pdf') })).status, 410);
    const small = (await call(service, 'POST', '/api/dropbox', { body: { name: 'Küçük', maxSizeMb: 1 }, token })).body;
    const smallToken = /\/drop\/(.+)$/.exec(small.url)![1];
    const big = await fetch(`${service.base}/api/dropbox/public/${smallToken}/upload`, { method: 'POST', body: form(new Uint8Array(1024 * 1024 + 1), 'big.bin') });
    assert.equal(big.status, 413);
    const page = await (await fetch(`${service.base}/drop/${expiredToken}`)).text();
    assert.match(page, /Kutunun süresi dolmuş/);
    assert.doesNotMatch(page, /<form/);
  });
});
