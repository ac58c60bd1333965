import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { call, create_user, HubClient, sign_in, start_service, type RunningService } from './helpers.ts';

describe('watch parties: rooms, members, the hub and the media of the room', () => {
  let service: RunningService;
  let host: string;
  before(async () => {
    service = await start_service();
    await create_user(service, { username: 'evsahibi', password: 'parola123' });
    host = await sign_in(service, 'evsahibi', 'parola123');
  });
  after(async () => {
    await service.stop();
  });

  const invocation = (target: string) => (m: Record<string, unknown>) => m.type === 1 && m.target === target;

  test('a guest waits for approval, then follows the host\'s file and playback through the hub', async () => {
    const made = await call(service, 'POST', '/api/watchparty/rooms', { token: host, body: { name: 'Cuma', requireApproval: true } });
    const room = made.body as { id: number; shortCode: string; serverNowMs: number };
    assert.match(room.shortCode, /^[A-Z2-9]{6}$/);
    assert.ok(Math.abs(room.serverNowMs - Date.now()) < 5000);
    const code = room.shortCode.toLowerCase();
    const hostJoin = await call(service, 'POST', `/api/watchparty/rooms/by-code/${code}/join`, { token: host, body: {} });
    assert.deepEqual([hostJoin.body.role, hostJoin.body.status], ['host', 'approved']);

    const hostHub = await HubClient.connect(service, host, { path: '/hubs/watchparty' });
    hostHub.send({ type: 1, invocationId: '1', target: 'JoinRoom', arguments: [room.id, hostJoin.body.sessionToken] });
    assert.deepEqual((await hostHub.next((m) => m.type === 3)).result, { joined: true });

    assert.equal((await call(service, 'POST', `/api/watchparty/rooms/by-code/${code}/join`, { body: {} })).body.error, 'Misafir ismi gerekli');
    const guest = (await call(service, 'POST', `/api/watchparty/rooms/by-code/${code}/join`, { body: { guestName: 'Misafir Ayla' } })).body;
    assert.equal(guest.status, 'pending');
    const joined = await hostHub.next(invocation('MemberJoined'));
    assert.deepEqual((joined.arguments as { name: string; status: string }[]).map((m) => [m.name, m.status]), [['Misafir Ayla', 'pending']]);

    const wp = { 'X-WP-Token': guest.sessionToken as string };
    const guestHub = await HubClient.connect(service, undefined, { path: '/hubs/watchparty' });
    guestHub.send({ type: 1, invocationId: '1', target: 'JoinRoom', arguments: [room.id, guest.sessionToken] });
    assert.deepEqual((await guestHub.next((m) => m.type === 3)).result, { joined: false });
    assert.equal((await call(service, 'GET', `/api/watchparty/rooms/${room.id}/messages`, { headers: wp })).status, 403);

    await call(service, 'POST', `/api/watchparty/rooms/${room.id}/members/${guest.memberId}/status?status=approved`, { token: host });
    const mine = await guestHub.next(invocation('YourStatusChanged'));
    assert.deepEqual(mine.arguments, [{ status: 'approved', roomId: room.id }]);
    guestHub.send({ type: 1, invocationId: '2', target: 'JoinRoom', arguments: [room.id, guest.sessionToken] });
    assert.deepEqual((await guestHub.next((m) => m.type === 3)).result, { joined: true });

    // A file that is not video or audio is refused; a video becomes the room's file.
    const doc = (await call(service, 'POST', '/__control/storage/files', { body: { username: 'evsahibi', name: 'not.pdf', contentType: 'application/pdf', size: 10 } })).body;
    assert.equal((await call(service, 'POST', `/api/watchparty/rooms/${room.id}/file`, { token: host, body: { fileId: doc.id } })).status, 400);
    const video = (await call(service, 'POST', '/__control/storage/files', { body: { username: 'evsahibi', name: 'film.mp4', contentType: 'video/mp4', size: 4096 } })).body;
    assert.equal((await call(service, 'POST', `/api/watchparty/rooms/${room.id}/file`, { headers: wp, body: { fileId: video.id } })).status, 403);
    assert.equal((await call(service, 'POST', `/api/watchparty/rooms/${room.id}/file`, { token: host, body: { fileId: video.id } })).status, 200);
    const changed = await guestHub.next(invocation('FileChanged'));
    assert.deepEqual(changed.arguments, [{ fileId: video.id, fileStreamId: video.fileId, fileName: 'film.mp4', contentType: 'video/mp4', folderId: null, roomId: room.id }]);

    // The member token opens the room's file and nothing else; a ranged read works.
    const media = await fetch(`${service.base}/api/storage/preview/${video.fileId}?wpToken=${encodeURIComponent(guest.sessionToken)}`, { headers: { range: 'bytes=100-' } });
    assert.deepEqual([media.status, (await media.arrayBuffer()).byteLength], [206, 3996]);
    assert.equal((await fetch(`${service.base}/api/storage/preview/${doc.fileId}?wpToken=${encodeURIComponent(guest.sessionToken)}`)).status, 401);

    // Playback: only controllers; the guest gets control and then plays.
    assert.equal((await call(service, 'POST', `/api/watchparty/rooms/${room.id}/playback`, { headers: wp, body: { playing: true, time: 3, rate: 1 } })).status, 403);
    await call(service, 'POST', `/api/watchparty/rooms/${room.id}/members/${guest.memberId}/permission?canControl=true`, { token: host });
    await guestHub.next(invocation('MemberPermissionChanged'));
    assert.equal((await call(service, 'POST', `/api/watchparty/rooms/${room.id}/playback`, { headers: wp, body: { playing: true, time: 3.5, rate: 1.5 } })).status, 200);
    const played = await hostHub.next(invocation('PlaybackChanged'));
    const payload = (played.arguments as Record<string, unknown>[])[0]!;
    assert.deepEqual([payload.playing, payload.time, payload.rate, payload.actorName, payload.action], [true, 3.5, 1.5, 'Misafir Ayla', 'oynattı']);
    assert.equal(typeof payload.serverTime, 'number');

    // Chat and closing reach both.
    await call(service, 'POST', `/api/watchparty/rooms/${room.id}/chat`, { headers: wp, body: { message: 'selam' } });
    assert.deepEqual((await hostHub.next(invocation('ChatMessage'))).arguments, [{ id: (await call(service, 'GET', `/api/watchparty/rooms/${room.id}/messages`, { headers: wp })).body[0].id, memberName: 'Misafir Ayla', message: 'selam', isHost: false, roomId: room.id }]);
    assert.equal((await call(service, 'DELETE', `/api/watchparty/rooms/${room.id}`, { headers: wp })).status, 401);
    assert.equal((await call(service, 'DELETE', `/api/watchparty/rooms/${room.id}`, { token: host })).status, 200);
    await guestHub.next(invocation('RoomClosed'));
    assert.equal((await call(service, 'GET', `/api/watchparty/rooms/by-code/${code}`)).body.isActive, false);
    hostHub.close();
    guestHub.close();
  });

  test('a connection joined to a second room leaves the first', async () => {
    const a = (await call(service, 'POST', '/api/watchparty/rooms', { token: host, body: { requireApproval: false } })).body;
    const b = (await call(service, 'POST', '/api/watchparty/rooms', { token: host, body: { requireApproval: false } })).body;
    const ja = (await call(service, 'POST', `/api/watchparty/rooms/by-code/${a.shortCode}/join`, { token: host, body: {} })).body;
    const jb = (await call(service, 'POST', `/api/watchparty/rooms/by-code/${b.shortCode}/join`, { token: host, body: {} })).body;
    const hub = await HubClient.connect(service, host, { path: '/hubs/watchparty' });
    hub.send({ type: 1, invocationId: '1', target: 'JoinRoom', arguments: [a.id, ja.sessionToken] });
    await hub.next((m) => m.type === 3);
    hub.send({ type: 1, invocationId: '2', target: 'JoinRoom', arguments: [b.id, jb.sessionToken] });
    await hub.next((m) => m.type === 3);
    await call(service, 'POST', `/api/watchparty/rooms/${a.id}/chat`, { token: host, body: { message: 'A' } });
    await call(service, 'POST', `/api/watchparty/rooms/${b.id}/chat`, { token: host, body: { message: 'B' } });
    const got = await hub.next(invocation('ChatMessage'));
    assert.equal((got.arguments as { message: string }[])[0]!.message, 'B');
    await assert.rejects(hub.next(invocation('ChatMessage'), 500));
    hub.close();
  });
});
