// Cloud storage: each user's folders and files, uploads (multipart, streamed to disk), downloads with
// byte ranges and validators, views and previews (a preview authenticates by a token in the query,
// since media elements send no header), the folder listing the download manager walks, the search of
// the top bar, the trash, the quota, public share links with password, expiry and a download limit,
// and content reports. File bodies live in the storage model's scratch folder.

import { createHash, createHmac, randomBytes } from 'node:crypto';
import { createReadStream, createWriteStream, rmSync, writeFileSync } from 'node:fs';
import type { IncomingHttpHeaders } from 'node:http';
import { hash_password, hash_token, password_matches, type UserRecord } from '../accounts.ts';
import { HttpError, json } from '../http.ts';
import type { Router, StreamContext } from '../router.ts';
import type { RouteFamily, Service } from '../service.ts';
import { sha256Hex, storageModel, UNLIMITED_BYTES, type Folder, type StorageModel, type StoredFile } from '../storage_model.ts';
import { MultipartReader, type FilePart } from './multipart.ts';

const CHUNK = 64 * 1024;

// Reads the "file" part of a multipart upload into the scratch folder, telling `onBytes` of every
// piece as it arrives; the caller decides what the bytes become.
export async function receivePart(
  model: StorageModel,
  req: StreamContext['req'],
  onBytes: (count: number) => void = () => {},
): Promise<{ fileId: string; disk: string; part: FilePart; sha256: string; fields: [string, string][] }> {
  const type = req.headers['content-type'] ?? '';
  const match = /boundary=(?:"([^"]+)"|([^;]+))/i.exec(type);
  if (!/^multipart\/form-data/i.test(type) || match === null) throw new HttpError(400, 'multipart/form-data bekleniyor');
  const fileId = model.newFileId();
  const disk = model.diskPath(fileId);
  const hash = createHash('sha256');
  const reader = new MultipartReader(match[1] ?? match[2]!, () => {
    const out = createWriteStream(disk);
    return {
      write: (bytes: Buffer) => {
        hash.update(bytes);
        onBytes(bytes.length);
        return out.write(bytes);
      },
      onDrain: (go: () => void) => out.once('drain', go),
      end: () => new Promise<void>((resolve, reject) => out.end((error?: Error | null) => (error ? reject(error) : resolve()))),
    };
  });
  const parts = await reader.read(req);
  const part = parts.files.find((p) => p.name === 'file');
  if (part === undefined) {
    rmSync(disk, { force: true });
    throw new HttpError(400, 'Dosya yok');
  }
  return { fileId, disk, part, sha256: hash.digest('hex'), fields: parts.fields };
}

// Reads the "file" part of a multipart upload into a new stored file of `userId` in `folderId`.
export async function receiveUpload(
  model: StorageModel,
  req: StreamContext['req'],
  userId: number,
  folderId: number | null,
): Promise<{ file: StoredFile; fields: [string, string][] }> {
  const { fileId, disk, part, sha256, fields } = await receivePart(model, req);
  const file = model.addFile({
    fileId,
    userId,
    folderId,
    name: part.fileName,
    contentType: part.contentType || 'application/octet-stream',
    sha256,
    disk,
  });
  return { file, fields };
}

export const describeFile = (file: StoredFile) => ({
  type: 'file',
  id: file.id,
  fileId: file.fileId,
  name: file.name,
  size: file.size,
  contentType: file.contentType,
  createdAt: file.createdAt,
});

export const describeFolder = (folder: Folder) => ({ type: 'folder', id: folder.id, name: folder.name, createdAt: folder.createdAt });

export function sendJson(res: StreamContext['res'], headers: Record<string, string>, status: number, value: unknown): void {
  const body = JSON.stringify(value);
  res.writeHead(status, { ...headers, 'Content-Type': 'application/json; charset=utf-8', 'Content-Length': Buffer.byteLength(body) });
  res.end(body);
}

