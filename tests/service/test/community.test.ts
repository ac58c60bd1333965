import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { call, create_user, sign_in, start_service, type RunningService } from './helpers.ts';

function form(fields: Record<string, string>, file?: { name: string; bytes: Buffer }): { body: Buffer; type: string } {
  const b = 'formB0undary';
  const parts: Buffer[] = [];
  for (const [k, v] of Object.entries(fields)) parts.push(Buffer.from(`--${b}\r\nContent-Disposition: form-data; name="${k}"\r\n\r\n${v}\r\n`));
  if (file) parts.push(Buffer.from(`--${b}\r\nContent-Disposition: form-data; name="file"; filename="${file.name}"\r\nContent-Type: application/octet-stream\r\n\r\n`), file.bytes, Buffer.from('\r\n'));
  parts.push(Buffer.from(`--${b}--\r\n`));
  return { body: Buffer.concat(parts), type: `multipart/form-data; boundary=${b}` };
}

describe('community and game manager', () => {
  let service: RunningService;
  let token: string;
  let other: string;
  before(async () => {
    service = await start_service();
    await create_user(service, { username: 'paylasan', password: 'parola123' });
    await create_user(service, { username: 'okuyan', password: 'parola123' });
    token = await sign_in(service, 'paylasan', 'parola123');
    other = await sign_in(service, 'okuyan', 'parola123');
  });
  after(async () => {
    await service.stop();
  });

  const send = async (method: string, path: string, f: ReturnType<typeof form>, who = token) => {
    const r = await fetch(service.base + path, { method, headers: { authorization: `Bearer ${who}`, 'content-type': f.type }, body: f.body });
    return { status: r.status, body: (await r.json().catch(() => null)) as any };
  };

  test('scripts are uploaded, listed, searched, commented, liked, downloaded and only their author edits them', async () => {
    const up = await send('POST', '/api/community', form({ title: ' Yedekleme ', description: 'rsync ile', category: 'script' }, { name: 'yedek.sh', bytes: Buffer.from('#!/bin/sh\n') }));
    assert.equal(up.status, 201);
    assert.equal((await send('POST', '/api/community', form({ title: 'dosyasız' }))).status, 400);
    const list = await call(service, 'GET', '/api/community?page=1&pageSize=20&category=script&search=rsync');
    assert.deepEqual([list.body.total, list.body.scripts[0].title, list.body.scripts[0].fileSize], [1, 'Yedekleme', 10]);
    assert.equal((await call(service, 'GET', '/api/community?page=1&pageSize=20&category=game')).body.total, 0);

    const id = up.body.id;
    const comment = await call(service, 'POST', `/api/community/${id}/comments`, { token: other, body: { comment: 'teşekkürler' } });
    const liked = await call(service, 'POST', `/api/community/comments/${comment.body.id}/like`, { token });
    assert.deepEqual(liked.body, { liked: true, likeCount: 1 });
    const detail = await call(service, 'GET', `/api/community/${id}`, { token });
    assert.deepEqual([detail.body.comments[0].comment, detail.body.comments[0].isLiked], ['teşekkürler', true]);
    const download = await fetch(`${service.base}/api/community/${id}/download`);
    assert.equal(await download.text(), '#!/bin/sh\n');

    assert.equal((await send('PUT', `/api/community/${id}`, form({ title: 'başkası' }), other)).status, 403);
    assert.equal((await send('PUT', `/api/community/${id}`, form({ title: 'Yeni ad' }))).status, 200);
    assert.equal((await call(service, 'GET', `/api/community/${id}`)).body.fileName, 'yedek.sh', 'an edit without a file keeps it');
    assert.equal((await call(service, 'DELETE', `/api/community/${id}`, { token })).status, 204);
  });

  test('apps carry versions with files, comments with ratings, and only http links stay what they are told', async () => {
    const app = await call(service, 'POST', '/api/community-apps', { token, body: { name: 'Araç', shortDescription: 'kısa', description: '# Başlık', categoryId: 1, repoUrl: 'https://github.com/a/b', websiteUrl: '' } });
    assert.equal(app.status, 201);
    const version = await call(service, 'POST', `/api/community-apps/${app.body.id}/versions`, { token, body: { version: '1.2.0', changelog: '- düzeltme' } });
    assert.equal((await send('POST', `/api/community-apps/versions/${version.body.id}/files`, form({ fileType: 'installer', platform: 'linux' }, { name: 'arac.AppImage', bytes: Buffer.alloc(64, 7) }))).status, 200);
    const versions = await call(service, 'GET', `/api/community-apps/${app.body.id}/versions`);
    assert.deepEqual(versions.body[0].files.map((f: any) => [f.platform, f.fileName, f.fileSize]), [['linux', 'arac.AppImage', 64]]);
    const file = await fetch(`${service.base}/api/community-apps/files/${versions.body[0].files[0].id}/download`);
    assert.equal(Buffer.from(await file.arrayBuffer()).length, 64);
    assert.equal((await call(service, 'GET', `/api/community-apps/${app.body.id}`)).body.downloadCount, 1);

    await call(service, 'POST', `/api/community-apps/${app.body.id}/comments`, { token: other, body: { comment: 'iyi', rating: 5 } });
    assert.equal((await call(service, 'POST', `/api/community-apps/${app.body.id}/comments`, { token: other, body: { comment: 'x', rating: 9 } })).status, 400);
    const comments = await call(service, 'GET', `/api/community-apps/${app.body.id}/comments?page=1`);
    assert.deepEqual(comments.body.comments.map((c: any) => [c.username, c.rating]), [['okuyan', 5]]);
    assert.equal((await call(service, 'DELETE', `/api/community-apps/${app.body.id}`, { token: other })).status, 403);
  });

  test('game projects wrap answers in data, elevate nothing themselves, and their key opens the public endpoints', async () => {
    const created = await call(service, 'POST', '/api/gamemanager/projects', { token, body: { name: 'Uzay' } });
    const p = created.body.data;
    assert.equal(p.isOwner, true);
    assert.equal((await call(service, 'GET', `/api/gamemanager/projects/${p.id}`, { token: other })).status, 404);
    await call(service, 'POST', `/api/gamemanager/projects/${p.id}/versions`, { token, body: { platform: 'android', versions: [{ version: '1.0.0', domain: 'oyun.test', port: 7777, isDomain: true, lang: 'tr', description: '' }] } });
    assert.equal((await call(service, 'POST', `/api/gamemanager/projects/${p.id}/versions`, { token, body: { platform: 'windows', versions: [{ version: ' ' }] } })).status, 400);
    await call(service, 'POST', `/api/gamemanager/projects/${p.id}/errors`, { token, body: { code: 'AUTH_FAILED', messages: { tr: { title: 'Giriş hatası', description: '' } }, platforms: null, defaultLanguage: 'tr', isActive: true } });

    const check = await call(service, 'GET', `/api/gamemanager/check?key=${p.apiKey}&platform=android&version=1.0.0&language=tr`);
    assert.deepEqual([check.body.success, check.body.data.valid, check.body.data.server.domain], [true, true, 'oyun.test']);
    const errors = await call(service, 'GET', `/api/gamemanager/errors?key=${p.apiKey}&language=en&platform=android`);
    assert.deepEqual(errors.body.data, [{ code: 'AUTH_FAILED', title: 'Giriş hatası', description: '' }]);
    assert.equal((await call(service, 'GET', '/api/gamemanager/check?key=yanlis')).status, 401);

    const renewed = await call(service, 'POST', `/api/gamemanager/projects/${p.id}/regenerate-key`, { token });
    assert.notEqual(renewed.body.data.apiKey, p.apiKey);
    assert.equal((await call(service, 'GET', `/api/gamemanager/maintenance?key=${p.apiKey}&language=tr`)).status, 401, 'the old key is refused');

    const okuyanId = (await call(service, 'GET', '/__control/users/okuyan')).body.id;
    await call(service, 'POST', `/api/gamemanager/projects/${p.id}/members`, { token, body: { userId: okuyanId, role: 'maintainer', canViewErrors: true } });
    const seen = await call(service, 'GET', `/api/gamemanager/projects/${p.id}`, { token: other });
    assert.deepEqual([seen.body.data.role, seen.body.data.canViewErrors, seen.body.data.canViewVersions], ['maintainer', true, false]);
    assert.equal((await call(service, 'GET', `/api/gamemanager/projects/${p.id}/versions`, { token: other })).status, 403);
  });
});
