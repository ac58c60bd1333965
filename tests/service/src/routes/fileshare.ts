// Public file sharing: one-off public uploads (anyone may upload; a signed-in uploader sees them again
// under "/files/mine") with a download page "/d/<id>" and a secret delete link, the upload's progress as
// the service counts the received bytes, and upload boxes: public pages where guests drop files into a
// folder of the owner's storage. Each drop stores a server notification of type "dropbox_received" and
// pushes it through the notifications hub. Bodies live in the storage model's scratch folder.

import { randomBytes } from 'node:crypto';
import { rmSync } from 'node:fs';
import type { IncomingHttpHeaders } from 'node:http';
import { hash_password, hash_token, password_matches, type UserRecord } from '../accounts.ts';
import { HttpError, json } from '../http.ts';
import type { Router, StreamContext } from '../router.ts';
import type { RouteFamily } from '../service.ts';
import { storageModel, type StoredFile } from '../storage_model.ts';
import { addNotification } from './notifications.ts';
import { receivePart, receiveUpload, sendJson, serveFile } from './storage.ts';

const DEFAULT_PAGE = 50;
const MAX_PAGE = 100;
const MAX_BOX_MB = 2048;
const BOX_FOLDER = 'Yükleme Kutuları';

interface PendingUpload {
  fileName: string;
  fileSize: number;
  received: number;
}

interface PublicFile {
  id: string;
  seq: number;
  ownerId: number | null;
  file: StoredFile;
  deleteTokenHash: string;
  downloads: number;
}

interface Received {
  id: number;
  fileName: string;
  fileSize: number;
  senderName: string | null;
  senderMessage: string | null;
  createdAt: string;
}

interface UploadBox {
  id: number;
  token: string;
  ownerId: number;
  name: string;
  message: string | null;
  maxFiles: number | null;
  maxSizeMb: number;
  expiresAt: string | null;
  passwordHash: string | null;
  isActive: boolean;
  folderId: number;
  received: Received[];
}

const origin = (headers: IncomingHttpHeaders): string => `http://${headers.host ?? '127.0.0.1'}`;
const code = (): string => randomBytes(9).toString('base64url');

const escapeHtml = (text: string): string =>
  text.replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]!);

function optionalNumber(body: Record<string, unknown>, key: string, min: number, max: number): number | null {
  const value = body[key];
  if (value === undefined || value === null) return null;
  const n = Number(value);
  if (!Number.isInteger(n) || n < min || n > max) throw new HttpError(400, `Geçersiz ${key}`);
  return n;
}

function optionalText(body: Record<string, unknown>, key: string, max: number): string | null {
  const value = body[key];
  if (value === undefined || value === null) return null;
  if (typeof value !== 'string' || value.length > max) throw new HttpError(400, `Geçersiz ${key}`);
  return value.trim() === '' ? null : value.trim();
}

