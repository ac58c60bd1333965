// Notes: notes with pin and archive flags, folders, images, reminders, the Telegram link of the
// reminders (the bot's code comes from the control endpoint) and the presence signals. Each user sees
// only their own records; bodies are stored as sent, so an enciphered body is kept verbatim.

import { HttpError, int_field, json, no_content, text_field, type RequestContext } from '../http.ts';
import type { RouteFamily } from '../service.ts';

interface NoteRecord {
  id: number;
  userId: number;
  title: string;
  content: string;
  color: string;
  isPinned: boolean;
  isArchived: boolean;
  folderId: number | null;
  createdAt: string;
  updatedAt: string;
}

interface FolderRecord {
  id: number;
  userId: number;
  name: string;
  color: string;
}

interface ImageRecord {
  id: number;
  userId: number;
  noteId: number;
  fileName: string;
  contentType: string;
  dataBase64: string;
}

interface ReminderRecord {
  id: number;
  userId: number;
  noteId: number;
  reminderType: string;
  channel: string;
  reminderMessage: string;
  remindAt: string | null;
  intervalMinutes: number | null;
  maxReminders: number | null;
}

interface TelegramRecord {
  isLinked: boolean;
  username: string | null;
  pendingCode: string | null;
  pendingUsername: string | null;
  testsSent: number;
}

interface NotesSection {
  nextId: number;
  notes: NoteRecord[];
  folders: FolderRecord[];
  images: ImageRecord[];
  reminders: ReminderRecord[];
  telegram: Record<string, TelegramRecord>;
  presence: Record<string, { visits: number; leaves: number }>;
}

export const BOT_URL = 'https://t.me/ZemlorNotBot';
const COLOR = /^#[0-9a-fA-F]{6}$/;
const REMINDER_TYPES = ['once', 'recurring', 'hourly', 'until_ack', 'continuous', 'on_visit', 'on_leave'];
const TIMED_TYPES = ['once', 'recurring', 'hourly', 'until_ack'];
const INTERVAL_TYPES = ['recurring', 'until_ack', 'continuous'];
const MAX_IMAGE_BYTES = 10 * 1024 * 1024;

// One part of a multipart/form-data body.
interface FormPart {
  name: string;
  fileName: string | null;
  contentType: string;
  data: Buffer;
}

function boundary_of(contentType: string | undefined): string {
  const match = /boundary=(?:"([^"]+)"|([^;]+))/i.exec(contentType ?? '');
  const value = match?.[1] ?? match?.[2];
  if (!value || !/^multipart\/form-data/i.test(contentType ?? '')) throw new HttpError(400, 'multipart/form-data bekleniyor');
  return value.trim();
}

export function parse_multipart(body: Buffer, contentType: string | undefined): FormPart[] {
  const delimiter = Buffer.from(`--${boundary_of(contentType)}`);
  const parts: FormPart[] = [];
  let at = body.indexOf(delimiter);
  if (at < 0) throw new HttpError(400, 'Bozuk form gövdesi');
  for (;;) {
    at += delimiter.length;
    if (body.subarray(at, at + 2).toString() === '--') return parts;
    if (body.subarray(at, at + 2).toString() !== '\r\n') throw new HttpError(400, 'Bozuk form gövdesi');
    const headEnd = body.indexOf('\r\n\r\n', at);
    const next = body.indexOf(delimiter, at);
    if (headEnd < 0 || next < 0 || headEnd > next) throw new HttpError(400, 'Bozuk form gövdesi');
    const head = body.subarray(at + 2, headEnd).toString('utf8');
    const disposition = /content-disposition:[^\r\n]*/i.exec(head)?.[0] ?? '';
    const name = /\bname="([^"]*)"/i.exec(disposition)?.[1];
    if (name === undefined) throw new HttpError(400, 'Bozuk form gövdesi');
    const fileName = /\bfilename="([^"]*)"/i.exec(disposition)?.[1] ?? null;
    const contentTypeLine = /content-type:\s*([^\r\n]+)/i.exec(head)?.[1]?.trim() ?? 'application/octet-stream';
    // The part's data ends before the CRLF that precedes the next delimiter.
    parts.push({ name, fileName, contentType: contentTypeLine, data: body.subarray(headEnd + 4, next - 2) });
    at = next;
  }
}

function id_param(ctx: RequestContext, key = 'id'): number {
  const value = Number(ctx.params[key]);
  if (!Number.isSafeInteger(value) || value <= 0) throw new HttpError(404, 'Bulunamadı');
  return value;
}

