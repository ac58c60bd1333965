// Watch parties: rooms found by a short code, members (the host, signed-in users and named guests)
// with a member token each, approval by the host, control rights, the file the host picked from their
// storage, the playback state with the server's clock, the chat, and the hub "/hubs/watchparty" that
// carries every change to the room's joined connections. A member token also lets the preview
// endpoint serve the room's current file to that member.

import { randomBytes } from 'node:crypto';
import { hash_token, type UserRecord } from '../accounts.ts';
import { HttpError, json } from '../http.ts';
import { NotificationsHub, type HubConnection } from '../hub/notifications_hub.ts';
import type { Router } from '../router.ts';
import type { RouteFamily, Service } from '../service.ts';
import { storageModel } from '../storage_model.ts';
import { addPreviewTokenResolver } from './storage.ts';

export const WATCH_HUB_PATH = '/hubs/watchparty';
// Codes use letters and digits that cannot be mistaken for one another.
const CODE_LETTERS = 'ABCDEFGHJKLMNPQRSTUVWXYZ23456789';
const GUEST_NAME_MAX = 50;
const CHAT_MAX = 500;

type Status = 'pending' | 'approved' | 'rejected' | 'kicked';

interface Member {
  id: number;
  roomId: number;
  userId: number | null;
  name: string;
  isGuest: boolean;
  role: 'host' | 'viewer';
  status: Status;
  canControl: boolean;
  tokenHash: string;
}

interface Room {
  id: number;
  shortCode: string;
  name: string;
  hostUserId: number;
  requireApproval: boolean;
  isActive: boolean;
  createdAt: string;
  currentFileId: number | null;
  currentFileStreamId: string | null;
  currentFileName: string | null;
  currentFileContentType: string | null;
  currentFolderId: number | null;
  playbackPlaying: boolean;
  playbackTime: number;
  playbackRate: number;
  playbackUpdatedAtMs: number;
}

interface ChatMessage {
  id: number;
  memberName: string;
  message: string;
  isHost: boolean;
}

