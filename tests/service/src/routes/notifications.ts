// Stored server notifications of each user: paged newest first, marked read, deleted. Tests add them
// through the control endpoint. The paging cursor is the id of the last item of a page, as a text.

import { HttpError, json, no_content, text_field } from '../http.ts';
import type { RouteFamily } from '../service.ts';
import type { Store } from '../store.ts';

export interface NotificationRecord {
  id: number;
  userId: number;
  type: string;
  title: string;
  message: string;
  createdAt: string;
  readAt: string | null;
}

interface NotificationsSection {
  nextId: number;
  items: NotificationRecord[];
}

const DEFAULT_LIMIT = 50;
const MAX_LIMIT = 100;

function view(record: NotificationRecord): Record<string, unknown> {
  const { id, type, title, message, createdAt, readAt } = record;
  return { id, type, title, message, createdAt, readAt };
}

function page_limit(text: string | null): number {
  const limit = text === null ? NaN : Number(text);
  if (!Number.isInteger(limit) || limit < 1) return DEFAULT_LIMIT;
  return Math.min(limit, MAX_LIMIT);
}

function iso_field(body: Record<string, unknown>, key: string): string | undefined {
  const value = text_field(body, key);
  if (value !== undefined && Number.isNaN(Date.parse(value))) throw new HttpError(400, `${key} must be an ISO time`);
  return value;
}

const section = (store: Store) => store.section<NotificationsSection>('notifications', () => ({ nextId: 1, items: [] }));

// Stores a server notification for a user (as the service does when something happens for them) and
// gives the record as the hub's "ReceiveNotification" carries it.
export function addNotification(store: Store, userId: number, type: string, title: string, message: string): Record<string, unknown> {
  const data = section(store);
  const record: NotificationRecord = { id: data.nextId++, userId, type, title, message, createdAt: new Date().toISOString(), readAt: null };
  data.items.push(record);
  return { ...view(record), timestamp: record.createdAt };
}

export const notifications: RouteFamily = {
  name: 'notifications',
  register(router, { store, accounts }) {
    const data = section(store);
    const of_user = (userId: number) => data.items.filter((item) => item.userId === userId);
    const unread_count = (userId: number) => of_user(userId).filter((item) => item.readAt === null).length;
    const find_own = (userId: number, idText: string): NotificationRecord => {
      const id = Number(idText);
      const item = data.items.find((entry) => entry.id === id && entry.userId === userId);
      if (item === undefined) throw new HttpError(404, 'Bildirim bulunamadı');
      return item;
    };

    router.get('/api/notifications', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      const limit = page_limit(ctx.query.get('limit'));
      const beforeText = ctx.query.get('before');
      const before = beforeText === null || beforeText === '' ? Infinity : Number(beforeText);
      if (Number.isNaN(before)) throw new HttpError(400, 'Geçersiz sayfa imleci');
      const older = of_user(user.id)
        .filter((item) => item.id < before)
        .sort((a, b) => b.id - a.id);
      const page = older.slice(0, limit);
      const nextBefore = older.length > limit ? String(page[page.length - 1]!.id) : null;
      return json(200, { items: page.map(view), unreadCount: unread_count(user.id), nextBefore });
    });

    router.get('/api/notifications/unread-count', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      return json(200, { unreadCount: unread_count(user.id) });
    });

    router.post('/api/notifications/read-all', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      const now = new Date().toISOString();
      for (const item of of_user(user.id)) item.readAt ??= now;
      return no_content();
    });

    router.post('/api/notifications/:id/read', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      const item = find_own(user.id, ctx.params.id!);
      item.readAt ??= new Date().toISOString();
      return no_content();
    });

    router.delete('/api/notifications/:id', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      const item = find_own(user.id, ctx.params.id!);
      data.items = data.items.filter((entry) => entry !== item);
      return no_content();
    });

    router.delete('/api/notifications', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      data.items = data.items.filter((entry) => entry.userId !== user.id);
      return no_content();
    });

    router.post('/__control/notifications', (ctx) => {
      const body = ctx.object();
      const username = text_field(body, 'username');
      const user = username === undefined ? undefined : accounts.find_by_name(username);
      if (user === undefined) throw new HttpError(404, `no user ${username ?? '(none given)'}`);
      const record: NotificationRecord = {
        id: data.nextId++,
        userId: user.id,
        type: text_field(body, 'type') ?? 'system',
        title: text_field(body, 'title') ?? '',
        message: text_field(body, 'message') ?? '',
        createdAt: iso_field(body, 'createdAt') ?? new Date().toISOString(),
        readAt: iso_field(body, 'readAt') ?? null,
      };
      data.items.push(record);
      return json(201, view(record));
    });
  },
};
