import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { after, before, describe, test } from 'node:test';
import { call, create_user, HubClient, sign_in, start_service, type RunningService } from './helpers.ts';

describe('sync web API', () => {
  let service: RunningService;
  let token: string;
  let friendToken: string;
  let friendId: number;
  let laptop: number;
  let desktop: number;
  let desktopKey: string;

  const seed = async (fields: Record<string, unknown>) => {
    const answer = await call(service, 'POST', '/__control/sync/web/files', { body: { username: 'senkron', ...fields } });
    assert.equal(answer.status, 200, answer.text);
    return answer.body as { nodeId: number; versionId: number };
  };
  const get = async (path: string, t = token) => {
    const answer = await call(service, 'GET', path, { token: t });
    assert.equal(answer.status, 200, `${path}: ${answer.text}`);
    return answer.body;
  };

  before(async () => {
    service = await start_service();
    await create_user(service, { username: 'senkron', password: 'parola123' });
    friendId = (await create_user(service, { username: 'arkadas', password: 'parola123' })).id;
    token = await sign_in(service, 'senkron', 'parola123');
    friendToken = await sign_in(service, 'arkadas', 'parola123');
    const register = async (name: string, fingerprint: string) =>
      (await call(service, 'POST', '/api/sync/devices', { token, body: { name, platform: 'linux', fingerprint } })).body;
    const first = await register('Masaüstü', 'd'.repeat(64));
    desktop = first.device.id;
    desktopKey = first.deviceKey;
    laptop = (await register('Laptop', 'e'.repeat(64))).device.id;
  });
  after(async () => {
    await service.stop();
  });

  test('devices carry when they were last seen, are renamed and demoted only with the code', async () => {
    await call(service, 'GET', '/api/sync/devices', { token, headers: { 'X-Sync-Device': String(desktop), 'X-Sync-Key': desktopKey } });
    const listed = await get('/api/sync/devices');
    const seen = listed.map((d: { id: number; lastSeenAt: string | null; status: string }) => [d.id, typeof d.lastSeenAt, d.status]);
    assert.deepEqual(seen, [
      [desktop, 'string', 'active'],
      [laptop, 'object', 'active'],
    ]);
    assert.equal((await call(service, 'PATCH', `/api/sync/devices/${laptop}`, { token, body: { name: 'İş Laptopu', platform: 'macos' } })).status, 200);
    assert.equal((await call(service, 'PATCH', `/api/sync/devices/${laptop}`, { token, body: { name: ' ' } })).status, 400);
    assert.equal((await call(service, 'PATCH', `/api/sync/devices/${laptop}`, { token: friendToken, body: { name: 'x' } })).status, 404);

    const asked = await call(service, 'POST', `/api/sync/devices/${laptop}/revoke/request`, { token });
    assert.deepEqual(asked.body, { maskedEmail: 's***@example.com', required: true, method: 'email' });
    assert.equal((await call(service, 'POST', `/api/sync/devices/${laptop}/revoke`, { token, body: { code: '000000' } })).status, 400);
    const code = (await get('/__control/sync/web')).revokeCodes[String(laptop)];
    assert.equal((await call(service, 'POST', `/api/sync/devices/${laptop}/revoke`, { token, body: { code } })).status, 200);
    const after = (await get('/api/sync/devices')).find((d: { id: number }) => d.id === laptop);
    assert.deepEqual([after.name, after.platform, after.status], ['İş Laptopu', 'macos', 'revoked']);
  });

  test('a folder level lists files and the folders that hold them; versions come newest first with their authors', async () => {
    const a = await seed({ deviceId: desktop, path: 'Projeler/notlar.md', content: '# bir' });
    await seed({ deviceId: desktop, path: 'Projeler/notlar.md', content: '# iki' });
    await seed({ deviceId: desktop, path: 'Projeler/Site/index.html', content: '<p>x</p>' });
    const level = await get(`/api/sync/nodes?deviceId=${desktop}&path=Projeler&includeDeleted=false`);
    assert.deepEqual(
      level.map((n: { name: string; kind: string; versionNo: number }) => [n.name, n.kind, n.versionNo]),
      [
        ['notlar.md', 'file', 2],
        ['Site', 'dir', 0],
      ],
    );
    assert.equal((await get(`/api/sync/nodes?deviceId=${desktop}&path=Projeler%2FSite`))[0].path, 'Projeler/Site/index.html');
    assert.equal((await call(service, 'GET', `/api/sync/nodes?deviceId=${desktop}&path=Projeler`, { token: friendToken })).status, 404);

    const versions = await get(`/api/sync/nodes/${a.nodeId}/versions`);
    assert.deepEqual(
      versions.map((v: { versionNo: number; isCurrent: boolean; authorDeviceName: string; authorUsername: string; size: number }) => [
        v.versionNo,
        v.isCurrent,
        v.authorDeviceName,
        v.authorUsername,
        v.size,
      ]),
      [
        [2, true, 'Masaüstü', 'senkron', 5],
        [1, false, 'Masaüstü', 'senkron', 5],
      ],
    );
    const download = await call(service, 'GET', `/api/sync/versions/${a.versionId}/download?inline=true`, { token });
    assert.deepEqual([download.status, download.text, download.headers.get('content-type')], [200, '# bir', 'application/octet-stream']);
    assert.equal((await call(service, 'GET', `/api/sync/versions/${a.versionId}/download`, { token: friendToken })).status, 404);

    // Reverting makes a new head with the old content, and the feed and activity show it.
    const reverted = await call(service, 'POST', `/api/sync/nodes/${a.nodeId}/revert`, { token, body: { versionId: a.versionId } });
    assert.equal(reverted.status, 200);
    const head = (await get(`/api/sync/nodes/${a.nodeId}/versions`))[0];
    assert.deepEqual([head.versionNo, head.isCurrent, head.hash], [3, true, versions[1].hash]);
    const activity = await get('/api/sync/activity?limit=2');
    assert.deepEqual(
      activity.changes.map((c: { path: string; versionNo: number }) => [c.path, c.versionNo]),
      [
        ['Projeler/notlar.md', 3],
        ['Projeler/Site/index.html', 1],
      ],
    );
    assert.equal(activity.changes[0].userId, undefined);
  });

  test('deleted files sit in the trash until restored, and conflicts resolve three ways', async () => {
    await seed({ deviceId: desktop, path: 'Çöp/eski.txt', content: 'ilk' });
    const gone = await seed({ deviceId: desktop, path: 'Çöp/eski.txt', content: '', delete: true });
    const trash = await get('/api/sync/trash');
    assert.deepEqual(
      trash.map((t: { id: number; versionNo: number; deletedByDeviceName: string }) => [t.id, t.versionNo, t.deletedByDeviceName]),
      [[gone.nodeId, 2, 'Masaüstü']],
    );
    const restoreVersions = (await get(`/api/sync/nodes/${gone.nodeId}/versions`)).map((v: { isDelete: boolean }) => v.isDelete);
    assert.deepEqual(restoreVersions, [true, false]);
    assert.equal((await call(service, 'POST', `/api/sync/nodes/${gone.nodeId}/restore`, { token, body: {} })).status, 200);
    assert.deepEqual(await get('/api/sync/trash'), []);
    assert.equal((await call(service, 'POST', `/api/sync/nodes/${gone.nodeId}/restore`, { token, body: {} })).status, 409);

    const clash = await seed({ deviceId: desktop, path: 'rapor.docx', content: 'benim', conflict: true });
    assert.equal((await call(service, 'POST', `/api/sync/versions/${clash.versionId}/resolve`, { token, body: { action: 'yok' } })).status, 400);
    assert.equal((await call(service, 'POST', `/api/sync/versions/${clash.versionId}/resolve`, { token, body: { action: 'keep_both' } })).status, 200);
    const top = await get(`/api/sync/nodes?deviceId=${desktop}&path=`);
    const names = top.filter((n: { kind: string }) => n.kind === 'file').map((n: { name: string; hasConflict: boolean }) => [n.name, n.hasConflict]);
    assert.deepEqual(names, [
      ['rapor.docx', false],
      ['rapor (Masaüstü).docx', false],
    ]);
  });

  test('a copy kept beside a conflict takes the name of a deleted file, which gives way: the device then moves the copy itself', async () => {
    await seed({ deviceId: desktop, path: 'Kopya/Not (Masaüstü).txt', content: 'eski' });
    await seed({ deviceId: desktop, path: 'Kopya/Not (Masaüstü).txt', content: '', delete: true });
    const note = await seed({ deviceId: desktop, path: 'Kopya/Not.txt', content: 'not', conflict: true });
    assert.equal((await call(service, 'POST', `/api/sync/versions/${note.versionId}/resolve`, { token, body: { action: 'keep_both' } })).status, 200);
    const copy = (await get(`/api/sync/nodes?deviceId=${desktop}&path=Kopya&includeDeleted=false`)).find((n: { name: string }) => n.name === 'Not (Masaüstü).txt');
    assert.ok(copy, 'the copy under the deleted file\'s name');

    const bytes = 'not';
    const digest = createHash('sha256').update(bytes).digest('hex');
    const headers = { 'X-Sync-Device': String(desktop), 'X-Sync-Key': desktopKey };
    const moved = await call(service, 'POST', '/api/sync/commit', {
      token,
      headers,
      body: {
        targetDeviceId: null,
        changes: [{ path: 'Kopya/Taşındı.txt', kind: 'file', size: 3, hash: digest, blocks: [digest], mtime: '2026-01-02T03:04:05Z', movedFrom: 'Kopya/Not (Masaüstü).txt', baseVersionId: copy.versionId }],
      },
    });
    assert.equal(moved.status, 200, moved.text);
    assert.deepEqual(moved.body.results.map((r: { status: string; nodeId: number }) => [r.status, r.nodeId]), [['ok', copy.id]]);
    const names = (await get(`/api/sync/nodes?deviceId=${desktop}&path=Kopya&includeDeleted=false`)).map((n: { name: string }) => n.name).sort();
    assert.deepEqual(names, ['Not.txt', 'Taşındı.txt']);
  });

  test('a revert, a restore and a resolution made in the page are authored by no device, so the device that wrote the content pulls them too', async () => {
    const headers = { 'X-Sync-Device': String(desktop), 'X-Sync-Key': desktopKey };
    const feedAfter = async (since: number) =>
      (await call(service, 'GET', `/api/sync/changes?since=${since}`, { token, headers })).body.changes as { path: string; authorDeviceId: number | null; isDeleted: boolean }[];
    const first = await seed({ deviceId: desktop, path: 'Yazar/bir.txt', content: 'bir' });
    await seed({ deviceId: desktop, path: 'Yazar/bir.txt', content: 'iki', authorDeviceId: laptop });
    const authors = (await get(`/api/sync/nodes/${first.nodeId}/versions`)).map((v: { authorDeviceName: string }) => v.authorDeviceName);
    assert.deepEqual(authors, [(await get('/api/sync/devices')).find((d: { id: number }) => d.id === laptop).name, 'Masaüstü']);
    await seed({ deviceId: desktop, path: 'Yazar/silinen.txt', content: 'silinecek' });
    const gone = await seed({ deviceId: desktop, path: 'Yazar/silinen.txt', content: '', delete: true });
    const clash = await seed({ deviceId: desktop, path: 'Yazar/çakışan.txt', content: 'benim', conflict: true });
    const seeded = await feedAfter(0);
    assert.deepEqual(seeded.slice(-1).map((c) => [c.path, c.authorDeviceId]), [['Yazar/çakışan.txt', desktop]], 'the seeded commits are the device’s own');
    const start = (seeded[seeded.length - 1] as unknown as { seq: number }).seq;
    // Every device hears of each change at once, as after a device's commit.
    const hub = await HubClient.connect(service, token);
    try {
      const announced = async () => assert.equal((await hub.next((m) => m.type === 1)).target, 'SyncChanged');
      assert.equal((await call(service, 'POST', `/api/sync/nodes/${first.nodeId}/revert`, { token, body: { versionId: first.versionId } })).status, 200);
      await announced();
      assert.equal((await call(service, 'POST', `/api/sync/nodes/${gone.nodeId}/restore`, { token, body: {} })).status, 200);
      await announced();
      assert.equal((await call(service, 'POST', `/api/sync/versions/${clash.versionId}/resolve`, { token, body: { action: 'keep_both' } })).status, 200);
      await announced();
    } finally {
      hub.close();
    }
    const made = (await feedAfter(start)).map((c) => [c.path, c.authorDeviceId, c.isDeleted]);
    assert.deepEqual(made, [
      ['Yazar/bir.txt', null, false],
      ['Yazar/silinen.txt', null, false],
      ['Yazar/çakışan (Masaüstü).txt', null, false],
      ['Yazar/çakışan.txt', null, false],
    ]);
  });

  test('settings, ignore lists and shares keep what the page sends', async () => {
    assert.deepEqual(await get('/api/sync/settings'), { keepVersions: 20, keepDays: null, trashDays: 30, clipboardKeepItems: 200, clipboardKeepDays: 30 });
    const saved = await call(service, 'PUT', '/api/sync/settings', { token, body: { keepVersions: null, keepDays: 7, trashDays: 30, clipboardKeepItems: 50, clipboardKeepDays: 3 } });
    assert.equal(saved.body.keepVersions, null);
    assert.equal((await call(service, 'PUT', '/api/sync/settings', { token, body: { keepDays: 'çok' } })).status, 400);

    assert.equal((await call(service, 'PUT', '/api/sync/ignore', { token, body: ['*.iso'] })).status, 200);
    assert.equal((await call(service, 'PUT', `/api/sync/ignore?deviceId=${desktop}`, { token, body: ['node_modules/'] })).status, 200);
    assert.equal((await call(service, 'PUT', '/api/sync/ignore', { token, body: [5] })).status, 400);
    const lists = await get(`/api/sync/ignore?deviceId=${desktop}`);
    assert.deepEqual([lists.global, lists.device], [['*.iso'], ['node_modules/']]);
    assert.ok(lists.defaults.includes('*.zemlor-tmp'));
    assert.deepEqual((await get('/api/sync/ignore')).device, []);

    const file = await seed({ deviceId: desktop, path: 'Paylaşılan/plan.txt', content: 'plan' });
    const made = await call(service, 'POST', '/api/sync/shares', { token, body: { nodeId: file.nodeId, friendUserId: friendId, mode: 'ro' } });
    assert.equal(made.status, 201);
    assert.equal((await call(service, 'PATCH', `/api/sync/shares/${made.body.id}`, { token, body: { mode: 'rw' } })).status, 200);
    const theirs = await get('/api/sync/shares', friendToken);
    assert.deepEqual(
      theirs.withMe.map((s: Record<string, unknown>) => [s.path, s.mode, s.ownerUsername, s.deviceName, s.deviceId, s.sinceVersionNo]),
      [['Paylaşılan/plan.txt', 'rw', 'senkron', 'Masaüstü', desktop, 1]],
    );
    assert.deepEqual((await get('/api/sync/shares')).byMe.map((s: { friendUsername: string }) => s.friendUsername), ['arkadas']);
    assert.equal((await call(service, 'DELETE', `/api/sync/shares/${made.body.id}`, { token: friendToken })).status, 200);
    assert.deepEqual(await get('/api/sync/shares'), { byMe: [], withMe: [] });
  });
});
