import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { HubClient, call, create_user, sign_in, start_service, type RunningService } from './helpers.ts';

const invocation = (target: string) => (m: Record<string, unknown>) => m.type === 1 && m.target === target;

describe('friends and chat', () => {
  let service: RunningService;
  let ali: string;
  let veli: string;
  let aliId: number;
  let veliId: number;
  before(async () => {
    service = await start_service();
    aliId = (await create_user(service, { username: 'ali', password: 'parola123' })).id;
    veliId = (await create_user(service, { username: 'veli', password: 'parola123' })).id;
    await create_user(service, { username: 'yabanci', password: 'parola123' });
    ali = await sign_in(service, 'ali', 'parola123');
    veli = await sign_in(service, 'veli', 'parola123');
  });
  after(async () => {
    await service.stop();
  });

  test('a friend request is searched, sent, pushed, accepted and then lets the two chat', async () => {
    const veliHub = await HubClient.connect(service, veli);
    const aliHub = await HubClient.connect(service, ali);
    try {
      const found = await call(service, 'GET', '/api/friends/search?q=ve', { token: ali });
      assert.deepEqual(found.body.users.map((u: { username: string; friendshipStatus: string }) => [u.username, u.friendshipStatus]), [['veli', 'none']]);
      assert.deepEqual((await call(service, 'GET', '/api/friends/search?q=v', { token: ali })).body.users, []);

      assert.equal((await call(service, 'POST', '/api/chat/messages', { token: ali, body: { receiverId: veliId, content: 'selam' } })).status, 403);
      const sent = await call(service, 'POST', '/api/friends/requests', { token: ali, body: { userId: veliId } });
      const pushed = await veliHub.next(invocation('ReceiveFriendRequest'));
      assert.deepEqual((pushed.arguments as any[])[0].requestId, sent.body.requestId);
      assert.equal((await call(service, 'POST', '/api/friends/requests', { token: veli, body: { userId: aliId } })).status, 400, 'a request the other way is refused');
      assert.deepEqual((await call(service, 'GET', `/api/friends/status/${veliId}`, { token: ali })).body, { status: 'pending_sent', requestId: sent.body.requestId });
      assert.equal((await call(service, 'GET', '/api/friends/requests/incoming', { token: veli })).body.requests[0].senderUsername, 'ali');

      assert.equal((await call(service, 'POST', `/api/friends/requests/${sent.body.requestId}/accept`, { token: ali })).status, 404, 'only the receiver accepts');
      assert.equal((await call(service, 'POST', `/api/friends/requests/${sent.body.requestId}/accept`, { token: veli })).status, 200);
      await aliHub.next(invocation('FriendRequestAccepted'));
      const friends = await call(service, 'GET', '/api/friends', { token: ali });
      assert.deepEqual(friends.body.friends.map((f: { username: string; isOnline: boolean }) => [f.username, f.isOnline]), [['veli', true]]);

      const message = await call(service, 'POST', '/api/chat/messages', { token: ali, body: { receiverId: veliId, content: '<b>selam</b>' } });
      assert.equal(message.body.message.isMine, true);
      const received = (await veliHub.next(invocation('ReceiveChatMessage'))).arguments as any[];
      assert.deepEqual([received[0].content, received[0].isMine, received[0].senderUsername], ['<b>selam</b>', false, 'ali']);
      await call(service, 'POST', `/api/chat/typing/${aliId}`, { token: veli });
      assert.deepEqual(((await aliHub.next(invocation('UserTyping'))).arguments as any[])[0], { userId: veliId });

      const conversations = await call(service, 'GET', '/api/chat/conversations', { token: veli });
      assert.deepEqual([conversations.body.conversations[0].friendUsername, conversations.body.conversations[0].unreadCount], ['ali', 1]);
      await call(service, 'POST', `/api/chat/read/${aliId}`, { token: veli });
      assert.deepEqual(((await aliHub.next(invocation('MessagesRead'))).arguments as any[])[0], { readByUserId: veliId });
      assert.equal((await call(service, 'GET', '/api/chat/unread', { token: veli })).body.count, 0);
    } finally {
      veliHub.close();
      aliHub.close();
    }
  });

  test('messages page backwards with beforeId, and chat files reach only the two of the conversation', async () => {
    for (let i = 0; i < 5; i++) await call(service, 'POST', '/api/chat/messages', { token: veli, body: { receiverId: aliId, content: `m${i}` } });
    const first = await call(service, 'GET', `/api/chat/messages/${veliId}?limit=3`, { token: ali });
    assert.deepEqual(first.body.messages.map((m: { content: string }) => m.content), ['m4', 'm3', 'm2']);
    const oldest = Math.min(...first.body.messages.map((m: { id: number }) => m.id));
    const older = await call(service, 'GET', `/api/chat/messages/${veliId}?limit=3&beforeId=${oldest}`, { token: ali });
    assert.deepEqual(older.body.messages.map((m: { content: string }) => m.content), ['m1', 'm0', '<b>selam</b>']);

    const boundary = 'b0undary';
    const body = Buffer.concat([
      Buffer.from(`--${boundary}\r\nContent-Disposition: form-data; name="receiverId"\r\n\r\n${veliId}\r\n`),
      Buffer.from(`--${boundary}\r\nContent-Disposition: form-data; name="file"; filename="../../rapor.pdf"\r\nContent-Type: application/pdf\r\n\r\n`),
      Buffer.from('%PDF-1.4 içerik'),
      Buffer.from(`\r\n--${boundary}--\r\n`),
    ]);
    const up = await fetch(`${service.base}/api/chat/messages/file`, { method: 'POST', headers: { authorization: `Bearer ${ali}`, 'content-type': `multipart/form-data; boundary=${boundary}` }, body });
    const message = ((await up.json()) as any).message;
    assert.deepEqual([message.messageType, message.fileName, message.fileSize], ['file', '../../rapor.pdf', Buffer.byteLength('%PDF-1.4 içerik')]);
    const got = await fetch(`${service.base}/api/chat/file/${message.fileId}`, { headers: { authorization: `Bearer ${veli}` } });
    assert.equal(Buffer.from(await got.arrayBuffer()).toString(), '%PDF-1.4 içerik');
    const stranger = await sign_in(service, 'yabanci', 'parola123');
    assert.equal((await call(service, 'GET', `/api/chat/file/${message.fileId}`, { token: stranger })).status, 404);

    assert.equal((await call(service, 'DELETE', `/api/chat/messages/${message.id}`, { token: veli })).status, 404, 'only the sender deletes');
    assert.equal((await call(service, 'DELETE', `/api/chat/messages/${message.id}`, { token: ali })).status, 204);
    assert.equal((await call(service, 'GET', `/api/chat/file/${message.fileId}`, { token: veli })).status, 404);
  });

  test('removing a friend pushes it to the other and ends the chat', async () => {
    const aliHub = await HubClient.connect(service, ali);
    try {
      assert.equal((await call(service, 'DELETE', `/api/friends/${aliId}`, { token: veli })).status, 204);
      assert.deepEqual(((await aliHub.next(invocation('FriendRemoved'))).arguments as any[])[0], { removedByUserId: veliId });
      assert.deepEqual((await call(service, 'GET', '/api/friends', { token: ali })).body.friends, []);
      assert.equal((await call(service, 'POST', '/api/chat/messages', { token: ali, body: { receiverId: veliId, content: 'hâlâ?' } })).status, 403);
    } finally {
      aliHub.close();
    }
  });
});