export const watch: RouteFamily = {
  name: 'watch',
  register(router: Router, service: Service) {
    const { accounts } = service;
    const hub = new NotificationsHub();
    service.hubs.set(WATCH_HUB_PATH, hub);
    const model = storageModel(service);
    const rooms = new Map<number, Room>();
    const members = new Map<number, Member>();
    const chats = new Map<number, ChatMessage[]>();
    let nextId = 1;
    // How far the server's clock is ahead of the real one, to test the client's clock offset.
    let clockSkewMs = 0;
    const now = (): number => Date.now() + clockSkewMs;

    const roomView = (room: Room) => {
      const { hostUserId: _host, requireApproval, ...rest } = room;
      return { ...rest, requireApproval, serverNowMs: now() };
    };
    const memberView = ({ tokenHash: _t, userId: _u, roomId: _r, ...rest }: Member) => rest;

    const newCode = (): string => {
      for (;;) {
        const code = [...randomBytes(6)].map((b) => CODE_LETTERS[b % CODE_LETTERS.length]).join('');
        if (![...rooms.values()].some((r) => r.shortCode === code)) return code;
      }
    };

    const roomByCode = (code: string): Room => {
      const room = [...rooms.values()].find((r) => r.shortCode === code.toUpperCase());
      if (room === undefined) throw new HttpError(404, 'Oda bulunamadı');
      return room;
    };
    const roomById = (raw: string | undefined): Room => {
      const room = rooms.get(Number(raw));
      if (room === undefined) throw new HttpError(404, 'Oda bulunamadı');
      return room;
    };

    const signedIn = (headers: Parameters<typeof accounts.authenticate>[0]): UserRecord | undefined => {
      try {
        return accounts.authenticate(headers);
      } catch {
        return undefined;
      }
    };

    // The member a request speaks for: its member token, else the signed-in user's membership.
    const memberOf = (room: Room, headers: Parameters<typeof accounts.authenticate>[0]): Member | undefined => {
      const token = headers['x-wp-token'];
      if (typeof token === 'string' && token !== '') {
        const hash = hash_token(token);
        const found = [...members.values()].find((m) => m.roomId === room.id && m.tokenHash === hash);
        if (found !== undefined) return found;
      }
      const user = signedIn(headers);
      return user === undefined ? undefined : [...members.values()].find((m) => m.roomId === room.id && m.userId === user.id);
    };
    const requireMember = (room: Room, headers: Parameters<typeof accounts.authenticate>[0], approved = true): Member => {
      const member = memberOf(room, headers);
      if (member === undefined) throw new HttpError(401, 'Bu odanın üyesi değilsin');
      if (approved && member.status !== 'approved') throw new HttpError(403, 'Onay bekleniyor');
      return member;
    };
    const requireHost = (room: Room, headers: Parameters<typeof accounts.authenticate>[0]): Member => {
      const member = requireMember(room, headers);
      if (member.role !== 'host') throw new HttpError(403, 'Yalnızca oda sahibi yapabilir');
      return member;
    };
    const requireActive = (room: Room): void => {
      if (!room.isActive) throw new HttpError(410, 'Bu oda kapatılmış');
    };

    // Hub delivery: to the room's joined connections (approved members), or to one member's.
    const inRoom = (roomId: number) => (c: HubConnection) => c.attributes.roomId === roomId;
    const toRoom = (room: Room, target: string, payload: Record<string, unknown> | null): void => {
      hub.push_to(inRoom(room.id), target, [payload === null ? { roomId: room.id } : { ...payload, roomId: room.id }]);
    };
    const toMember = (member: Member, target: string, payload: Record<string, unknown>): void => {
      hub.push_to((c) => c.attributes.memberId === member.id, target, [{ ...payload, roomId: member.roomId }]);
    };

    hub.handle('JoinRoom', (connection, args) => {
      const room = rooms.get(Number(args[0]));
      if (room === undefined) throw new Error('Oda bulunamadı');
      const token = typeof args[1] === 'string' ? args[1] : '';
      const hash = token === '' ? null : hash_token(token);
      const member = [...members.values()].find(
        (m) => m.roomId === room.id && ((hash !== null && m.tokenHash === hash) || (connection.user !== null && m.userId === connection.user.id)),
      );
      if (member === undefined) throw new Error('Bu odanın üyesi değilsin');
      // One room per connection: joining another leaves the first.
      connection.attributes.memberId = member.id;
      connection.attributes.roomId = member.status === 'approved' ? room.id : null;
      return { joined: member.status === 'approved' };
    });

    // ---- rooms ----------------------------------------------------------------------------------------

    router.get('/api/watchparty/rooms/mine', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      return json(200, [...rooms.values()].filter((r) => r.hostUserId === user.id && r.isActive).reverse().map(roomView));
    });

    router.post('/api/watchparty/rooms', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      const body = ctx.object();
      const name = typeof body.name === 'string' ? body.name.trim().slice(0, 100) : '';
      const room: Room = {
        id: nextId++,
        shortCode: newCode(),
        name,
        hostUserId: user.id,
        requireApproval: body.requireApproval !== false,
        isActive: true,
        createdAt: new Date().toISOString(),
        currentFileId: null,
        currentFileStreamId: null,
        currentFileName: null,
        currentFileContentType: null,
        currentFolderId: null,
        playbackPlaying: false,
        playbackTime: 0,
        playbackRate: 1,
        playbackUpdatedAtMs: now(),
      };
      rooms.set(room.id, room);
      chats.set(room.id, []);
      return json(200, roomView(room));
    });

    router.get('/api/watchparty/rooms/by-code/:code', (ctx) => json(200, roomView(roomByCode(ctx.params.code!))));

    router.post('/api/watchparty/rooms/by-code/:code/join', (ctx) => {
      const room = roomByCode(ctx.params.code!);
      requireActive(room);
      const body = ctx.object();
      const user = signedIn(ctx.headers);
      const token = randomBytes(24).toString('base64url');
      let member = memberOf(room, ctx.headers);
      if (member === undefined) {
        const guestName = typeof body.guestName === 'string' ? body.guestName.trim() : '';
        if (user === undefined && guestName === '') throw new HttpError(400, 'Misafir ismi gerekli');
        if (guestName.length > GUEST_NAME_MAX) throw new HttpError(400, 'İsim çok uzun');
        const isHost = user !== undefined && user.id === room.hostUserId;
        member = {
          id: nextId++,
          roomId: room.id,
          userId: user?.id ?? null,
          name: user?.username ?? guestName,
          isGuest: user === undefined,
          role: isHost ? 'host' : 'viewer',
          status: isHost || !room.requireApproval ? 'approved' : 'pending',
          canControl: isHost,
          tokenHash: hash_token(token),
        };
        members.set(member.id, member);
        toRoom(room, 'MemberJoined', memberView(member));
      } else {
        // A rejected or kicked member asks again.
        if (member.status === 'rejected' || member.status === 'kicked') {
          member.status = room.requireApproval ? 'pending' : 'approved';
          toRoom(room, 'MemberStatusChanged', { id: member.id, status: member.status });
        }
        member.tokenHash = hash_token(token);
      }
      return json(200, { sessionToken: token, memberId: member.id, status: member.status, role: member.role, room: roomView(room) });
    });

    router.get('/api/watchparty/rooms/:id/me', (ctx) => {
      const room = roomById(ctx.params.id);
      const member = requireMember(room, ctx.headers, false);
      return json(200, { memberId: member.id, status: member.status, role: member.role, canControl: member.canControl });
    });

    router.get('/api/watchparty/rooms/:id/members', (ctx) => {
      const room = roomById(ctx.params.id);
      const me = requireMember(room, ctx.headers, false);
      const list = [...members.values()].filter((m) => m.roomId === room.id);
      // Only the host sees who waits or was turned away.
      return json(200, list.filter((m) => me.role === 'host' || m.status === 'approved').map(memberView));
    });

    router.get('/api/watchparty/rooms/:id/messages', (ctx) => {
      const room = roomById(ctx.params.id);
      requireMember(room, ctx.headers);
      return json(200, chats.get(room.id) ?? []);
    });

    router.post('/api/watchparty/rooms/:id/members/:memberId/status', (ctx) => {
      const room = roomById(ctx.params.id);
      requireHost(room, ctx.headers);
      const member = members.get(Number(ctx.params.memberId));
      if (member === undefined || member.roomId !== room.id || member.role === 'host') throw new HttpError(404, 'Üye bulunamadı');
      const status = ctx.query.get('status');
      if (status !== 'approved' && status !== 'rejected' && status !== 'kicked') throw new HttpError(400, 'Geçersiz durum');
      member.status = status;
      if (status !== 'approved') {
        member.canControl = false;
        hub.push_to((c) => c.attributes.memberId === member.id, 'YourStatusChanged', [{ status, roomId: room.id }]);
        for (const c of hub.list()) if (c.attributes.memberId === member.id) c.attributes.roomId = null;
      } else toMember(member, 'YourStatusChanged', { status });
      toRoom(room, 'MemberStatusChanged', { id: member.id, status });
      return json(200, { success: true });
    });

    router.post('/api/watchparty/rooms/:id/members/:memberId/permission', (ctx) => {
      const room = roomById(ctx.params.id);
      requireHost(room, ctx.headers);
      const member = members.get(Number(ctx.params.memberId));
      if (member === undefined || member.roomId !== room.id || member.role === 'host') throw new HttpError(404, 'Üye bulunamadı');
      member.canControl = ctx.query.get('canControl') === 'true';
      toRoom(room, 'MemberPermissionChanged', { id: member.id, canControl: member.canControl });
      return json(200, { success: true });
    });

    router.post('/api/watchparty/rooms/:id/file', (ctx) => {
      const room = roomById(ctx.params.id);
      requireActive(room);
      const host = requireHost(room, ctx.headers);
      const body = ctx.object();
      const file = model.fileByEntry(Number(body.fileId));
      if (file === undefined || file.userId !== host.userId || file.deletedAt !== null) {
        throw new HttpError(404, 'Dosya bulunamadı');
      }
      if (!/^(video|audio)\//i.test(file.contentType)) throw new HttpError(400, 'Sadece video/ses dosyaları seçilebilir');
      Object.assign(room, {
        currentFileId: file.id,
        currentFileStreamId: file.fileId,
        currentFileName: file.name,
        currentFileContentType: file.contentType,
        currentFolderId: typeof body.folderId === 'number' ? body.folderId : null,
        playbackPlaying: false,
        playbackTime: 0,
        playbackUpdatedAtMs: now(),
      });
      toRoom(room, 'FileChanged', {
        fileId: file.id,
        fileStreamId: file.fileId,
        fileName: file.name,
        contentType: file.contentType,
        folderId: room.currentFolderId,
      });
      return json(200, { success: true });
    });

    router.post('/api/watchparty/rooms/:id/playback', (ctx) => {
      const room = roomById(ctx.params.id);
      requireActive(room);
      const member = requireMember(room, ctx.headers);
      if (!member.canControl) throw new HttpError(403, 'Kontrol yetkin yok');
      const body = ctx.object();
      const time = Number(body.time);
      const rate = body.rate === undefined ? room.playbackRate : Number(body.rate);
      if (!Number.isFinite(time) || time < 0 || !Number.isFinite(rate) || rate <= 0 || rate > 4) throw new HttpError(400, 'Geçersiz oynatma durumu');
      const playing = body.playing === true;
      const action = playing !== room.playbackPlaying ? (playing ? 'oynattı' : 'durdurdu') : rate !== room.playbackRate ? `hızı ${rate}x yaptı` : 'sardı';
      Object.assign(room, { playbackPlaying: playing, playbackTime: time, playbackRate: rate, playbackUpdatedAtMs: now() });
      toRoom(room, 'PlaybackChanged', { playing, time, rate, serverTime: room.playbackUpdatedAtMs, actorId: member.id, actorName: member.name, action });
      return json(200, { success: true });
    });

    router.post('/api/watchparty/rooms/:id/chat', (ctx) => {
      const room = roomById(ctx.params.id);
      requireActive(room);
      const member = requireMember(room, ctx.headers);
      const text = ctx.object().message;
      if (typeof text !== 'string' || text.trim() === '') throw new HttpError(400, 'Mesaj boş');
      if (text.length > CHAT_MAX) throw new HttpError(400, 'Mesaj çok uzun');
      const message: ChatMessage = { id: nextId++, memberName: member.name, message: text, isHost: member.role === 'host' };
      const list = chats.get(room.id)!;
      list.push(message);
      if (list.length > 200) list.splice(0, list.length - 200);
      toRoom(room, 'ChatMessage', { ...message });
      return json(200, { success: true });
    });

    router.delete('/api/watchparty/rooms/:id', (ctx) => {
      const room = roomById(ctx.params.id);
      const user = accounts.authenticate(ctx.headers);
      if (room.hostUserId !== user.id) throw new HttpError(403, 'Yalnızca oda sahibi kapatabilir');
      room.isActive = false;
      toRoom(room, 'RoomClosed', null);
      return json(200, { success: true });
    });

    // A member token opens the preview of the room's current file, and only that file.
    addPreviewTokenResolver(service, (token, fileId) => {
      const hash = hash_token(token);
      const member = [...members.values()].find((m) => m.tokenHash === hash);
      const room = member === undefined ? undefined : rooms.get(member.roomId);
      return member?.status === 'approved' && room !== undefined && room.isActive && room.currentFileStreamId === fileId;
    });

    // ---- control --------------------------------------------------------------------------------------

    router.get('/__control/watch/rooms', () =>
      json(200, [...rooms.values()].map((r) => ({ ...roomView(r), members: [...members.values()].filter((m) => m.roomId === r.id).map(memberView), chat: chats.get(r.id) }))),
    );
    router.get('/__control/watch/hub', () => json(200, hub.list()));
    // Moves the server's clock: {skewMs}.
    router.post('/__control/watch/clock', (ctx) => {
      clockSkewMs = Number(ctx.object().skewMs ?? 0);
      return json(200, { skewMs: clockSkewMs });
    });
  },
};