function note_fields(body: Record<string, unknown>): { title: string; content: string; color: string } {
  const title = text_field(body, 'title') ?? '';
  const content = text_field(body, 'content') ?? '';
  const color = text_field(body, 'color') ?? '#1a1a2e';
  if (!COLOR.test(color)) throw new HttpError(400, 'Geçersiz renk');
  if (title.trim() === '' && content.trim() === '') throw new HttpError(400, 'Başlık veya içerik gerekli');
  return { title, content, color };
}

export const notes: RouteFamily = {
  name: 'notes',
  register(router, { accounts, store }) {
    const data = store.section<NotesSection>('notes', () => ({
      nextId: 1,
      notes: [],
      folders: [],
      images: [],
      reminders: [],
      telegram: {},
      presence: {},
    }));
    const next_id = () => data.nextId++;
    const now = () => new Date().toISOString();

    const note_view = (note: NoteRecord) => ({
      id: note.id,
      title: note.title,
      content: note.content,
      color: note.color,
      isPinned: note.isPinned,
      isArchived: note.isArchived,
      folderId: note.folderId,
      reminderCount: data.reminders.filter((r) => r.noteId === note.id).length,
      createdAt: note.createdAt,
      updatedAt: note.updatedAt,
    });
    const reminder_view = (r: ReminderRecord) => ({
      id: r.id,
      reminderType: r.reminderType,
      channel: r.channel,
      reminderMessage: r.reminderMessage,
      remindAt: r.remindAt,
      intervalMinutes: r.intervalMinutes,
      maxReminders: r.maxReminders,
    });
    const folder_view = (f: FolderRecord) => ({
      id: f.id,
      name: f.name,
      color: f.color,
      noteCount: data.notes.filter((n) => n.folderId === f.id && !n.isArchived).length,
    });
    const telegram_of = (userId: number): TelegramRecord =>
      (data.telegram[String(userId)] ??= { isLinked: false, username: null, pendingCode: null, pendingUsername: null, testsSent: 0 });

    const own_note = (ctx: RequestContext, key = 'id') => {
      const user = accounts.authenticate(ctx.headers);
      const id = id_param(ctx, key);
      const note = data.notes.find((n) => n.id === id && n.userId === user.id);
      if (!note) throw new HttpError(404, 'Not bulunamadı');
      return { user, note };
    };
    const own_folder = (ctx: RequestContext) => {
      const user = accounts.authenticate(ctx.headers);
      const id = id_param(ctx);
      const folder = data.folders.find((f) => f.id === id && f.userId === user.id);
      if (!folder) throw new HttpError(404, 'Klasör bulunamadı');
      return { user, folder };
    };
    const list = (ctx: RequestContext, keep: (n: NoteRecord) => boolean) => {
      const user = accounts.authenticate(ctx.headers);
      return json(200, data.notes.filter((n) => n.userId === user.id && keep(n)).map(note_view));
    };

    // Presence: the service fires the "on visit" and "on leave" reminders on these.
    for (const action of ['visit', 'leave'] as const) {
      router.post(`/api/notes/${action}`, (ctx) => {
        const user = accounts.authenticate(ctx.headers);
        const presence = (data.presence[String(user.id)] ??= { visits: 0, leaves: 0 });
        if (action === 'visit') presence.visits++;
        else presence.leaves++;
        return no_content();
      });
    }

    router.get('/api/notes', (ctx) => list(ctx, (n) => !n.isArchived));
    router.get('/api/notes/archived', (ctx) => list(ctx, (n) => n.isArchived));

    // Folders.
    router.get('/api/notes/folders', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      return json(200, data.folders.filter((f) => f.userId === user.id).map(folder_view));
    });
    router.get('/api/notes/folders/:id/notes', (ctx) => {
      const { folder } = own_folder(ctx);
      return list(ctx, (n) => n.folderId === folder.id && !n.isArchived);
    });
    const folder_fields = (ctx: RequestContext) => {
      const body = ctx.object();
      const name = text_field(body, 'name') ?? '';
      const color = text_field(body, 'color') ?? '#6c5ce7';
      if (name.trim() === '') throw new HttpError(400, 'Klasör adı gerekli');
      if (!COLOR.test(color)) throw new HttpError(400, 'Geçersiz renk');
      return { name, color };
    };
    router.post('/api/notes/folders', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      const folder: FolderRecord = { id: next_id(), userId: user.id, ...folder_fields(ctx) };
      data.folders.push(folder);
      return json(201, folder_view(folder));
    });
    router.put('/api/notes/folders/:id', (ctx) => {
      const { folder } = own_folder(ctx);
      Object.assign(folder, folder_fields(ctx));
      return json(200, folder_view(folder));
    });
    router.delete('/api/notes/folders/:id', (ctx) => {
      const { folder } = own_folder(ctx);
      data.folders = data.folders.filter((f) => f !== folder);
      // The notes stay, out of every folder.
      for (const note of data.notes) if (note.folderId === folder.id) note.folderId = null;
      return no_content();
    });

    // Telegram link.
    router.get('/api/notes/telegram/status', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      const t = telegram_of(user.id);
      return json(200, { isLinked: t.isLinked, username: t.username, botUrl: BOT_URL });
    });
    router.post('/api/notes/telegram/verify-code', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      const code = text_field(ctx.object(), 'code') ?? '';
      const t = telegram_of(user.id);
      if (t.pendingCode === null || code !== t.pendingCode) throw new HttpError(400, 'Kod geçersiz veya süresi dolmuş');
      Object.assign(t, { isLinked: true, username: t.pendingUsername, pendingCode: null, pendingUsername: null });
      return json(200, { isLinked: true, username: t.username });
    });
    router.post('/api/notes/telegram/unlink', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      Object.assign(telegram_of(user.id), { isLinked: false, username: null });
      return no_content();
    });
    router.post('/api/notes/telegram/test', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      const t = telegram_of(user.id);
      if (!t.isLinked) throw new HttpError(400, 'Telegram bağlı değil');
      t.testsSent++;
      return no_content();
    });

    // Images and reminders by their own id.
    router.get('/api/notes/images/:id/view', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      const id = id_param(ctx);
      const image = data.images.find((i) => i.id === id && i.userId === user.id);
      if (!image) throw new HttpError(404, 'Resim bulunamadı');
      return { status: 200, headers: { 'Content-Type': image.contentType }, body: Buffer.from(image.dataBase64, 'base64') };
    });
    router.delete('/api/notes/reminders/:id', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      const id = id_param(ctx);
      const reminder = data.reminders.find((r) => r.id === id && r.userId === user.id);
      if (!reminder) throw new HttpError(404, 'Hatırlatıcı bulunamadı');
      data.reminders = data.reminders.filter((r) => r !== reminder);
      return no_content();
    });

    // One note.
    router.post('/api/notes', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      const at = now();
      const note: NoteRecord = { id: next_id(), userId: user.id, ...note_fields(ctx.object()), isPinned: false, isArchived: false, folderId: null, createdAt: at, updatedAt: at };
      data.notes.push(note);
      return json(201, note_view(note));
    });
    router.get('/api/notes/:id', (ctx) => {
      const { note } = own_note(ctx);
      return json(200, {
        note: note_view(note),
        images: data.images.filter((i) => i.noteId === note.id).map((i) => ({ id: i.id, fileName: i.fileName })),
        reminders: data.reminders.filter((r) => r.noteId === note.id).map(reminder_view),
      });
    });
    router.put('/api/notes/:id', (ctx) => {
      const { note } = own_note(ctx);
      Object.assign(note, note_fields(ctx.object()), { updatedAt: now() });
      return json(200, note_view(note));
    });
    router.delete('/api/notes/:id', (ctx) => {
      const { note } = own_note(ctx);
      data.notes = data.notes.filter((n) => n !== note);
      data.images = data.images.filter((i) => i.noteId !== note.id);
      data.reminders = data.reminders.filter((r) => r.noteId !== note.id);
      return no_content();
    });
    for (const [action, flag] of [['pin', 'isPinned'], ['archive', 'isArchived']] as const) {
      router.post(`/api/notes/:id/${action}`, (ctx) => {
        const { note } = own_note(ctx);
        note[flag] = !note[flag];
        return json(200, note_view(note));
      });
    }
    router.post('/api/notes/:id/move', (ctx) => {
      const { user, note } = own_note(ctx);
      const folderId = int_field(ctx.object(), 'folderId') ?? null;
      if (folderId !== null && !data.folders.some((f) => f.id === folderId && f.userId === user.id)) {
        throw new HttpError(404, 'Klasör bulunamadı');
      }
      note.folderId = folderId;
      return json(200, note_view(note));
    });
    router.post('/api/notes/:id/images', (ctx) => {
      const { user, note } = own_note(ctx);
      const file = parse_multipart(ctx.bodyBytes, ctx.headers['content-type']).find((p) => p.name === 'file' && p.fileName !== null);
      if (!file) throw new HttpError(400, 'Dosya gerekli');
      if (!file.contentType.startsWith('image/')) throw new HttpError(400, 'Yalnızca resim yüklenebilir');
      if (file.data.length > MAX_IMAGE_BYTES) throw new HttpError(413, 'Resim çok büyük');
      const image: ImageRecord = { id: next_id(), userId: user.id, noteId: note.id, fileName: file.fileName!, contentType: file.contentType, dataBase64: file.data.toString('base64') };
      data.images.push(image);
      return json(201, { id: image.id, fileName: image.fileName });
    });
    router.delete('/api/notes/:noteId/images/:imageId', (ctx) => {
      const { note } = own_note(ctx, 'noteId');
      const imageId = id_param(ctx, 'imageId');
      const image = data.images.find((i) => i.id === imageId && i.noteId === note.id);
      if (!image) throw new HttpError(404, 'Resim bulunamadı');
      data.images = data.images.filter((i) => i !== image);
      return no_content();
    });
    router.post('/api/notes/:id/reminders', (ctx) => {
      const { user, note } = own_note(ctx);
      const body = ctx.object();
      const reminderType = text_field(body, 'reminderType') ?? '';
      const channel = text_field(body, 'channel') ?? '';
      if (!REMINDER_TYPES.includes(reminderType)) throw new HttpError(400, 'Geçersiz hatırlatıcı türü');
      if (channel !== 'telegram' && channel !== 'email') throw new HttpError(400, 'Geçersiz kanal');
      if (channel === 'telegram' && !telegram_of(user.id).isLinked) throw new HttpError(400, 'Telegram bağlı değil');
      const remindAt = text_field(body, 'remindAt') ?? null;
      if (remindAt !== null && Number.isNaN(Date.parse(remindAt))) throw new HttpError(400, 'Geçersiz zaman');
      if (TIMED_TYPES.includes(reminderType) && remindAt === null) throw new HttpError(400, 'Zaman gerekli');
      const intervalMinutes = int_field(body, 'intervalMinutes') ?? null;
      if (INTERVAL_TYPES.includes(reminderType) && (intervalMinutes === null || intervalMinutes < 1)) throw new HttpError(400, 'Aralık gerekli');
      const maxReminders = int_field(body, 'maxReminders') ?? null;
      if (reminderType === 'until_ack' && (maxReminders === null || maxReminders < 1 || maxReminders > 100)) throw new HttpError(400, 'Tekrar sayısı 1 ile 100 arasında olmalı');
      const reminder: ReminderRecord = {
        id: next_id(),
        userId: user.id,
        noteId: note.id,
        reminderType,
        channel,
        reminderMessage: text_field(body, 'message') || note.title || 'Hatırlatıcı',
        remindAt,
        intervalMinutes,
        maxReminders,
      };
      data.reminders.push(reminder);
      return json(201, reminder_view(reminder));
    });

    // Control: the code the bot would give a user, and a look at what a user has stored.
    router.post('/__control/notes/telegram-code', (ctx) => {
      const body = ctx.object();
      const user = accounts.find_by_name(text_field(body, 'username') ?? '');
      if (!user) throw new HttpError(404, 'Kullanıcı yok');
      const code = text_field(body, 'code') ?? String(Math.floor(10000 + Math.random() * 90000));
      Object.assign(telegram_of(user.id), { pendingCode: code, pendingUsername: text_field(body, 'telegramUsername') ?? user.username });
      return json(200, { code });
    });
    router.get('/__control/notes/:username', (ctx) => {
      const user = accounts.find_by_name(ctx.params.username ?? '');
      if (!user) throw new HttpError(404, 'Kullanıcı yok');
      const mine = <T extends { userId: number }>(records: T[]) => records.filter((r) => r.userId === user.id);
      return json(200, {
        notes: mine(data.notes).map(note_view),
        folders: mine(data.folders).map(folder_view),
        images: mine(data.images).map((i) => ({ id: i.id, noteId: i.noteId, fileName: i.fileName, contentType: i.contentType, size: Buffer.from(i.dataBase64, 'base64').length })),
        reminders: mine(data.reminders).map((r) => ({ ...reminder_view(r), noteId: r.noteId })),
        telegram: telegram_of(user.id),
        presence: data.presence[String(user.id)] ?? { visits: 0, leaves: 0 },
      });
    });
  },
};
