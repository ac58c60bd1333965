import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { call, create_user, sign_in, start_service, type RunningService } from './helpers.ts';

describe('notes', () => {
  let service: RunningService;
  let token: string;
  let other: string;
  before(async () => {
    service = await start_service();
    await create_user(service, { username: 'yazar', password: 'parola123' });
    await create_user(service, { username: 'komsu', password: 'parola123' });
    token = await sign_in(service, 'yazar', 'parola123');
    other = await sign_in(service, 'komsu', 'parola123');
  });
  after(async () => {
    await service.stop();
  });

  const as = (method: string, path: string, body?: unknown, who = token) => call(service, method, path, { token: who, body });

  test('notes are created, listed, pinned, archived, moved and deleted, and stay their owner’s', async () => {
    const enciphered = '[ENC:v1]AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA';
    const created = await as('POST', '/api/notes', { title: 'Gizli', content: enciphered, color: '#6c5ce7' });
    assert.equal(created.status, 201);
    assert.deepEqual(
      { title: created.body.title, content: created.body.content, color: created.body.color, isPinned: created.body.isPinned, folderId: created.body.folderId, reminderCount: created.body.reminderCount },
      { title: 'Gizli', content: enciphered, color: '#6c5ce7', isPinned: false, folderId: null, reminderCount: 0 },
    );
    const id = created.body.id as number;
    assert.equal((await as('GET', `/api/notes/${id}`, undefined, other)).status, 404);
    assert.equal((await as('PUT', `/api/notes/${id}`, { title: 'x', content: '', color: '#000000' }, other)).status, 404);

    assert.equal((await as('POST', `/api/notes/${id}/pin`)).body.isPinned, true);
    const folder = await as('POST', '/api/notes/folders', { name: 'İş', color: '#00b894' });
    assert.deepEqual([folder.status, folder.body.name, folder.body.noteCount], [201, 'İş', 0]);
    assert.equal((await as('POST', `/api/notes/${id}/move`, { folderId: folder.body.id })).status, 200);
    assert.deepEqual((await as('GET', `/api/notes/folders/${folder.body.id}/notes`)).body.map((n: { id: number }) => n.id), [id]);
    assert.equal((await as('GET', '/api/notes/folders')).body[0].noteCount, 1);
    assert.equal((await as('POST', `/api/notes/${id}/move`, { folderId: 999 })).status, 404);

    assert.equal((await as('POST', `/api/notes/${id}/archive`)).body.isArchived, true);
    assert.deepEqual((await as('GET', '/api/notes')).body, []);
    assert.deepEqual((await as('GET', '/api/notes/archived')).body.map((n: { id: number }) => n.id), [id]);
    assert.deepEqual((await as('GET', '/api/notes', undefined, other)).body, []);

    // A deleted folder leaves its notes out of every folder.
    assert.equal((await as('DELETE', `/api/notes/folders/${folder.body.id}`)).status, 204);
    assert.equal((await as('GET', `/api/notes/${id}`)).body.note.folderId, null);
    assert.equal((await as('DELETE', `/api/notes/${id}`)).status, 204);
    assert.equal((await as('GET', `/api/notes/${id}`)).status, 404);
  });

  test('bad note and folder bodies get an error text', async () => {
    const cases: [string, string, unknown, number, string][] = [
      ['POST', '/api/notes', { title: ' ', content: '' }, 400, 'Başlık veya içerik gerekli'],
      ['POST', '/api/notes', { title: 'a', color: 'red' }, 400, 'Geçersiz renk'],
      ['POST', '/api/notes', { title: 5 }, 400, '"title" must be a text'],
      ['POST', '/api/notes/folders', { name: '' }, 400, 'Klasör adı gerekli'],
      ['GET', '/api/notes/abc', undefined, 404, 'Bulunamadı'],
    ];
    for (const [method, path, body, status, error] of cases) {
      const answer = await as(method, path, body);
      assert.deepEqual([answer.status, answer.body?.error], [status, error], `${method} ${path} ${JSON.stringify(body)}`);
    }
    assert.equal((await call(service, 'GET', '/api/notes')).status, 401);
  });

  test('images are uploaded as multipart, served back byte for byte, and removed', async () => {
    const note = (await as('POST', '/api/notes', { title: 'Resimli' })).body;
    const bytes = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 1, 2, 255]);
    const form = new FormData();
    form.append('file', new Blob([bytes], { type: 'image/png' }), 'küçük.png');
    const upload = await fetch(`${service.base}/api/notes/${note.id}/images`, { method: 'POST', headers: { Authorization: `Bearer ${token}` }, body: form });
    assert.equal(upload.status, 201);
    const image = (await upload.json()) as { id: number; fileName: string };
    assert.equal(image.fileName, 'küçük.png');
    const view = await fetch(`${service.base}/api/notes/images/${image.id}/view`, { headers: { Authorization: `Bearer ${token}` } });
    assert.equal(view.headers.get('content-type'), 'image/png');
    assert.deepEqual(new Uint8Array(await view.arrayBuffer()), bytes);
    assert.deepEqual((await as('GET', `/api/notes/${note.id}`)).body.images, [{ id: image.id, fileName: 'küçük.png' }]);
    assert.equal((await as('GET', `/api/notes/images/${image.id}/view`, undefined, other)).status, 404);

    const text = new FormData();
    text.append('file', new Blob(['merhaba'], { type: 'text/plain' }), 'a.txt');
    const refused = await fetch(`${service.base}/api/notes/${note.id}/images`, { method: 'POST', headers: { Authorization: `Bearer ${token}` }, body: text });
    assert.deepEqual([refused.status, ((await refused.json()) as { error: string }).error], [400, 'Yalnızca resim yüklenebilir']);

    assert.equal((await as('DELETE', `/api/notes/${note.id}/images/${image.id}`)).status, 204);
    assert.deepEqual((await as('GET', `/api/notes/${note.id}`)).body.images, []);
  });

  test('reminders follow their type’s fields, and Telegram ones need the link made with the bot’s code', async () => {
    const note = (await as('POST', '/api/notes', { title: 'İlaç' })).body;
    const add = (body: Record<string, unknown>) => as('POST', `/api/notes/${note.id}/reminders`, body);
    const base = { channel: 'email', message: '', remindAt: null, intervalMinutes: null, maxReminders: null };
    const refusals: [Record<string, unknown>, string][] = [
      [{ ...base, reminderType: 'weekly' }, 'Geçersiz hatırlatıcı türü'],
      [{ ...base, reminderType: 'once' }, 'Zaman gerekli'],
      [{ ...base, reminderType: 'continuous' }, 'Aralık gerekli'],
      [{ ...base, reminderType: 'until_ack', remindAt: '2026-05-02T06:15:00.000Z', intervalMinutes: 30, maxReminders: 101 }, 'Tekrar sayısı 1 ile 100 arasında olmalı'],
      [{ ...base, reminderType: 'on_visit', channel: 'telegram' }, 'Telegram bağlı değil'],
    ];
    for (const [body, error] of refusals) {
      const answer = await add(body);
      assert.deepEqual([answer.status, answer.body.error], [400, error], JSON.stringify(body));
    }
    const continuous = await add({ ...base, reminderType: 'continuous', intervalMinutes: 10 });
    assert.equal(continuous.status, 201);
    assert.deepEqual(
      { ...continuous.body, id: 0 },
      { id: 0, reminderType: 'continuous', channel: 'email', reminderMessage: 'İlaç', remindAt: null, intervalMinutes: 10, maxReminders: null },
    );
    assert.equal((await as('GET', '/api/notes')).body.find((n: { id: number }) => n.id === note.id).reminderCount, 1);

    assert.deepEqual((await as('GET', '/api/notes/telegram/status')).body, { isLinked: false, username: null, botUrl: 'https://t.me/ZemlorNotBot' });
    assert.equal((await as('POST', '/api/notes/telegram/test')).status, 400);
    const { code } = (await call(service, 'POST', '/__control/notes/telegram-code', { body: { username: 'yazar', code: '48151', telegramUsername: 'yazar_tg' } })).body;
    assert.equal(code, '48151');
    assert.deepEqual([(await as('POST', '/api/notes/telegram/verify-code', { code: '00000' })).body.error], ['Kod geçersiz veya süresi dolmuş']);
    assert.equal((await as('POST', '/api/notes/telegram/verify-code', { code: '48151' }, other)).status, 400);
    assert.equal((await as('POST', '/api/notes/telegram/verify-code', { code: '48151' })).status, 200);
    assert.deepEqual((await as('GET', '/api/notes/telegram/status')).body, { isLinked: true, username: 'yazar_tg', botUrl: 'https://t.me/ZemlorNotBot' });
    // The code is used up.
    assert.equal((await as('POST', '/api/notes/telegram/verify-code', { code: '48151' })).status, 400);
    assert.equal((await as('POST', '/api/notes/telegram/test')).status, 204);
    assert.equal((await add({ ...base, reminderType: 'on_leave', channel: 'telegram' })).status, 201);

    assert.equal((await as('POST', '/api/notes/telegram/unlink')).status, 204);
    assert.equal((await as('GET', '/api/notes/telegram/status')).body.isLinked, false);
    assert.equal((await as('DELETE', `/api/notes/reminders/${continuous.body.id}`, undefined, other)).status, 404);
    assert.equal((await as('DELETE', `/api/notes/reminders/${continuous.body.id}`)).status, 204);

    await as('POST', '/api/notes/visit');
    await as('POST', '/api/notes/visit');
    await as('POST', '/api/notes/leave');
    const stored = (await call(service, 'GET', '/__control/notes/yazar')).body;
    assert.deepEqual(stored.presence, { visits: 2, leaves: 1 });
    assert.equal(stored.telegram.testsSent, 1);
    assert.deepEqual(stored.reminders.map((r: { reminderType: string }) => r.reminderType), ['on_leave']);
  });
});