export const fileshare: RouteFamily = {
  name: 'fileshare',
  register(router: Router, service) {
    const { accounts } = service;
    const model = storageModel(service);
    const pending = new Map<string, PendingUpload>();
    const files = new Map<string, PublicFile>();
    const boxes = new Map<number, UploadBox>();
    let nextSeq = 1;
    let nextBox = 1;
    let nextReceived = 1;

    // Public uploads work signed out too; a token that does not sign in is still refused.
    const optionalUser = (headers: IncomingHttpHeaders): UserRecord | null =>
      headers.authorization === undefined ? null : accounts.authenticate(headers);

    const liveFile = (id: string): PublicFile => {
      const entry = files.get(id);
      if (entry === undefined) throw new HttpError(404, 'Dosya bulunamadı');
      return entry;
    };

    const removeFile = (entry: PublicFile): void => {
      rmSync(entry.file.disk, { force: true });
      files.delete(entry.id);
    };

    const mineView = (entry: PublicFile, headers: IncomingHttpHeaders) => ({
      id: entry.id,
      fileId: entry.file.fileId,
      fileName: entry.file.name,
      fileSize: entry.file.size,
      uploadedAt: entry.file.createdAt,
      downloadCount: entry.downloads,
      downloadUrl: `${origin(headers)}/d/${entry.id}`,
    });

    // ---- public uploads ------------------------------------------------------------------------------

    router.post('/api/files/upload/start', (ctx) => {
      optionalUser(ctx.headers);
      const body = ctx.object();
      if (typeof body.fileName !== 'string' || body.fileName === '') throw new HttpError(400, 'Dosya adı gerekli');
      const fileSize = Number(body.fileSize);
      if (!Number.isInteger(fileSize) || fileSize < 0) throw new HttpError(400, 'Geçersiz boyut');
      const uploadId = code();
      pending.set(uploadId, { fileName: body.fileName, fileSize, received: 0 });
      return json(200, { uploadId });
    });

    router.get('/api/files/upload/progress/:uploadId', (ctx) => {
      const upload = pending.get(ctx.params.uploadId!);
      if (upload === undefined) throw new HttpError(404, 'Yükleme bulunamadı');
      const percent = upload.fileSize === 0 ? 0 : Math.min(100, (upload.received / upload.fileSize) * 100);
      return json(200, { percent });
    });

    router.stream('POST', '/api/files/upload', async ({ req, res, url, headers }: StreamContext) => {
      const user = optionalUser(req.headers);
      const uploadId = url.searchParams.get('uploadId');
      const progress = uploadId === null ? undefined : pending.get(uploadId);
      if (uploadId !== null && progress === undefined) throw new HttpError(404, 'Yükleme bulunamadı');
      const { fileId, disk, part, sha256 } = await receivePart(model, req, (count) => {
        if (progress !== undefined) progress.received += count;
      });
      const file = model.finish({
        id: model.newId(),
        fileId,
        userId: user?.id ?? -1,
        folderId: null,
        name: part.fileName,
        contentType: part.contentType || 'application/octet-stream',
        size: 0,
        sha256,
        etag: '',
        disk,
        createdAt: new Date().toISOString(),
        deletedAt: null,
      });
      const id = code();
      const deleteToken = randomBytes(16).toString('base64url');
      files.set(id, { id, seq: nextSeq++, ownerId: user?.id ?? null, file, deleteTokenHash: hash_token(deleteToken), downloads: 0 });
      const base = origin(req.headers);
      sendJson(res, headers, 200, {
        id,
        downloadUrl: `${base}/d/${id}`,
        deleteUrl: `${base}/api/files/delete/${id}?token=${deleteToken}`,
        deleteToken,
      });
    });

    router.get('/api/files/mine', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      const limitText = Number(ctx.query.get('limit'));
      const limit = Number.isInteger(limitText) && limitText > 0 ? Math.min(limitText, MAX_PAGE) : DEFAULT_PAGE;
      const beforeText = ctx.query.get('before');
      const before = beforeText === null || beforeText === '' ? Infinity : Number(beforeText);
      if (Number.isNaN(before)) throw new HttpError(400, 'Geçersiz sayfa imleci');
      const older = [...files.values()].filter((f) => f.ownerId === user.id && f.seq < before).sort((a, b) => b.seq - a.seq);
      const page = older.slice(0, limit);
      const nextBefore = older.length > limit ? String(page[page.length - 1]!.seq) : null;
      return json(200, { items: page.map((f) => mineView(f, ctx.headers)), nextBefore });
    });

    router.delete('/api/files/mine/:fileId', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      const entry = [...files.values()].find((f) => f.file.fileId === ctx.params.fileId);
      if (entry === undefined || entry.ownerId !== user.id) throw new HttpError(404, 'Dosya bulunamadı');
      removeFile(entry);
      return json(200, { success: true });
    });

    // The secret delete link works for anyone who holds it, signed in or not.
    router.get('/api/files/delete/:id', (ctx) => {
      const entry = liveFile(ctx.params.id!);
      const token = ctx.query.get('token') ?? '';
      if (hash_token(token) !== entry.deleteTokenHash) throw new HttpError(403, 'Silme anahtarı geçersiz');
      removeFile(entry);
      return json(200, { success: true });
    });

    router.stream('GET', '/api/files/download/:id', async (ctx: StreamContext) => {
      const entry = liveFile(ctx.params.id!);
      entry.downloads += 1;
      await serveFile(model, ctx, entry.file, { 'Content-Disposition': 'attachment' });
    });

    router.get('/api/files/:id/info', (ctx) => {
      const entry = liveFile(ctx.params.id!);
      return json(200, { fileName: entry.file.name, fileSize: entry.file.size, contentType: entry.file.contentType, downloadCount: entry.downloads });
    });

    // ---- upload boxes --------------------------------------------------------------------------------

    const boxUrl = (box: UploadBox, headers: IncomingHttpHeaders) => `${origin(headers)}/drop/${box.token}`;
    const boxView = (box: UploadBox, headers: IncomingHttpHeaders) => ({
      id: box.id,
      name: box.name,
      url: boxUrl(box, headers),
      message: box.message,
      isActive: box.isActive,
      hasPassword: box.passwordHash !== null,
      receivedCount: box.received.length,
      receivedBytes: box.received.reduce((sum, r) => sum + r.fileSize, 0),
      folderName: model.folders.get(box.folderId)?.name ?? null,
      maxFiles: box.maxFiles,
      maxSizeMb: box.maxSizeMb,
      expiresAt: box.expiresAt,
    });
    const ownBox = (user: UserRecord, id: string): UploadBox => {
      const box = boxes.get(Number(id));
      if (box === undefined || box.ownerId !== user.id) throw new HttpError(404, 'Kutu bulunamadı');
      return box;
    };
    const boxByToken = (token: string): UploadBox => {
      const box = [...boxes.values()].find((b) => b.token === token);
      if (box === undefined) throw new HttpError(404, 'Kutu bulunamadı');
      return box;
    };
    // Why a box takes no file now, or null when it does.
    const refusal = (box: UploadBox): HttpError | null => {
      if (!box.isActive) return new HttpError(403, 'Bu kutu kapalı');
      if (box.expiresAt !== null && Date.now() > Date.parse(box.expiresAt)) return new HttpError(410, 'Kutunun süresi dolmuş');
      if (box.maxFiles !== null && box.received.length >= box.maxFiles) return new HttpError(409, 'Kutu dolu');
      return null;
    };

    router.get('/api/dropbox', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      return json(200, [...boxes.values()].filter((b) => b.ownerId === user.id).map((b) => boxView(b, ctx.headers)));
    });

    router.post('/api/dropbox', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      const body = ctx.object();
      const name = optionalText(body, 'name', 80);
      if (name === null) throw new HttpError(400, 'Kutuya bir ad ver');
      let expiresAt: string | null = null;
      if (body.expiresAt !== undefined && body.expiresAt !== null) {
        const at = Date.parse(String(body.expiresAt));
        if (!Number.isFinite(at)) throw new HttpError(400, 'Geçersiz son kullanma');
        expiresAt = new Date(at).toISOString();
      }
      const password = body.password === undefined || body.password === null ? '' : String(body.password);
      // The dropped files land in a folder of the owner's own, named after the box.
      const parent = model.folderPath(user.id, BOX_FOLDER);
      const folder = model.addFolder(user.id, name.replace(/[\\/]/g, '-'), parent);
      const box: UploadBox = {
        id: nextBox++,
        token: code(),
        ownerId: user.id,
        name,
        message: optionalText(body, 'message', 200),
        maxFiles: optionalNumber(body, 'maxFiles', 1, Number.MAX_SAFE_INTEGER),
        maxSizeMb: optionalNumber(body, 'maxSizeMb', 1, MAX_BOX_MB) ?? MAX_BOX_MB,
        expiresAt,
        passwordHash: password === '' ? null : hash_password(password),
        isActive: true,
        folderId: folder.id,
        received: [],
      };
      boxes.set(box.id, box);
      return json(200, boxView(box, ctx.headers));
    });

    router.post('/api/dropbox/:id/toggle', (ctx) => {
      const box = ownBox(accounts.authenticate(ctx.headers), ctx.params.id!);
      box.isActive = !box.isActive;
      return json(200, { success: true, isActive: box.isActive });
    });

    router.delete('/api/dropbox/:id', (ctx) => {
      const box = ownBox(accounts.authenticate(ctx.headers), ctx.params.id!);
      boxes.delete(box.id);
      return json(200, { success: true });
    });

    router.get('/api/dropbox/:id/uploads', (ctx) => {
      const box = ownBox(accounts.authenticate(ctx.headers), ctx.params.id!);
      return json(200, { items: [...box.received].reverse() });
    });

    // ---- the guest side of a box ---------------------------------------------------------------------

    router.get('/api/dropbox/public/:token', (ctx) => {
      const box = boxByToken(ctx.params.token!);
      const refused = refusal(box);
      if (refused !== null) throw refused;
      return json(200, { name: box.name, message: box.message, hasPassword: box.passwordHash !== null, maxSizeMb: box.maxSizeMb });
    });

    // A guest drops one file: multipart with "file" and the optional fields senderName, senderMessage
    // and password. The box is checked before the body is read and the password and size after it.
    router.stream('POST', '/api/dropbox/public/:token/upload', async ({ req, res, params, headers }: StreamContext) => {
      const box = boxByToken(params.token!);
      const refused = refusal(box);
      if (refused !== null) throw refused;
      const owner = accounts.find_by_id(box.ownerId);
      if (owner === undefined || model.folders.get(box.folderId)?.deletedAt !== null) throw new HttpError(410, 'Kutunun klasörü yok');
      const { file, fields } = await receiveUpload(model, req, box.ownerId, box.folderId);
      const field = (name: string): string | null => {
        const value = fields.find(([key]) => key === name)?.[1]?.trim() ?? '';
        return value === '' ? null : value;
      };
      const drop = (error: HttpError): never => {
        rmSync(file.disk, { force: true });
        model.files.delete(file.fileId);
        throw error;
      };
      if (box.passwordHash !== null && !password_matches(box.passwordHash, field('password') ?? '')) drop(new HttpError(401, 'Şifre yanlış'));
      if (file.size > box.maxSizeMb * 1024 * 1024) drop(new HttpError(413, `Dosya en çok ${box.maxSizeMb} MB olabilir`));
      const entry: Received = {
        id: nextReceived++,
        fileName: file.name,
        fileSize: file.size,
        senderName: field('senderName'),
        senderMessage: field('senderMessage'),
        createdAt: new Date().toISOString(),
      };
      box.received.push(entry);
      const notice = addNotification(
        service.store,
        owner.id,
        'dropbox_received',
        'Yükleme kutusuna dosya geldi',
        `${entry.senderName ?? 'Biri'} "${box.name}" kutusuna ${entry.fileName} bıraktı`,
      );
      service.hub.push(owner.username, 'ReceiveNotification', [notice]);
      sendJson(res, headers, 200, { success: true, id: entry.id });
    });

    // The box's public page: a plain form for a browser without the application.
    router.get('/drop/:token', (ctx) => {
      const box = boxByToken(ctx.params.token!);
      const refused = refusal(box);
      const action = `/api/dropbox/public/${encodeURIComponent(box.token)}/upload`;
      const body =
        refused !== null
          ? `<p>${escapeHtml(refused.message)}</p>`
          : `${box.message === null ? '' : `<p>${escapeHtml(box.message)}</p>`}
<form method="post" enctype="multipart/form-data" action="${action}">
<input type="file" name="file" required>
<input name="senderName" placeholder="Adın">
<input name="senderMessage" placeholder="Mesajın">
${box.passwordHash === null ? '' : '<input type="password" name="password" placeholder="Şifre" required>'}
<button>Gönder</button>
</form>`;
      return {
        status: 200,
        headers: { 'Content-Type': 'text/html; charset=utf-8', 'Content-Security-Policy': "default-src 'none'; form-action 'self'" },
        body: `<!doctype html><meta charset="utf-8"><title>${escapeHtml(box.name)}</title><h1>${escapeHtml(box.name)}</h1>${body}`,
      };
    });

    router.get('/__control/fileshare', () =>
      json(200, {
        files: [...files.values()].map((f) => ({ id: f.id, fileId: f.file.fileId, name: f.file.name, size: f.file.size, owner: f.ownerId, downloads: f.downloads })),
        boxes: [...boxes.values()].map((b) => ({ id: b.id, token: b.token, name: b.name, folderId: b.folderId, isActive: b.isActive, received: b.received })),
      }),
    );
  },
};
