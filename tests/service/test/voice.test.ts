import assert from 'node:assert/strict';
import { createSocket, type Socket } from 'node:dgram';
import { after, before, beforeEach, describe, test } from 'node:test';
import { call, create_user, poll, sign_in, start_service, type RunningService } from './helpers.ts';

const KEY = 'voice-api-key';
const SECRET = 'voice-api-secret';

function pad(text: string, width: number): Buffer {
  const out = Buffer.alloc(width);
  Buffer.from(text, 'utf8').copy(out, 0, 0, width);
  return out;
}

function hello(userId: string, key = KEY, secret = SECRET): Buffer {
  return Buffer.concat([Buffer.from([0x01]), pad(key, 32), pad(secret, 64), Buffer.from(userId), Buffer.from([0]), Buffer.from('Ad'), Buffer.from([0])]);
}

function join(room: string, password = '', max = 16): Buffer {
  const out = Buffer.alloc(102);
  out[0] = 0x03;
  pad(room, 64).copy(out, 1);
  out.writeUInt16BE(max, 66);
  out[68] = 0x02;
  out[69] = 0xff;
  pad(password, 32).copy(out, 70);
  return out;
}

// A UDP client that collects every datagram it receives.
class Peer {
  readonly socket: Socket = createSocket('udp4');
  readonly inbox: Buffer[] = [];
  constructor(private readonly port: number) {
    this.socket.on('message', (m) => this.inbox.push(m));
  }
  async open(): Promise<void> {
    await new Promise<void>((resolve) => this.socket.bind(0, '127.0.0.1', () => resolve()));
  }
  send(bytes: Buffer): void {
    this.socket.send(bytes, this.port, '127.0.0.1');
  }
  // The next datagram of the type that arrived since `from`, within the time limit.
  async next(type: number, timeoutMs = 2000): Promise<Buffer> {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const index = this.inbox.findIndex((m) => m[0] === type);
      if (index >= 0) return this.inbox.splice(index, 1)[0]!;
      if (Date.now() > deadline) throw new Error(`no datagram of type ${type}`);
      await new Promise((r) => setTimeout(r, 10));
    }
  }
  async quiet(ms = 300): Promise<boolean> {
    await new Promise((r) => setTimeout(r, ms));
    return this.inbox.length === 0;
  }
  close(): void {
    this.socket.close();
  }
}

