// Friends and direct chat below /api/friends and /api/chat, with the hub pushes the client reacts to:
// friend requests and their answers, chat messages, read marks and typing signals. Chat files are kept
// in memory (a test run's worth) and served only to the two people of the conversation.

import type { UserRecord } from '../accounts.ts';
import { HttpError, int_field, json, no_content, text_field, type RequestContext } from '../http.ts';
import type { RouteFamily } from '../service.ts';
import { parse_multipart } from './notes.ts';

const MAX_FILE_BYTES = 50 * 1024 * 1024;
const MAX_TEXT = 4000;
const MAX_PAGE = 100;

export const SOCIAL_TEXTS = {
  userNotFound: 'Kullanıcı bulunamadı',
  self: 'Kendine istek gönderemezsin',
  already: 'Zaten arkadaşsınız',
  pending: 'Bekleyen bir istek var',
  requestNotFound: 'İstek bulunamadı',
  notFriends: 'Yalnız arkadaşlarına mesaj gönderebilirsin',
  emptyMessage: 'Mesaj boş olamaz',
  tooLong: 'Mesaj çok uzun',
  fileRequired: 'Dosya gerekli',
  fileTooLarge: 'Dosya en fazla 50 MB',
  messageNotFound: 'Mesaj bulunamadı',
  fileNotFound: 'Dosya bulunamadı',
} as const;

interface FriendRequest {
  id: number;
  senderId: number;
  receiverId: number;
  createdAt: string;
}

interface Friendship {
  id: number;
  a: number;
  b: number;
  createdAt: string;
}

interface Message {
  id: number;
  senderId: number;
  receiverId: number;
  messageType: 'text' | 'image' | 'file';
  content: string;
  fileId: string | null;
  fileName: string | null;
  fileSize: number | null;
  isRead: boolean;
  createdAt: string;
}

interface SocialSection {
  nextId: number;
  requests: FriendRequest[];
  friendships: Friendship[];
  messages: Message[];
}

interface ChatFile {
  contentType: string;
  bytes: Buffer;
  between: [number, number];
}

function id_param(ctx: RequestContext, key = 'id'): number {
  const value = Number(ctx.params[key]);
  if (!Number.isSafeInteger(value) || value <= 0) throw new HttpError(404, 'Bulunamadı');
  return value;
}

