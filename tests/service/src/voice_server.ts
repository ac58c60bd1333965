// The voice server of the stand-in: the UDP voice protocol on the stand-in's loopback address, as far as
// the client relies on it. Clients authenticate with a hello, join rooms (with a password and a capacity),
// and have their audio relayed to the other members of their room; room states go to every member after
// each change; pings are answered with pongs. Every datagram that arrives is recorded for the tests, and
// the tests can force an auth status, send raw datagrams or make the server receive and stay silent.

import { createSocket, type RemoteInfo, type Socket } from 'node:dgram';

export const DEFAULT_API_KEY = 'voice-api-key';
export const DEFAULT_API_SECRET = 'voice-api-secret';
const RECORD_LIMIT = 5000;

export interface VoiceSettings {
  apiKey: string;
  apiSecret: string;
  // A status sent to every hello instead of the checked one (null: check the key and secret).
  authStatus: number | null;
  // The length of a successful auth reply (34 is the whole reply; shorter replies test the client).
  authReplyLength: number;
  // Receive and record, never answer.
  silent: boolean;
  // Hellos beyond this many clients get status 5.
  maxClients: number;
}

interface Client {
  key: string;
  address: string;
  port: number;
  clientId: string;
  userId: string;
  displayName: string;
  room: string | null;
  muted: Set<string>; // user ids whose audio this client asked not to receive
  lastAudioAt: number; // when its last audio datagram arrived (0: never)
}

interface Room {
  id: string;
  password: string;
  maxUsers: number;
  members: Set<string>; // client keys, in joining order
  // Made through the REST interface: it stays listed while empty.
  declared: boolean;
}

// A room as the REST interface lists it.
export interface ListedRoom {
  roomId: string;
  userCount: number;
  maxUsers: number;
  hasPassword: boolean;
  users: { userId: string; displayName: string; isMuted: boolean; isSpeaking: boolean }[];
}

// How long after a client's last audio it still counts as speaking.
const SPEAKING_MS = 300;

export interface ReceivedDatagram {
  at: number;
  from: string;
  clientId: string | null;
  type: number;
  length: number;
  hex: string;
}

function defaults(): VoiceSettings {
  return { apiKey: DEFAULT_API_KEY, apiSecret: DEFAULT_API_SECRET, authStatus: null, authReplyLength: 34, silent: false, maxClients: 100 };
}

// A fixed-width text field: its bytes as UTF-8 without the trailing zero bytes.
function fixed_text(bytes: Buffer): string {
  let end = bytes.length;
  while (end > 0 && bytes[end - 1] === 0) end--;
  return bytes.subarray(0, end).toString('utf8');
}

function padded(text: string, width: number): Buffer {
  const out = Buffer.alloc(width);
  Buffer.from(text, 'utf8').copy(out, 0, 0, width);
  return out;
}

// The text of a zero-terminated field starting at the offset, and the offset after its zero.
function terminated(bytes: Buffer, start: number): [string, number] {
  const zero = bytes.indexOf(0, start);
  const end = zero < 0 ? bytes.length : zero;
  return [bytes.subarray(start, end).toString('utf8'), end + 1];
}

export class VoiceServer {
  settings: VoiceSettings = defaults();
  private socket: Socket | null = null;
  private readonly clients = new Map<string, Client>();
  private readonly rooms = new Map<string, Room>();
  private received: ReceivedDatagram[] = [];
  private nextClient = 1;

  async start(host: string, port = 0): Promise<number> {
    const socket = createSocket(host.includes(':') ? 'udp6' : 'udp4');
    await new Promise<void>((resolve, reject) => {
      socket.once('error', reject);
      socket.bind(port, host, () => {
        socket.off('error', reject);
        resolve();
      });
    });
    socket.on('message', (message, remote) => this.on_message(message, remote));
    socket.on('error', (error) => process.stderr.write(`stand-in: voice socket: ${error.message}\n`));
    this.socket = socket;
    return socket.address().port;
  }