// Sends a stored file, honouring a Range (with If-Range) unless the options say otherwise.
export async function serveFile(
  model: StorageModel,
  { req, res, headers }: Pick<StreamContext, 'req' | 'res' | 'headers'>,
  file: StoredFile,
  extra: Record<string, string> = {},
): Promise<void> {
  const base: Record<string, string> = {
    ...headers,
    'Content-Type': file.contentType,
    'Accept-Ranges': 'bytes',
    ETag: file.etag,
    'Access-Control-Expose-Headers': 'Content-Range, Content-Length, ETag, Accept-Ranges, Content-Type',
    'X-Content-Type-Options': 'nosniff',
    ...extra,
  };
  let start = 0;
  let end = file.size - 1;
  let status = 200;
  const range = req.headers.range;
  const ifRange = req.headers['if-range'];
  if (typeof range === 'string' && !model.options.ignoreRange && (ifRange === undefined || ifRange === file.etag)) {
    const m = /^bytes=(\d+)-(\d*)$/.exec(range.trim());
    if (m === null) throw new HttpError(400, 'Geçersiz aralık');
    start = Number(m[1]);
    if (m[2] !== '') end = Math.min(end, Number(m[2]));
    if (start >= file.size || start > end) {
      res.writeHead(416, { ...base, 'Content-Range': `bytes */${file.size}`, 'Content-Length': '0' });
      res.end();
      return;
    }
    status = 206;
    base['Content-Range'] = `bytes ${start}-${end}/${file.size}`;
  }
  const length = file.size === 0 ? 0 : end - start + 1;
  res.writeHead(status, { ...base, 'Content-Length': String(length) });
  if (length === 0) {
    res.end();
    return;
  }
  await pipeFile(file.disk, start, end, res, model.options.rateBytesPerSec);
}

// Who may read a preview through a token in the query: the sign-in token in `token`, or a token that
// another family issues (a watch party's member token in `wpToken`) and resolves to a file it allows.
export type PreviewTokenResolver = (token: string, fileId: string) => boolean;
const previewResolvers = new WeakMap<Service, PreviewTokenResolver[]>();

export function addPreviewTokenResolver(service: Service, resolver: PreviewTokenResolver): void {
  const list = previewResolvers.get(service) ?? [];
  list.push(resolver);
  previewResolvers.set(service, list);
}

const PUBLIC_REASONS = [
  { id: 'illegal', tr: 'Yasa dışı içerik', en: 'Illegal content' },
  { id: 'copyright', tr: 'Telif ihlali', en: 'Copyright infringement' },
  { id: 'spam', tr: 'Spam / zararlı yazılım', en: 'Spam / malware' },
  { id: 'privacy', tr: 'Kişisel veri / gizlilik', en: 'Personal data / privacy' },
  { id: 'other', tr: 'Diğer', en: 'Other' },
];