export const social: RouteFamily = {
  name: 'social',
  register(router, { accounts, store, hub }) {
    const data = store.section<SocialSection>('social', () => ({ nextId: 1, requests: [], friendships: [], messages: [] }));
    const files = new Map<string, ChatFile>();
    const next_id = () => data.nextId++;

    const me = (ctx: RequestContext) => accounts.authenticate(ctx.headers);
    const user_by_id = (id: number): UserRecord => {
      const user = accounts.find_by_id(id);
      if (user === undefined) throw new HttpError(404, SOCIAL_TEXTS.userNotFound);
      return user;
    };
    const online = (id: number) => hub.list().some((c) => c.user?.id === id);
    const friendship = (a: number, b: number) => data.friendships.find((f) => (f.a === a && f.b === b) || (f.a === b && f.b === a));
    const request_between = (from: number, to: number) => data.requests.find((r) => r.senderId === from && r.receiverId === to);
    const push = (userId: number, method: string, payload: unknown) => {
      const user = accounts.find_by_id(userId);
      if (user !== undefined) hub.push(user.username, method, [payload]);
    };

    const status_of = (me_id: number, other: number): { status: string; requestId: number | null } => {
      if (friendship(me_id, other)) return { status: 'friends', requestId: null };
      const sent = request_between(me_id, other);
      if (sent) return { status: 'pending_sent', requestId: sent.id };
      const received = request_between(other, me_id);
      if (received) return { status: 'pending_received', requestId: received.id };
      return { status: 'none', requestId: null };
    };

    const unread_from = (reader: number, from: number) =>
      data.messages.filter((m) => m.receiverId === reader && m.senderId === from && !m.isRead).length;

    const message_view = (m: Message, viewer: number) => ({
      id: m.id,
      senderId: m.senderId,
      receiverId: m.receiverId,
      senderUsername: accounts.find_by_id(m.senderId)?.username ?? '',
      isMine: m.senderId === viewer,
      isRead: m.isRead,
      messageType: m.messageType,
      content: m.content,
      fileId: m.fileId,
      fileName: m.fileName,
      fileSize: m.fileSize,
      createdAt: m.createdAt,
    });

    const friend_ids = (id: number) => data.friendships.filter((f) => f.a === id || f.b === id).map((f) => (f.a === id ? f.b : f.a));

    // Friends.
    router.get('/api/friends', (ctx) => {
      const user = me(ctx);
      const friends = data.friendships
        .filter((f) => f.a === user.id || f.b === user.id)
        .map((f) => {
          const friend = accounts.find_by_id(f.a === user.id ? f.b : f.a);
          if (friend === undefined) return null;
          return {
            id: f.id,
            friendId: friend.id,
            username: friend.username,
            avatarFileId: friend.avatarFileId,
            badge: friend.badge,
            isOnline: online(friend.id),
            unreadCount: unread_from(user.id, friend.id),
          };
        })
        .filter((f) => f !== null);
      return json(200, { friends });
    });

    router.get('/api/friends/count', (ctx) => {
      const user = me(ctx);
      return json(200, {
        friends: friend_ids(user.id).length,
        incoming: data.requests.filter((r) => r.receiverId === user.id).length,
        outgoing: data.requests.filter((r) => r.senderId === user.id).length,
      });
    });

    router.get('/api/friends/requests/incoming', (ctx) => {
      const user = me(ctx);
      const requests = data.requests
        .filter((r) => r.receiverId === user.id)
        .map((r) => {
          const sender = accounts.find_by_id(r.senderId);
          return {
            id: r.id,
            senderId: r.senderId,
            senderUsername: sender?.username ?? '',
            senderAvatarFileId: sender?.avatarFileId ?? null,
            senderBadge: sender?.badge ?? 'none',
            createdAt: r.createdAt,
          };
        })
        .reverse();
      return json(200, { requests });
    });

    router.get('/api/friends/requests/outgoing', (ctx) => {
      const user = me(ctx);
      const requests = data.requests
        .filter((r) => r.senderId === user.id)
        .map((r) => {
          const receiver = accounts.find_by_id(r.receiverId);
          return { id: r.id, receiverUsername: receiver?.username ?? '', receiverAvatarFileId: receiver?.avatarFileId ?? null };
        });
      return json(200, { requests });
    });

    router.get('/api/friends/search', (ctx) => {
      const user = me(ctx);
      const q = (ctx.query.get('q') ?? '').trim().toLowerCase();
      if (q.length < 2) return json(200, { users: [] });
      const users = accounts
        .users()
        .filter((u) => u.id !== user.id && u.username.toLowerCase().includes(q))
        .slice(0, 20)
        .map((u) => {
          const { status, requestId } = status_of(user.id, u.id);
          return { id: u.id, username: u.username, avatarFileId: u.avatarFileId, bio: u.bio ?? '', badge: u.badge, friendshipStatus: status, requestId };
        });
      return json(200, { users });
    });

    router.post('/api/friends/requests', (ctx) => {
      const user = me(ctx);
      const target = user_by_id(int_field(ctx.object(), 'userId') ?? 0);
      if (target.id === user.id) throw new HttpError(400, SOCIAL_TEXTS.self);
      if (friendship(user.id, target.id)) throw new HttpError(400, SOCIAL_TEXTS.already);
      if (request_between(user.id, target.id) || request_between(target.id, user.id)) throw new HttpError(400, SOCIAL_TEXTS.pending);
      const request: FriendRequest = { id: next_id(), senderId: user.id, receiverId: target.id, createdAt: new Date().toISOString() };
      data.requests.push(request);
      push(target.id, 'ReceiveFriendRequest', {
        requestId: request.id,
        senderId: user.id,
        senderUsername: user.username,
        senderAvatarFileId: user.avatarFileId,
        senderBadge: user.badge,
        timestamp: request.createdAt,
      });
      return json(200, { requestId: request.id });
    });

    const incoming_request = (ctx: RequestContext) => {
      const user = me(ctx);
      const id = id_param(ctx);
      const request = data.requests.find((r) => r.id === id && r.receiverId === user.id);
      if (request === undefined) throw new HttpError(404, SOCIAL_TEXTS.requestNotFound);
      return { user, request };
    };

    router.post('/api/friends/requests/:id/accept', (ctx) => {
      const { user, request } = incoming_request(ctx);
      data.requests = data.requests.filter((r) => r !== request);
      data.friendships.push({ id: next_id(), a: request.senderId, b: user.id, createdAt: new Date().toISOString() });
      push(request.senderId, 'FriendRequestAccepted', { friendUsername: user.username, timestamp: new Date().toISOString() });
      return json(200, { ok: true });
    });

    router.post('/api/friends/requests/:id/reject', (ctx) => {
      const { request } = incoming_request(ctx);
      data.requests = data.requests.filter((r) => r !== request);
      push(request.senderId, 'FriendRequestRejected', { requestId: request.id });
      return json(200, { ok: true });
    });

    router.delete('/api/friends/requests/:id', (ctx) => {
      const user = me(ctx);
      const id = id_param(ctx);
      const request = data.requests.find((r) => r.id === id && r.senderId === user.id);
      if (request === undefined) throw new HttpError(404, SOCIAL_TEXTS.requestNotFound);
      data.requests = data.requests.filter((r) => r !== request);
      return no_content();
    });

    router.get('/api/friends/status/:id', (ctx) => {
      const user = me(ctx);
      return json(200, status_of(user.id, id_param(ctx)));
    });

    router.delete('/api/friends/:id', (ctx) => {
      const user = me(ctx);
      const other = id_param(ctx);
      const found = friendship(user.id, other);
      if (found === undefined) throw new HttpError(404, SOCIAL_TEXTS.userNotFound);
      data.friendships = data.friendships.filter((f) => f !== found);
      push(other, 'FriendRemoved', { removedByUserId: user.id });
      return no_content();
    });

    // Chat.
    const friend_of = (user: UserRecord, id: number): UserRecord => {
      const friend = user_by_id(id);
      if (!friendship(user.id, friend.id)) throw new HttpError(403, SOCIAL_TEXTS.notFriends);
      return friend;
    };

    const deliver = (m: Message) => {
      data.messages.push(m);
      push(m.receiverId, 'ReceiveChatMessage', message_view(m, m.receiverId));
    };

    router.get('/api/chat/conversations', (ctx) => {
      const user = me(ctx);
      const conversations = friend_ids(user.id)
        .map((id) => {
          const friend = accounts.find_by_id(id);
          const between = data.messages.filter((m) => (m.senderId === user.id && m.receiverId === id) || (m.senderId === id && m.receiverId === user.id));
          const last = between.at(-1);
          if (friend === undefined || last === undefined) return null;
          return {
            friendId: id,
            friendUsername: friend.username,
            friendAvatarFileId: friend.avatarFileId,
            friendBadge: friend.badge,
            isOnline: online(id),
            unreadCount: unread_from(user.id, id),
            lastMessage: message_view(last, user.id),
          };
        })
        .filter((c) => c !== null)
        .sort((a, b) => b.lastMessage.id - a.lastMessage.id);
      return json(200, { conversations });
    });

    router.get('/api/chat/messages/:id', (ctx) => {
      const user = me(ctx);
      const other = id_param(ctx);
      const limit = Math.min(MAX_PAGE, Math.max(1, Number(ctx.query.get('limit') ?? 50) || 50));
      const before = ctx.query.get('beforeId') === null ? Infinity : Number(ctx.query.get('beforeId'));
      const between = data.messages.filter(
        (m) => m.id < before && ((m.senderId === user.id && m.receiverId === other) || (m.senderId === other && m.receiverId === user.id)),
      );
      // The newest page first, as the service answers; the client sorts.
      return json(200, { messages: between.slice(-limit).reverse().map((m) => message_view(m, user.id)) });
    });

    router.post('/api/chat/messages', (ctx) => {
      const user = me(ctx);
      const body = ctx.object();
      const friend = friend_of(user, int_field(body, 'receiverId') ?? 0);
      const content = (text_field(body, 'content') ?? '').trim();
      if (content === '') throw new HttpError(400, SOCIAL_TEXTS.emptyMessage);
      if (content.length > MAX_TEXT) throw new HttpError(400, SOCIAL_TEXTS.tooLong);
      const m: Message = {
        id: next_id(),
        senderId: user.id,
        receiverId: friend.id,
        messageType: 'text',
        content,
        fileId: null,
        fileName: null,
        fileSize: null,
        isRead: false,
        createdAt: new Date().toISOString(),
      };
      deliver(m);
      return json(200, { message: message_view(m, user.id) });
    });

    router.post('/api/chat/messages/file', (ctx) => {
      const user = me(ctx);
      const parts = parse_multipart(ctx.bodyBytes, ctx.headers['content-type']);
      const receiverId = Number(parts.find((p) => p.name === 'receiverId' && p.fileName === null)?.data.toString('utf8'));
      const friend = friend_of(user, Number.isSafeInteger(receiverId) ? receiverId : 0);
      const file = parts.find((p) => p.name === 'file' && p.fileName !== null);
      if (!file) throw new HttpError(400, SOCIAL_TEXTS.fileRequired);
      if (file.data.length > MAX_FILE_BYTES) throw new HttpError(413, SOCIAL_TEXTS.fileTooLarge);
      const fileId = `cf${next_id()}`;
      files.set(fileId, { contentType: file.contentType, bytes: Buffer.from(file.data), between: [user.id, friend.id] });
      const m: Message = {
        id: next_id(),
        senderId: user.id,
        receiverId: friend.id,
        messageType: file.contentType.startsWith('image/') ? 'image' : 'file',
        content: '',
        fileId,
        // The sender's name as given; the client makes it a plain base name before it saves anything.
        fileName: file.fileName,
        fileSize: file.data.length,
        isRead: false,
        createdAt: new Date().toISOString(),
      };
      deliver(m);
      return json(200, { message: message_view(m, user.id) });
    });

    router.get('/api/chat/file/:id', (ctx) => {
      const user = me(ctx);
      const file = files.get(ctx.params.id!);
      if (file === undefined || !file.between.includes(user.id)) throw new HttpError(404, SOCIAL_TEXTS.fileNotFound);
      return { status: 200, headers: { 'Content-Type': file.contentType, 'Content-Length': String(file.bytes.length) }, body: file.bytes };
    });

    router.post('/api/chat/read/:id', (ctx) => {
      const user = me(ctx);
      const other = id_param(ctx);
      let changed = 0;
      for (const m of data.messages) {
        if (m.senderId === other && m.receiverId === user.id && !m.isRead) {
          m.isRead = true;
          changed++;
        }
      }
      if (changed > 0) push(other, 'MessagesRead', { readByUserId: user.id });
      return json(200, { marked: changed });
    });

    router.get('/api/chat/unread', (ctx) => {
      const user = me(ctx);
      return json(200, { count: data.messages.filter((m) => m.receiverId === user.id && !m.isRead).length });
    });

    router.delete('/api/chat/messages/:id', (ctx) => {
      const user = me(ctx);
      const id = id_param(ctx);
      const m = data.messages.find((entry) => entry.id === id && entry.senderId === user.id);
      if (m === undefined) throw new HttpError(404, SOCIAL_TEXTS.messageNotFound);
      data.messages = data.messages.filter((entry) => entry !== m);
      if (m.fileId !== null) files.delete(m.fileId);
      return no_content();
    });

    router.post('/api/chat/typing/:id', (ctx) => {
      const user = me(ctx);
      const friend = friend_of(user, id_param(ctx));
      push(friend.id, 'UserTyping', { userId: user.id });
      return json(200, { ok: true });
    });
  },
};