describe('voice server', () => {
  let service: RunningService;
  let port: number;
  const peers: Peer[] = [];
  const peer = async (): Promise<Peer> => {
    const p = new Peer(port);
    await p.open();
    peers.push(p);
    return p;
  };
  const signed_in = async (userId: string): Promise<Peer> => {
    const p = await peer();
    p.send(hello(userId));
    const reply = await p.next(0x02);
    assert.equal(reply[1], 0);
    return p;
  };

  before(async () => {
    service = await start_service();
    port = ((await call(service, 'GET', '/__control/voice')).body as any).port;
    assert.ok(port > 0);
  });
  after(async () => {
    for (const p of peers) p.close();
    await service.stop();
  });
  beforeEach(async () => {
    await call(service, 'DELETE', '/__control/voice');
  });

  test('answers hellos with the status of the key and secret and a 34-byte reply on success', async () => {
    const cases: { name: string; bytes: Buffer; status: number; length: number }[] = [
      { name: 'right key and secret', bytes: hello('u1'), status: 0, length: 34 },
      { name: 'wrong key', bytes: hello('u1', 'other'), status: 1, length: 2 },
      { name: 'wrong secret', bytes: hello('u1', KEY, 'other'), status: 2, length: 2 },
    ];
    for (const c of cases) {
      const p = await peer();
      p.send(c.bytes);
      const reply = await p.next(0x02);
      assert.equal(reply[1], c.status, c.name);
      assert.equal(reply.length, c.length, c.name);
      if (c.status === 0) assert.match(reply.subarray(2).toString('utf8').replace(/\0+$/, ''), /^client-\d+$/);
    }
  });

  test('a forced status, a short reply, the client limit and the silent mode', async () => {
    await call(service, 'POST', '/__control/voice', { body: { authStatus: 4 } });
    let p = await peer();
    p.send(hello('u1'));
    assert.equal((await p.next(0x02))[1], 4);

    await call(service, 'POST', '/__control/voice', { body: { authStatus: null, authReplyLength: 33 } });
    p.send(hello('u1'));
    assert.equal((await p.next(0x02)).length, 33);

    await call(service, 'POST', '/__control/voice', { body: { authReplyLength: 34, maxClients: 1 } });
    p = await peer();
    p.send(hello('u2'));
    assert.equal((await p.next(0x02))[1], 5, 'the first peer above holds the only place');

    await call(service, 'POST', '/__control/voice', { body: { silent: true } });
    p = await peer();
    p.send(hello('u3'));
    assert.ok(await p.quiet(), 'a silent server answered');
    const received = ((await call(service, 'GET', '/__control/voice')).body as any).received;
    assert.equal(received.at(-1).hex, hello('u3').toString('hex'), 'the hello was recorded');
  });

  test('rooms: state to every member, passwords, capacity, relaying and leaving', async () => {
    const a = await signed_in('alice');
    const b = await signed_in('bob');
    const c = await signed_in('carol');
    a.send(join('oda-1', 'gizli', 2));
    let state = await a.next(0x0a);
    assert.equal(state.length, 71);
    assert.equal(state.subarray(1, 65).toString('utf8').replace(/\0+$/, ''), 'oda-1');
    assert.deepEqual([state.readUInt16BE(66), state.readUInt16BE(68)], [1, 2]);

    b.send(join('oda-1', 'yanlış'));
    assert.ok(await b.quiet(), 'a wrong password got an answer');
    b.send(join('oda-1', 'gizli'));
    state = await b.next(0x0a);
    assert.equal(state.readUInt16BE(66), 2);
    assert.equal((await a.next(0x0a)).readUInt16BE(66), 2, 'members hear of the newcomer');

    c.send(join('oda-1', 'gizli'));
    const full = await c.next(0xff);
    assert.equal(full.subarray(1).toString('utf8'), 'Oda dolu');

    const frame = Buffer.concat([Buffer.from([0x05, 0x12, 0x34]), Buffer.alloc(960, 0x7f)]);
    a.send(frame);
    const relayed = await b.next(0x05);
    assert.deepEqual(relayed, Buffer.concat([Buffer.from([0x05, 0x12, 0x34, 5]), Buffer.from('alice'), Buffer.alloc(960, 0x7f)]));
    assert.ok(await a.quiet(100), 'the speaker got its own audio back');
    assert.ok(await c.quiet(100), 'a non-member got the audio');

    // Mute: bob no longer receives alice.
    b.send(Buffer.concat([Buffer.from([0x08, 5]), Buffer.from('alice'), Buffer.from([1])]));
    // The mute and the audio come from two sockets, so nothing orders them: the audio goes once the server
    // holds the mute.
    await poll(async () => {
      const voice = (await call(service, 'GET', '/__control/voice')).body as any;
      return voice.clients.some((c: any) => c.userId === 'bob' && c.muted.includes('alice')) || undefined;
    }, "bob's mute of alice");
    a.send(frame);
    assert.ok(await b.quiet(200), 'a muted speaker was relayed');

    b.send(Buffer.from([0x04]));
    assert.equal((await a.next(0x0a)).readUInt16BE(66), 1);
  });

  test('pongs echo the ping value and raw datagrams reach a client', async () => {
    const p = await signed_in('dave');
    const ping = Buffer.alloc(9);
    ping[0] = 0x0b;
    ping.writeDoubleBE(1234567.0, 1);
    p.send(ping);
    const pong = await p.next(0x0c);
    assert.equal(pong.length, 9);
    assert.equal(pong.readDoubleBE(1), 1234567.0);

    const snapshot = (await call(service, 'GET', '/__control/voice')).body as any;
    const clientId = snapshot.clients[0].clientId;
    const sent = await call(service, 'POST', '/__control/voice/send', { body: { hex: 'ff68617461', clientId } });
    assert.deepEqual(sent.body, { sent: 1 });
    assert.equal((await p.next(0xff)).subarray(1).toString(), 'hata');
    assert.equal((await call(service, 'POST', '/__control/voice/send', { body: { hex: 'xyz' } })).status, 400);
  });

  test('REST: the credentials, rooms made by name, and their members as the voice server sees them', async () => {
    await create_user(service, { username: 'sesli', password: 'parola123' });
    const token = await sign_in(service, 'sesli', 'parola123');
    assert.equal((await call(service, 'GET', '/api/voicechat/web/token')).status, 401);
    const credentials = (await call(service, 'GET', '/api/voicechat/web/token', { token })).body as any;
    assert.equal(credentials.data.apiKey, KEY);
    assert.equal(credentials.data.apiSecret, SECRET);
    assert.equal(credentials.data.displayName, 'sesli');
    assert.match(credentials.data.userId, /^\d+$/);

    const create = (body: unknown) => call(service, 'POST', '/api/voicechat/web/rooms', { token, body });
    const made = await create({ name: '  Takım   Toplantısı ', maxUsers: 4, password: 'gizli' });
    assert.equal(made.status, 200);
    assert.deepEqual((made.body as any).data, { roomId: 'takım-toplantısı', maxUsers: 4, hasPassword: true });
    for (const [body, status] of [
      [{ name: 'takım toplantısı', maxUsers: 4, password: null }, 409],
      [{ name: '   ', maxUsers: 4, password: null }, 400],
      [{ name: 'ç'.repeat(33), maxUsers: 4, password: null }, 400],
      [{ name: 'uzun şifre', maxUsers: 4, password: 'ş'.repeat(17) }, 400],
      [{ name: 'kalabalık', maxUsers: 17, password: null }, 400],
    ] as const) {
      assert.equal((await create(body)).status, status, JSON.stringify(body));
    }

    const rooms = async () => ((await call(service, 'GET', '/api/voicechat/web/rooms', { token })).body as any).data;
    assert.deepEqual(await rooms(), [{ roomId: 'takım-toplantısı', userCount: 0, maxUsers: 4, hasPassword: true, users: [] }]);

    const a = await signed_in(credentials.data.userId);
    a.send(join('takım-toplantısı', 'yanlış', 16));
    assert.ok(await a.quiet(200), 'a wrong password was answered');
    a.send(join('takım-toplantısı', 'gizli', 16));
    const state = await a.next(0x0a);
    assert.deepEqual([state.readUInt16BE(66), state.readUInt16BE(68)], [1, 4], 'a made room keeps its capacity');
    // A member speaks for as long as its audio keeps coming, so the audio goes on while the list is asked
    // (a machine with every core busy may answer later than one frame's speaking time).
    let seq = 1;
    const listed = await poll(async () => {
      a.send(Buffer.concat([Buffer.from([0x05, 0, seq++ & 0xff]), Buffer.alloc(960, 0x80)]));
      const now = await rooms();
      return now[0]?.users[0]?.isSpeaking ? now : undefined;
    }, 'the member listed as speaking');
    assert.deepEqual(listed[0].users, [{ userId: credentials.data.userId, displayName: 'Ad', isMuted: false, isSpeaking: true }]);
    a.send(Buffer.from([0x04]));
    const left = await poll(async () => {
      const now = await rooms();
      return now[0]?.userCount === 0 ? now : undefined;
    }, 'the member gone from the room');
    assert.equal(left.length, 1, 'an empty made room stays listed');
  });
});