export const storage: RouteFamily = {
  name: 'storage',
  register(router: Router, service: Service) {
    const { accounts } = service;
    const model = storageModel(service);
    const reports: Record<string, unknown>[] = [];
    const linkSecret = randomBytes(32);

    const queryFolder = (url: URL | URLSearchParams, key = 'folderId'): number | null => {
      const raw = (url instanceof URL ? url.searchParams : url).get(key);
      if (raw === null || raw === '') return null;
      const id = Number(raw);
      if (!Number.isInteger(id)) throw new HttpError(400, 'Geçersiz klasör');
      return id;
    };

    const nameOf = (body: Record<string, unknown>, key: string): string => {
      const value = body[key];
      if (typeof value !== 'string' || value.trim() === '') throw new HttpError(400, 'Ad boş olamaz');
      if (/[\\/]/.test(value) || value.trim() === '.' || value.trim() === '..') throw new HttpError(400, 'Geçersiz ad');
      return value.trim();
    };

    const folderLive = (id: number | null): boolean => model.folderLive(id);
    const fileLive = (file: StoredFile): boolean => model.fileLive(file);

    const userOfQueryToken = (token: string | null): UserRecord | undefined =>
      token === null || token === '' ? undefined : accounts.user_for_token(token);

    const origin = (headers: IncomingHttpHeaders): string => `http://${headers.host ?? '127.0.0.1'}`;

    // ---- uploads -------------------------------------------------------------------------------------

    router.stream('POST', '/api/storage/upload', async ({ req, res, url, headers }: StreamContext) => {
      const user = accounts.authenticate(req.headers);
      const folderId = queryFolder(url);
      model.folderOf(user.id, folderId);
      const { file, fields } = await receiveUpload(model, req, user.id, folderId);
      sendJson(res, headers, 200, { success: true, file: { ...describeFile(file), fields } });
    });

    // ---- listings ------------------------------------------------------------------------------------

    router.get('/api/storage/items', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      const folderId = queryFolder(ctx.query);
      if (folderId !== null && model.options.failFolders.includes(folderId)) throw new HttpError(500, 'Klasör okunamadı');
      const folder = model.folderOf(user.id, folderId);
      const { folders, files } = model.children(user.id, folderId);
      const breadcrumb: { id: number; name: string }[] = [];
      for (let at = folder; at !== null; at = at.parentId === null ? null : model.folders.get(at.parentId)!) {
        breadcrumb.unshift({ id: at.id, name: at.name });
      }
      return json(200, { items: [...folders.map(describeFolder), ...files.map(describeFile)], breadcrumb });
    });

    router.get('/api/storage/folders/all', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      return json(
        200,
        [...model.folders.values()]
          .filter((f) => f.userId === user.id && folderLive(f.id))
          .map((f) => ({ id: f.id, name: f.name, parentId: f.parentId })),
      );
    });

    router.get('/api/storage/search', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      const q = (ctx.query.get('q') ?? '').trim().toLocaleLowerCase('tr');
      const limit = Math.max(1, Math.min(100, Number(ctx.query.get('limit') ?? 20) || 20));
      if (q === '') return json(200, { results: [] });
      const pathOf = (folderId: number | null): string => {
        const names: string[] = [];
        for (let at = folderId; at !== null; at = model.folders.get(at)?.parentId ?? null) names.unshift(model.folders.get(at)?.name ?? '');
        return names.join('/');
      };
      const results: Record<string, unknown>[] = [];
      for (const f of model.folders.values()) {
        if (f.userId === user.id && folderLive(f.id) && f.name.toLocaleLowerCase('tr').includes(q)) {
          results.push({ type: 'folder', id: f.id, name: f.name, folderPath: pathOf(f.parentId), parentFolderId: f.parentId });
        }
      }
      for (const f of model.files.values()) {
        if (f.userId === user.id && fileLive(f) && f.name.toLocaleLowerCase('tr').includes(q)) {
          const parent = f.folderId === null ? null : model.folders.get(f.folderId);
          results.push({
            type: 'file',
            id: f.id,
            name: f.name,
            fileId: f.fileId,
            contentType: f.contentType,
            folderPath: pathOf(f.folderId),
            parentFolderName: parent?.name ?? null,
            parentFolderId: f.folderId,
          });
        }
      }
      return json(200, { results: results.slice(0, limit) });
    });

    router.get('/api/storage/quota', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      const { usedBytes, totalBytes, folderCount, fileCount } = model.usage(user.id);
      return json(200, {
        usedBytes,
        totalBytes,
        usedPercentage: totalBytes >= UNLIMITED_BYTES ? 0 : (usedBytes / totalBytes) * 100,
        folderCount,
        fileCount,
      });
    });

    // ---- folders and files ---------------------------------------------------------------------------

    router.post('/api/storage/folders', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      const body = ctx.object();
      const name = nameOf(body, 'name');
      const parentId = body.parentId === undefined || body.parentId === null ? null : Number(body.parentId);
      if (parentId !== null && !Number.isInteger(parentId)) throw new HttpError(400, 'Geçersiz klasör');
      model.folderOf(user.id, parentId);
      if (model.children(user.id, parentId).folders.some((f) => f.name === name)) throw new HttpError(409, 'Bu adda bir klasör var');
      const folder = model.addFolder(user.id, name, parentId);
      return json(200, { success: true, folder: { ...describeFolder(folder), parentId } });
    });

    router.put('/api/storage/folders/:id/rename', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      const folder = model.folderOf(user.id, Number(ctx.params.id));
      folder!.name = nameOf(ctx.object(), 'newName');
      return json(200, { success: true });
    });

    router.delete('/api/storage/folders/:id', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      const folder = model.folderOf(user.id, Number(ctx.params.id));
      folder!.deletedAt = new Date().toISOString();
      return json(200, { success: true });
    });

    router.put('/api/storage/files/:fileId/rename', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      const file = model.fileOf(user.id, ctx.params.fileId!);
      file.name = nameOf(ctx.object(), 'newName');
      return json(200, { success: true });
    });

    router.delete('/api/storage/files/:fileId', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      model.fileOf(user.id, ctx.params.fileId!).deletedAt = new Date().toISOString();
      return json(200, { success: true });
    });

    router.get('/api/storage/files/:fileId/info', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      const { file } = model.access(user.id, ctx.params.fileId!);
      return json(200, describeFile(file));
    });

    // ---- trash ---------------------------------------------------------------------------------------

    router.get('/api/storage/trash', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      const items = [
        ...[...model.folders.values()]
          .filter((f) => f.userId === user.id && f.deletedAt !== null && folderLive(f.parentId))
          .map((f) => ({ type: 'folder', id: f.id, name: f.name, deletedAt: f.deletedAt })),
        ...[...model.files.values()]
          .filter((f) => f.userId === user.id && f.deletedAt !== null && folderLive(f.folderId))
          .map((f) => ({ type: 'file', id: f.id, name: f.name, deletedAt: f.deletedAt })),
      ];
      return json(200, { items });
    });

    const trashEntry = (userId: number, type: unknown, id: unknown): Folder | StoredFile => {
      const entry = type === 'folder' ? model.folders.get(Number(id)) : type === 'file' ? model.fileByEntry(Number(id)) : undefined;
      if (entry === undefined || entry.userId !== userId || entry.deletedAt === null) throw new HttpError(404, 'Çöpte böyle bir öğe yok');
      return entry;
    };

    router.post('/api/storage/trash/restore', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      const body = ctx.object();
      trashEntry(user.id, body.type, body.id).deletedAt = null;
      return json(200, { success: true });
    });

    router.delete('/api/storage/trash/:type/:id', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      const entry = trashEntry(user.id, ctx.params.type, ctx.params.id);
      const purgeFile = (file: StoredFile): void => {
        rmSync(file.disk, { force: true });
        model.files.delete(file.fileId);
      };
      if ('fileId' in entry) purgeFile(entry);
      else {
        for (const file of [...model.files.values()]) if (file.folderId !== null && model.isWithin(file.folderId, entry.id)) purgeFile(file);
        for (const folder of [...model.folders.values()]) if (model.isWithin(folder.id, entry.id)) model.folders.delete(folder.id);
      }
      return json(200, { success: true });
    });

    // ---- downloads, views and previews ---------------------------------------------------------------

    router.stream('GET', '/api/storage/download/:fileId', async (ctx: StreamContext) => {
      const user = accounts.authenticate(ctx.req.headers);
      const { file, canDownload } = model.access(user.id, ctx.params.fileId!);
      if (!fileLive(file)) throw new HttpError(404, 'Dosya bulunamadı');
      if (!canDownload) throw new HttpError(403, 'Bu paylaşım indirmeye izin vermiyor');
      await serveFile(model, ctx, file);
    });

    // Viewing is reading without saving: a share that only lets the friend see the file allows it.
    router.stream('GET', '/api/storage/view/:fileId', async (ctx: StreamContext) => {
      const user = accounts.authenticate(ctx.req.headers);
      const { file } = model.access(user.id, ctx.params.fileId!);
      if (!fileLive(file)) throw new HttpError(404, 'Dosya bulunamadı');
      await serveFile(model, ctx, file, { 'Content-Disposition': 'inline', 'Content-Security-Policy': "sandbox; default-src 'none'" });
    });

    router.stream('GET', '/api/storage/preview/:fileId', async (ctx: StreamContext) => {
      const fileId = ctx.params.fileId!;
      const user = userOfQueryToken(ctx.url.searchParams.get('token'));
      const wpToken = ctx.url.searchParams.get('wpToken');
      let file: StoredFile | undefined;
      if (user !== undefined) file = model.access(user.id, fileId).file;
      else if (wpToken !== null && wpToken !== '' && (previewResolvers.get(service) ?? []).some((allows) => allows(wpToken, fileId))) {
        file = model.files.get(fileId);
      } else throw new HttpError(401, 'Unauthorized');
      if (file === undefined || !fileLive(file)) throw new HttpError(404, 'Dosya bulunamadı');
      await serveFile(model, ctx, file, { 'Content-Security-Policy': "sandbox; default-src 'none'" });
    });

    // ---- public share links --------------------------------------------------------------------------

    router.post('/api/storage/files/:id/share', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      const file = model.fileByEntry(Number(ctx.params.id));
      if (file === undefined || file.userId !== user.id || !fileLive(file)) throw new HttpError(404, 'Dosya bulunamadı');
      const body = ctx.object();
      const password = typeof body.password === 'string' && body.password !== '' ? body.password : null;
      let expiresAt: number | null = null;
      if (body.expiresAt !== undefined && body.expiresAt !== null) {
        expiresAt = Date.parse(String(body.expiresAt));
        if (!Number.isFinite(expiresAt)) throw new HttpError(400, 'Geçersiz son kullanma');
      }
      let maxDownloads: number | null = null;
      if (body.maxDownloads !== undefined && body.maxDownloads !== null) {
        maxDownloads = Number(body.maxDownloads);
        if (!Number.isInteger(maxDownloads) || maxDownloads < 1) throw new HttpError(400, 'Geçersiz indirme sınırı');
      }
      const code = randomBytes(8).toString('base64url');
      model.links.set(code, {
        code,
        fileId: file.fileId,
        passwordHash: password === null ? null : hash_password(password),
        expiresAt,
        maxDownloads,
        downloads: 0,
        tokens: new Set(),
      });
      return json(200, { success: true, share: { code, url: `${origin(ctx.headers)}/share/${code}`, maxDownloads } });
    });

    const liveLink = (code: string) => {
      const link = model.links.get(code);
      const file = link === undefined ? undefined : model.files.get(link.fileId);
      if (link === undefined || file === undefined || !fileLive(file)) throw new HttpError(404, 'Paylaşım bulunamadı');
      if (link.expiresAt !== null && Date.now() > link.expiresAt) throw new HttpError(404, 'Paylaşımın süresi dolmuş');
      if (link.maxDownloads !== null && link.downloads >= link.maxDownloads) throw new HttpError(404, 'Paylaşımın indirme sınırı doldu');
      return { link, file };
    };

    router.get('/api/share/:code/info', (ctx) => {
      const { link, file } = liveLink(ctx.params.code!);
      return json(200, {
        fileName: file.name,
        fileSize: file.size,
        contentType: file.contentType,
        downloadCount: link.downloads,
        hasPassword: link.passwordHash !== null,
      });
    });

    router.post('/api/share/:code/verify', (ctx) => {
      const { link } = liveLink(ctx.params.code!);
      const password = ctx.object().password;
      if (link.passwordHash === null) return json(200, { token: '' });
      if (typeof password !== 'string' || !password_matches(link.passwordHash, password)) throw new HttpError(401, 'Şifre yanlış');
      const token = createHmac('sha256', linkSecret).update(`${link.code}:${randomBytes(8).toString('hex')}`).digest('base64url');
      link.tokens.add(hash_token(token));
      return json(200, { token });
    });

    router.stream('GET', '/share/:code/download', async (ctx: StreamContext) => {
      const { link, file } = liveLink(ctx.params.code!);
      if (link.passwordHash !== null) {
        const token = ctx.url.searchParams.get('token');
        if (token === null || !link.tokens.has(hash_token(token))) throw new HttpError(401, 'Şifre gerekli');
      }
      link.downloads += 1;
      await serveFile(model, ctx, file, { 'Content-Disposition': 'attachment' });
    });

    // ---- content reports -----------------------------------------------------------------------------

    let reasons: unknown = { reasons: PUBLIC_REASONS };
    router.get('/api/abuse/reasons', () => json(200, reasons));
    router.post('/api/abuse/report', (ctx) => {
      const body = ctx.object();
      if (typeof body.url !== 'string' || typeof body.reason !== 'string') throw new HttpError(400, 'Eksik bildirim');
      reports.push(body);
      return json(200, { success: true });
    });

    // ---- control -------------------------------------------------------------------------------------

    // Seeds a file: {username, name, folderPath?, base64? | size? (bytes of a repeating pattern), contentType?}.
    router.post('/__control/storage/files', (ctx) => {
      const body = ctx.object();
      const user = accounts.find_by_name(String(body.username ?? ''));
      if (user === undefined) throw new HttpError(404, 'no such user');
      const folderId = model.folderPath(user.id, typeof body.folderPath === 'string' ? body.folderPath : '');
      const fileId = model.newFileId();
      const disk = model.diskPath(fileId);
      const bytes = seedBytes(body);
      writeFileSync(disk, bytes);
      const file = model.addFile({
        fileId,
        userId: user.id,
        folderId,
        name: String(body.name ?? 'file.bin'),
        contentType: typeof body.contentType === 'string' ? body.contentType : 'application/octet-stream',
        sha256: sha256Hex(bytes),
        disk,
      });
      return json(200, { ...describeFile(file), folderId, sha256: file.sha256, etag: file.etag });
    });

    // Replaces a file's content (a new validator): {base64? | size?}.
    router.patch('/__control/storage/files/:fileId', (ctx) => {
      const file = model.files.get(ctx.params.fileId!);
      if (file === undefined) throw new HttpError(404, 'no such file');
      const bytes = seedBytes(ctx.object());
      writeFileSync(file.disk, bytes);
      file.sha256 = sha256Hex(bytes);
      model.finish(file);
      return json(200, { ...describeFile(file), sha256: file.sha256, etag: file.etag });
    });

    router.get('/__control/storage/files', () =>
      json(
        200,
        [...model.files.values()].map((f) => ({
          ...describeFile(f),
          folderId: f.folderId,
          sha256: f.sha256,
          etag: f.etag,
          owner: accounts.find_by_id(f.userId)?.username,
          deleted: !fileLive(f),
        })),
      ),
    );

    router.get('/__control/storage/folders', () => json(200, [...model.folders.values()]));

    router.get('/__control/storage/links', () =>
      json(200, [...model.links.values()].map((l) => ({ code: l.code, fileId: l.fileId, hasPassword: l.passwordHash !== null, expiresAt: l.expiresAt, maxDownloads: l.maxDownloads, downloads: l.downloads }))),
    );

    router.get('/__control/abuse/reports', () => json(200, reports));
    // The reasons answer, verbatim (an array, an object with `reasons`, or anything to test the fallback).
    router.post('/__control/abuse/reasons', (ctx) => {
      reasons = ctx.json();
      return json(200, { ok: true });
    });

    // A user's storage limit: {username, totalBytes}.
    router.post('/__control/storage/quota', (ctx) => {
      const body = ctx.object();
      const user = accounts.find_by_name(String(body.username ?? ''));
      if (user === undefined) throw new HttpError(404, 'no such user');
      model.quotas.set(user.id, Number(body.totalBytes));
      return json(200, { ok: true });
    });

    router.post('/__control/storage/options', (ctx) => {
      const body = ctx.object();
      const options = model.options;
      if (typeof body.ignoreRange === 'boolean') options.ignoreRange = body.ignoreRange;
      if (typeof body.rateBytesPerSec === 'number') options.rateBytesPerSec = body.rateBytesPerSec;
      if (Array.isArray(body.failFolders)) options.failFolders = body.failFolders.filter((v) => typeof v === 'number');
      return json(200, options);
    });
  },
};