  get port(): number {
    return this.socket?.address().port ?? 0;
  }

  async close(): Promise<void> {
    const socket = this.socket;
    this.socket = null;
    if (socket !== null) await new Promise<void>((resolve) => socket.close(() => resolve()));
  }

  reset(): void {
    this.settings = defaults();
    this.clients.clear();
    this.rooms.clear();
    this.received = [];
  }

  configure(changes: Partial<VoiceSettings>): void {
    this.settings = { ...this.settings, ...changes };
  }

  snapshot(): unknown {
    return {
      port: this.port,
      settings: this.settings,
      clients: [...this.clients.values()].map((c) => ({
        clientId: c.clientId,
        userId: c.userId,
        displayName: c.displayName,
        room: c.room,
        address: c.address,
        port: c.port,
        muted: [...c.muted],
      })),
      rooms: [...this.rooms.values()].map((r) => ({
        id: r.id,
        password: r.password,
        maxUsers: r.maxUsers,
        members: [...r.members].map((key) => this.clients.get(key)?.clientId ?? key),
      })),
      received: this.received,
    };
  }

  // A room made through the REST interface; false when one with that id exists.
  declare_room(id: string, password: string, maxUsers: number): boolean {
    if (this.rooms.has(id)) return false;
    this.rooms.set(id, { id, password, maxUsers, members: new Set(), declared: true });
    return true;
  }

  // Every room with its members, in the order the rooms were made.
  list_rooms(): ListedRoom[] {
    const now = Date.now();
    return [...this.rooms.values()].map((room) => {
      const users = [...room.members]
        .map((key) => this.clients.get(key))
        .filter((c): c is Client => c !== undefined)
        .map((c) => ({ userId: c.userId, displayName: c.displayName, isMuted: false, isSpeaking: now - c.lastAudioAt < SPEAKING_MS }));
      return { roomId: room.id, userCount: room.members.size, maxUsers: room.maxUsers, hasPassword: room.password !== '', users };
    });
  }

  clear_received(): void {
    this.received = [];
  }

  // Sends raw bytes to one client (by its identifier) or to every authenticated client; answers how many.
  send_raw(bytes: Buffer, clientId: string | null): number {
    let sent = 0;
    for (const client of this.clients.values()) {
      if (clientId !== null && client.clientId !== clientId) continue;
      this.send_to(client, bytes);
      sent++;
    }
    return sent;
  }

  private send_to(client: { address: string; port: number }, bytes: Buffer): void {
    this.socket?.send(bytes, client.port, client.address);
  }

  private on_message(message: Buffer, remote: RemoteInfo): void {
    const key = `${remote.address}:${remote.port}`;
    const client = this.clients.get(key) ?? null;
    this.received.push({
      at: Date.now(),
      from: key,
      clientId: client?.clientId ?? null,
      type: message.length > 0 ? message[0]! : -1,
      length: message.length,
      hex: message.toString('hex'),
    });
    if (this.received.length > RECORD_LIMIT) this.received.splice(0, this.received.length - RECORD_LIMIT);
    if (this.settings.silent || message.length === 0) return;

    switch (message[0]) {
      case 0x01:
        this.on_hello(message, remote, key);
        break;
      case 0x03:
        if (client !== null) this.on_join(message, client);
        break;
      case 0x04:
        if (client !== null) this.leave_room(client);
        break;
      case 0x05:
        if (client !== null) this.relay(message, client);
        break;
      case 0x08:
        if (client !== null) this.on_mute(message, client);
        break;
      case 0x0b:
        if (message.length >= 9) this.send_to(remote, Buffer.concat([Buffer.from([0x0c]), message.subarray(1, 9)]));
        break;
      default:
        break;
    }
  }

