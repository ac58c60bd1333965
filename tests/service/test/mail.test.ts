import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { HubClient, call, create_user, sign_in, start_service, type RunningService } from './helpers.ts';

describe('mail: the managed mailbox and mail sessions', () => {
  let service: RunningService;
  let token: string;
  const api = (method: string, path: string, body?: unknown) => call(service, method, path, { token, body });

  before(async () => {
    service = await start_service();
    await create_user(service, { username: 'postaci', password: 'parola123' });
    token = await sign_in(service, 'postaci', 'parola123');
    await call(service, 'POST', '/__control/mail/servers', {
      body: { host: 'imap.example.test', username: 'ayse', password: 'gizli', email: 'ayse@example.test' },
    });
  });
  after(async () => {
    await service.stop();
  });

  test('the managed mailbox is absent until created, then saved as the managed account', async () => {
    const before = await api('GET', '/api/mailbox');
    assert.deepEqual(before.body, { exists: false, canCreate: true, message: 'Posta kutun henüz açılmamış.' });
    const created = await api('POST', '/api/mailbox', {});
    assert.equal(created.status, 200);
    assert.equal(created.body.address, 'postaci@posta.zemlor.test');
    const now = await api('GET', '/api/mailbox');
    assert.equal(now.body.exists, true);
    assert.equal(now.body.mailbox.imap.port, 993);
    const saved = await api('GET', '/api/mail/saved-accounts');
    assert.deepEqual(saved.body.map((s: any) => [s.email, s.isManaged]), [['postaci@posta.zemlor.test', true]]);
    const reset = await api('POST', '/api/mailbox/reset-password', {});
    assert.match(reset.body.password, /^dis-parola-1-/);
    const refused = await api('DELETE', `/api/mail/saved-accounts/${saved.body[0].id}`);
    assert.deepEqual([refused.status, refused.body.error], [400, 'Zemlor posta kutusu kaldırılamaz']);
  });

  test('a connect reaches only a registered server with its password, and saves the account', async () => {
    const wrong = await api('POST', '/api/mail/connect', { type: 0, host: 'imap.example.test', port: 993, username: 'ayse', password: 'x', useSsl: true, smtpPort: 587 });
    assert.deepEqual([wrong.status, wrong.body.error], [400, 'IMAP girişi başarısız: kullanıcı adı veya parola hatalı']);
    const missing = await api('POST', '/api/mail/connect', { type: 0, host: '', username: 'ayse', password: 'gizli' });
    assert.equal(missing.status, 400);
    const session = await api('POST', '/api/mail/connect', { type: 0, host: 'IMAP.example.test', port: 993, username: 'ayse', password: 'gizli', useSsl: true, smtpPort: 587 });
    assert.equal(session.status, 200);
    assert.equal(session.body.email, 'ayse@example.test');
    const sessions = await api('GET', '/api/mail/sessions');
    assert.deepEqual(sessions.body, [session.body]);
    const saved = await api('GET', '/api/mail/saved-accounts');
    assert.deepEqual(saved.body.map((s: any) => s.email), ['postaci@posta.zemlor.test', 'ayse@example.test']);

    await call(service, 'POST', '/__control/mail/down', { body: { email: 'ayse@example.test' } });
    const down = await api('POST', `/api/mail/connect-saved/${saved.body[1].id}`);
    assert.deepEqual([down.status, down.body.error], [502, 'Sunucuya bağlanılamadı']);
    await call(service, 'POST', '/__control/mail/down', { body: { email: 'ayse@example.test', down: false } });
    const again = await api('POST', `/api/mail/connect-saved/${saved.body[1].id}`);
    assert.equal(again.status, 200);
    await api('DELETE', `/api/mail/disconnect/${again.body.id}`);
    assert.equal((await api('GET', '/api/mail/sessions')).body.length, 1);
  });

  test('folders, pages, reading, deleting and sending', async () => {
    const session = (await api('POST', '/api/mail/connect', { type: 0, host: 'imap.example.test', username: 'ayse', password: 'gizli' })).body;
    for (let i = 0; i < 3; i++) {
      await call(service, 'POST', '/__control/mail/messages', {
        body: { email: 'ayse@example.test', from: { name: 'Ali', email: 'ali@example.test' }, subject: `Konu ${i}`, htmlBody: `<p>${i}</p>`, date: `2026-01-0${i + 1}T10:00:00Z`, attachments: i === 2 ? ['a.pdf'] : [] },
      });
    }
    const folders = (await api('GET', `/api/mail/folders/${session.id}`)).body;
    assert.deepEqual(folders[0], { name: 'INBOX', unreadCount: 3, totalCount: 3, isInbox: true, isSent: false, isDrafts: false, isSpam: false, isTrash: false });
    const page = (await api('GET', `/api/mail/messages/${session.id}?folder=INBOX&page=1&pageSize=2`)).body;
    assert.deepEqual(page.messages.map((m: any) => m.subject), ['Konu 2', 'Konu 1']);
    assert.equal(page.messages[0].hasAttachments, true);
    assert.deepEqual([page.totalCount, page.unreadCount], [3, 3]);
    const second = (await api('GET', `/api/mail/messages/${session.id}?folder=INBOX&page=2&pageSize=2`)).body;
    assert.deepEqual(second.messages.map((m: any) => m.subject), ['Konu 0']);

    const uid = page.messages[0].uniqueId;
    const message = (await api('GET', `/api/mail/message/${session.id}/INBOX/${uid}`)).body;
    assert.deepEqual([message.subject, message.htmlBody, message.attachments], ['Konu 2', '<p>2</p>', [{ fileName: 'a.pdf' }]]);
    assert.equal((await api('PUT', `/api/mail/read/${session.id}/INBOX/${uid}`)).status, 204);
    assert.equal((await api('GET', `/api/mail/messages/${session.id}?folder=INBOX&page=1&pageSize=50`)).body.unreadCount, 2);
    assert.equal((await api('DELETE', `/api/mail/message/${session.id}/INBOX/${uid}`)).status, 204);
    assert.equal((await api('GET', `/api/mail/message/${session.id}/INBOX/${uid}`)).status, 404);

    const sent = await api('POST', `/api/mail/send/${session.id}`, { to: 'postaci@posta.zemlor.test', subject: 'Merhaba', body: '<b>selam</b>', isHtml: true });
    assert.equal(sent.status, 204);
    const log = (await call(service, 'GET', '/__control/mail/sent')).body;
    assert.deepEqual(log.at(-1), { ...log.at(-1), from: 'ayse@example.test', to: 'postaci@posta.zemlor.test', subject: 'Merhaba', body: '<b>selam</b>', isHtml: true, cc: null });
    const sentFolder = (await api('GET', `/api/mail/messages/${session.id}?folder=Sent&page=1&pageSize=50`)).body;
    assert.equal(sentFolder.messages[0].subject, 'Merhaba');
  });

  test('mail to the managed mailbox is pushed on the hub, spam is marked', async () => {
    const hub = await HubClient.connect(service, token);
    try {
      hub.send({ type: 6 });
      await call(service, 'POST', '/__control/mail/messages', {
        body: { email: 'postaci@posta.zemlor.test', from: { name: 'Veli', email: 'veli@example.test' }, subject: 'Fatura', messageId: '<f1@x>' },
      });
      const pushed = await hub.next((m) => m.target === 'MailReceived');
      assert.deepEqual(pushed.arguments, [{ from: 'veli@example.test', fromName: 'Veli', subject: 'Fatura', messageId: '<f1@x>', spam: false }]);
      await call(service, 'POST', '/__control/mail/messages', { body: { email: 'postaci@posta.zemlor.test', folder: 'Spam', subject: 'Kazandınız' } });
      const spam = await hub.next((m) => m.target === 'MailReceived' && (m.arguments as any)[0].subject === 'Kazandınız');
      assert.equal((spam.arguments as any)[0].spam, true);
    } finally {
      hub.close();
    }
  });

  test('an expired session answers with a text that names the session', async () => {
    const session = (await api('POST', '/api/mail/connect', { type: 0, host: 'imap.example.test', username: 'ayse', password: 'gizli' })).body;
    const ended = await call(service, 'POST', '/__control/mail/expire', { body: { username: 'postaci' } });
    assert.ok(ended.body.ended >= 1);
    for (const [method, path] of [
      ['GET', `/api/mail/folders/${session.id}`],
      ['GET', `/api/mail/messages/${session.id}?folder=INBOX&page=1&pageSize=50`],
      ['POST', `/api/mail/send/${session.id}`],
    ] as const) {
      const answer = await api(method, path, method === 'POST' ? { to: 'a@b', subject: 's', body: 'b', isHtml: false } : undefined);
      assert.deepEqual([answer.status, answer.body.error], [404, 'Oturum bulunamadı veya süresi doldu'], path);
    }
    assert.equal((await call(service, 'GET', '/api/mail/sessions')).status, 401);
  });
});