function seedBytes(body: Record<string, unknown>): Buffer {
  if (typeof body.base64 === 'string') return Buffer.from(body.base64, 'base64');
  if (typeof body.text === 'string') return Buffer.from(body.text, 'utf8');
  const size = typeof body.size === 'number' && body.size >= 0 ? body.size : 0;
  const seed = typeof body.seed === 'number' ? body.seed : 1;
  const out = Buffer.alloc(size);
  for (let i = 0; i < size; i++) out[i] = (i * 31 + seed * 7 + (i >> 12)) & 0xff;
  return out;
}

// Writes bytes start..end of the file to the answer, at most `rate` bytes a second when rate > 0.
// Ends early, without error, when the client goes away.
async function pipeFile(path: string, start: number, end: number, res: StreamContext['res'], rate: number): Promise<void> {
  const stream = createReadStream(path, { start, end, highWaterMark: CHUNK });
  const began = Date.now();
  let sent = 0;
  try {
    for await (const chunk of stream as AsyncIterable<Buffer>) {
      if (res.destroyed) break;
      if (!res.write(chunk)) {
        await new Promise<void>((resolve) => {
          const done = (): void => {
            res.off('drain', done);
            res.off('close', done);
            resolve();
          };
          res.once('drain', done);
          res.once('close', done);
        });
      }
      sent += chunk.length;
      if (rate > 0) {
        const due = began + (sent / rate) * 1000;
        const wait = due - Date.now();
        if (wait > 0) await new Promise((resolve) => setTimeout(resolve, wait));
      }
    }
  } finally {
    stream.destroy();
    if (!res.destroyed) res.end();
  }
}