  private on_hello(message: Buffer, remote: RemoteInfo, key: string): void {
    if (message.length < 99) return;
    const apiKey = fixed_text(message.subarray(1, 33));
    const apiSecret = fixed_text(message.subarray(33, 97));
    const [userId, next] = terminated(message, 97);
    const [displayName] = terminated(message, next);
    let status: number;
    if (this.settings.authStatus !== null) status = this.settings.authStatus;
    else if (apiKey !== this.settings.apiKey) status = 1;
    else if (apiSecret !== this.settings.apiSecret) status = 2;
    else if (!this.clients.has(key) && this.clients.size >= this.settings.maxClients) status = 5;
    else status = 0;
    if (status !== 0) {
      this.send_to(remote, Buffer.from([0x02, status]));
      return;
    }
    let client = this.clients.get(key);
    if (client === undefined) {
      client = { key, address: remote.address, port: remote.port, clientId: `client-${this.nextClient++}`, userId, displayName, room: null, muted: new Set(), lastAudioAt: 0 };
      this.clients.set(key, client);
    }
    const reply = Buffer.concat([Buffer.from([0x02, 0x00]), padded(client.clientId, 32)]);
    this.send_to(remote, reply.subarray(0, Math.max(2, this.settings.authReplyLength)));
  }

  private on_join(message: Buffer, client: Client): void {
    if (message.length < 102) return;
    const roomId = fixed_text(message.subarray(1, 65));
    const maxUsers = message.readUInt16BE(66);
    const password = fixed_text(message.subarray(70, 102));
    let room = this.rooms.get(roomId);
    if (room !== undefined && room.password !== password) return; // a wrong password gets no answer
    if (room !== undefined && !room.members.has(client.key) && room.members.size >= room.maxUsers) {
      this.send_to(client, Buffer.concat([Buffer.from([0xff]), Buffer.from('Oda dolu', 'utf8')]));
      return;
    }
    if (client.room !== null && client.room !== roomId) this.leave_room(client);
    if (room === undefined) {
      room = { id: roomId, password, maxUsers, members: new Set(), declared: false };
      this.rooms.set(roomId, room);
    }
    room.members.add(client.key);
    client.room = roomId;
    this.broadcast_state(room);
  }

  private leave_room(client: Client): void {
    if (client.room === null) return;
    const room = this.rooms.get(client.room);
    client.room = null;
    if (room === undefined) return;
    room.members.delete(client.key);
    if (room.members.size === 0 && !room.declared) this.rooms.delete(room.id);
    else this.broadcast_state(room);
  }

  private broadcast_state(room: Room): void {
    const state = Buffer.alloc(71);
    state[0] = 0x0a;
    padded(room.id, 64).copy(state, 1);
    state.writeUInt16BE(room.members.size, 66);
    state.writeUInt16BE(room.maxUsers, 68);
    for (const key of room.members) {
      const member = this.clients.get(key);
      if (member !== undefined) this.send_to(member, state);
    }
  }

  private relay(message: Buffer, client: Client): void {
    if (client.room === null || message.length < 3) return;
    client.lastAudioAt = Date.now();
    const room = this.rooms.get(client.room);
    if (room === undefined) return;
    const id = Buffer.from(client.userId, 'utf8').subarray(0, 255);
    const relayed = Buffer.concat([Buffer.from([0x05, message[1]!, message[2]!, id.length]), id, message.subarray(3)]);
    for (const key of room.members) {
      if (key === client.key) continue;
      const member = this.clients.get(key);
      if (member !== undefined && !member.muted.has(client.userId)) this.send_to(member, relayed);
    }
  }

  private on_mute(message: Buffer, client: Client): void {
    if (message.length < 3) return;
    const length = message[1]!;
    if (message.length < 3 + length) return;
    const userId = message.subarray(2, 2 + length).toString('utf8');
    if (message[2 + length] === 0x01) client.muted.add(userId);
    else client.muted.delete(userId);
  }
}
