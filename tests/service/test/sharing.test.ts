import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { call, create_user, sign_in, start_service, type RunningService } from './helpers.ts';

describe('storage management, share links and shares between friends', () => {
  let service: RunningService;
  let owner: string;
  let friend: string;
  let stranger: string;
  before(async () => {
    service = await start_service();
    for (const username of ['sahip', 'arkadas', 'yabanci']) await create_user(service, { username, password: 'parola123' });
    owner = await sign_in(service, 'sahip', 'parola123');
    friend = await sign_in(service, 'arkadas', 'parola123');
    stranger = await sign_in(service, 'yabanci', 'parola123');
    await call(service, 'POST', '/__control/friends', { body: { a: 'sahip', b: 'arkadas' } });
  });
  after(async () => {
    await service.stop();
  });

  const seed = async (fields: Record<string, unknown>) =>
    (await call(service, 'POST', '/__control/storage/files', { body: { username: 'sahip', ...fields } })).body;

  test('folders are created, renamed, trashed, restored and purged; the quota and search follow', async () => {
    const made = await call(service, 'POST', '/api/storage/folders', { token: owner, body: { name: 'Raporlar' } });
    assert.equal(made.status, 200);
    const folderId = made.body.folder.id as number;
    assert.equal((await call(service, 'POST', '/api/storage/folders', { token: owner, body: { name: 'Raporlar' } })).status, 409);
    assert.equal((await call(service, 'POST', '/api/storage/folders', { token: owner, body: { name: '../x' } })).status, 400);
    const file = await seed({ name: 'yıl sonu.txt', folderPath: 'Raporlar', text: 'özet', contentType: 'text/plain' });
    assert.equal(file.folderId, folderId);

    assert.equal((await call(service, 'PUT', `/api/storage/files/${file.fileId}/rename`, { token: owner, body: { newName: 'Yıl Sonu.txt' } })).status, 200);
    const hits = (await call(service, 'GET', '/api/storage/search?q=YIL&limit=8', { token: owner })).body.results;
    assert.deepEqual(hits.map((h: { name: string; folderPath: string }) => [h.name, h.folderPath]), [['Yıl Sonu.txt', 'Raporlar']]);
    assert.deepEqual((await call(service, 'GET', '/api/storage/search?q=yil', { token: stranger })).body.results, []);

    assert.equal((await call(service, 'DELETE', `/api/storage/folders/${folderId}`, { token: owner })).status, 200);
    const quota = (await call(service, 'GET', '/api/storage/quota', { token: owner })).body;
    assert.deepEqual([quota.folderCount, quota.fileCount, quota.totalBytes >= 2 ** 50], [0, 0, true]);
    const trash = (await call(service, 'GET', '/api/storage/trash', { token: owner })).body.items;
    assert.deepEqual(trash.map((t: { type: string; name: string }) => [t.type, t.name]), [['folder', 'Raporlar']]);
    assert.equal((await call(service, 'GET', `/api/storage/items?folderId=${folderId}`, { token: owner })).status, 404);

    assert.equal((await call(service, 'POST', '/api/storage/trash/restore', { token: owner, body: { type: 'folder', id: folderId } })).status, 200);
    const listed = (await call(service, 'GET', `/api/storage/items?folderId=${folderId}`, { token: owner })).body.items;
    assert.deepEqual(listed.map((i: { name: string }) => i.name), ['Yıl Sonu.txt']);
    assert.deepEqual((await call(service, 'GET', '/api/storage/folders/all', { token: owner })).body, [{ id: folderId, name: 'Raporlar', parentId: null }]);

    await call(service, 'DELETE', `/api/storage/folders/${folderId}`, { token: owner });
    assert.equal((await call(service, 'DELETE', `/api/storage/trash/folder/${folderId}`, { token: owner })).status, 200);
    const files = (await call(service, 'GET', '/__control/storage/files')).body as { fileId: string }[];
    assert.equal(files.some((f) => f.fileId === file.fileId), false, 'the folder purge removed its file');
  });

  test('a share link with a password and a single download', async () => {
    const file = await seed({ name: 'gizli.bin', size: 1000 });
    const made = await call(service, 'POST', `/api/storage/files/${file.id}/share`, { token: owner, body: { password: 'açık susam', maxDownloads: 1 } });
    assert.equal(made.status, 200);
    const code = made.body.share.code as string;
    assert.equal(made.body.share.url, `${service.base}/share/${code}`);
    assert.equal((await call(service, 'POST', `/api/storage/files/${file.id}/share`, { token: stranger, body: {} })).status, 404);

    const info = (await call(service, 'GET', `/api/share/${code}/info`)).body;
    assert.deepEqual([info.fileName, info.fileSize, info.hasPassword, info.downloadCount], ['gizli.bin', 1000, true, 0]);
    assert.equal((await fetch(`${service.base}/share/${code}/download`)).status, 401);
    assert.equal((await call(service, 'POST', `/api/share/${code}/verify`, { body: { password: 'yanlış' } })).status, 401);
    const token = (await call(service, 'POST', `/api/share/${code}/verify`, { body: { password: 'açık susam' } })).body.token as string;
    const bytes = await fetch(`${service.base}/share/${code}/download?token=${encodeURIComponent(token)}`);
    assert.equal(bytes.status, 200);
    assert.equal((await bytes.arrayBuffer()).byteLength, 1000);
    // The single download used the link up.
    assert.equal((await call(service, 'GET', `/api/share/${code}/info`)).status, 404);
  });

  test('an expired link answers 404; a link of a file without password downloads with no query', async () => {
    const file = await seed({ name: 'açık.txt', text: 'merhaba' });
    const past = await call(service, 'POST', `/api/storage/files/${file.id}/share`, { token: owner, body: { expiresAt: new Date(Date.now() - 1000).toISOString() } });
    assert.equal((await call(service, 'GET', `/api/share/${past.body.share.code}/info`)).status, 404);
    const open = await call(service, 'POST', `/api/storage/files/${file.id}/share`, { token: owner, body: {} });
    assert.equal(await (await fetch(`${service.base}/share/${open.body.share.code}/download`)).text(), 'merhaba');
  });

  test('sharing with friends: only friends, the rights decide what the friend may do', async () => {
    const folder = (await call(service, 'POST', '/api/storage/folders', { token: owner, body: { name: 'Ortak' } })).body.folder;
    const inside = await seed({ name: 'belge.pdf', folderPath: 'Ortak', text: '%PDF-1.4', contentType: 'application/pdf' });
    const sub = (await call(service, 'POST', '/api/storage/folders', { token: owner, body: { name: 'Alt', parentId: folder.id } })).body.folder;
    const friends = (await call(service, 'GET', '/api/friends', { token: owner })).body.friends;
    assert.deepEqual(friends.map((f: { username: string }) => f.username), ['arkadas']);
    const friendId = friends[0].friendId as number;
    const strangerId = (await call(service, 'GET', '/__control/users/yabanci')).body.id as number;

    const refused = await call(service, 'POST', '/api/friend-shares', { token: owner, body: { itemType: 'folder', folderId: folder.id, friendIds: [strangerId], canView: true, canDownload: true, canAdd: false, canDelete: false } });
    assert.deepEqual([refused.status, refused.body.success], [403, false]);

    const shared = await call(service, 'POST', '/api/friend-shares', { token: owner, body: { itemType: 'folder', folderId: folder.id, friendIds: [friendId], canView: true, canDownload: false, canAdd: true, canDelete: false, syncMode: 'ro' } });
    assert.equal(shared.body.success, true);
    assert.deepEqual((await call(service, 'GET', `/api/friend-shares/already-shared?itemType=folder&folderId=${folder.id}`, { token: owner })).body.sharedFriendIds, [friendId]);
    const access = (await call(service, 'GET', `/api/friend-shares/access/folder/${folder.id}`, { token: owner })).body.accessList;
    assert.deepEqual(access.map((a: { username: string; canDownload: boolean; canAdd: boolean }) => [a.username, a.canDownload, a.canAdd]), [['arkadas', false, true]]);

    const mine = (await call(service, 'GET', '/api/friend-shares/shared-with-me?includeHidden=false', { token: friend })).body.shares;
    assert.equal(mine.length, 1);
    const shareId = mine[0].id as number;
    assert.deepEqual([mine[0].ownerUsername, mine[0].itemName, mine[0].canAdd], ['sahip', 'Ortak', true]);
    const contents = (await call(service, 'GET', `/api/friend-shares/${shareId}/contents`, { token: friend })).body.items;
    assert.deepEqual(contents.map((i: { name: string }) => i.name), ['Alt', 'belge.pdf']);
    assert.deepEqual((await call(service, 'GET', `/api/friend-shares/${shareId}/folders`, { token: friend })).body.folders, [{ id: sub.id, name: 'Alt', parentId: null }]);
    assert.equal((await call(service, 'GET', `/api/friend-shares/${shareId}/contents`, { token: stranger })).status, 404);

    // Without canDownload: viewing works, downloading does not.
    const auth = { authorization: `Bearer ${friend}` };
    assert.equal((await fetch(`${service.base}/api/storage/download/${inside.fileId}`, { headers: auth })).status, 403);
    assert.equal((await fetch(`${service.base}/api/storage/view/${inside.fileId}`, { headers: auth })).status, 200);
    assert.equal((await fetch(`${service.base}/api/storage/preview/${inside.fileId}?token=${encodeURIComponent(friend)}`)).status, 200);
    assert.equal((await fetch(`${service.base}/api/storage/preview/${inside.fileId}?token=${encodeURIComponent(stranger)}`)).status, 404);
    assert.equal((await fetch(`${service.base}/api/storage/preview/${inside.fileId}`)).status, 401);
    const permissions = await call(service, 'PUT', `/api/friend-shares/${access[0].shareId}/permissions`, { token: owner, body: { canView: true, canDownload: true, canAdd: true, canDelete: true } });
    assert.equal(permissions.status, 200);
    assert.equal((await fetch(`${service.base}/api/storage/download/${inside.fileId}`, { headers: auth })).status, 200);

    // canAdd: an upload and a folder land in the owner's storage; canDelete: the friend deletes.
    const form = new FormData();
    form.append('file', new Blob(['arkadaştan']), 'ek.txt');
    const up = await fetch(`${service.base}/api/friend-shares/${shareId}/upload?subFolderId=${sub.id}`, { method: 'POST', headers: auth, body: form });
    assert.equal(up.status, 200);
    const listed = (await call(service, 'GET', `/api/storage/items?folderId=${sub.id}`, { token: owner })).body.items;
    assert.deepEqual(listed.map((i: { name: string }) => i.name), ['ek.txt']);
    assert.equal((await call(service, 'POST', `/api/friend-shares/${shareId}/folders`, { token: friend, body: { folderName: 'Yeni', parentFolderId: null } })).status, 200);
    assert.equal((await call(service, 'DELETE', `/api/friend-shares/${shareId}/files/${listed[0].id}`, { token: friend })).status, 200);
    assert.equal((await call(service, 'DELETE', `/api/friend-shares/${shareId}/folders/${folder.id}`, { token: friend })).status, 403);

    // Hidden shares leave the plain list only; a revoked share is gone.
    await call(service, 'POST', `/api/friend-shares/${shareId}/hide`, { token: friend });
    assert.equal((await call(service, 'GET', '/api/friend-shares/shared-with-me?includeHidden=false', { token: friend })).body.shares.length, 0);
    assert.equal((await call(service, 'GET', '/api/friend-shares/shared-with-me?includeHidden=true', { token: friend })).body.shares.length, 1);
    assert.equal((await call(service, 'DELETE', `/api/friend-shares/${access[0].shareId}`, { token: friend })).status, 404);
    assert.equal((await call(service, 'DELETE', `/api/friend-shares/${access[0].shareId}`, { token: owner })).status, 200);
    assert.equal((await call(service, 'GET', '/api/friend-shares/shared-with-me?includeHidden=true', { token: friend })).body.shares.length, 0);
  });

  test('content reports are kept; the reasons answer can be replaced', async () => {
    const reasons = (await call(service, 'GET', '/api/abuse/reasons')).body.reasons;
    assert.equal(reasons[0].id, 'illegal');
    assert.equal((await call(service, 'POST', '/api/abuse/report', { body: { url: 'x', reason: 'spam' } })).status, 200);
    assert.equal((await call(service, 'POST', '/api/abuse/report', { body: { reason: 'spam' } })).status, 400);
    assert.deepEqual((await call(service, 'GET', '/__control/abuse/reports')).body, [{ url: 'x', reason: 'spam' }]);
  });
});
