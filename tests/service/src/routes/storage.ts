// Cloud storage: each user's folders and files, uploads (multipart, streamed to disk), downloads with
// byte ranges and validators, the folder listing the download manager walks, and the search of the top
// bar (which finds nothing). File bodies live in a scratch folder of this process, removed at exit;
// the rest is in memory only.

import { createHash, randomBytes } from 'node:crypto';
import { createReadStream, createWriteStream, mkdtempSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { HttpError, json } from '../http.ts';
import type { Router, StreamContext } from '../router.ts';
import type { RouteFamily } from '../service.ts';
import { MultipartReader } from './multipart.ts';

interface StoredFile {
  id: number;
  fileId: string;
  userId: number;
  folderId: number | null;
  name: string;
  contentType: string;
  size: number;
  sha256: string;
  etag: string;
  disk: string;
  createdAt: string;
}

interface Folder {
  id: number;
  userId: number;
  name: string;
  parentId: number | null;
}

// How downloads misbehave on purpose (set through /__control/storage/options).
interface Options {
  ignoreRange: boolean; // answer 200 with the whole file to a Range request
  rateBytesPerSec: number; // 0: as fast as the connection takes it
  failFolders: number[]; // listings of these folders answer 500
}

const CHUNK = 64 * 1024;

export const storage: RouteFamily = {
  name: 'storage',
  register(router: Router, { accounts }) {
    const scratch = mkdtempSync(join(tmpdir(), 'stand-in-storage-'));
    process.once('exit', () => rmSync(scratch, { recursive: true, force: true }));
    const files = new Map<string, StoredFile>();
    const folders = new Map<number, Folder>();
    let nextId = 1;
    const options: Options = { ignoreRange: false, rateBytesPerSec: 0, failFolders: [] };

    const newFileId = (): string => randomBytes(9).toString('base64url');

    const folderOf = (userId: number, id: number | null): Folder | null => {
      if (id === null) return null;
      const folder = folders.get(id);
      if (folder === undefined || folder.userId !== userId) throw new HttpError(404, 'Klasör bulunamadı');
      return folder;
    };

    const queryFolder = (url: URL, key = 'folderId'): number | null => {
      const raw = url.searchParams.get(key);
      if (raw === null || raw === '') return null;
      const id = Number(raw);
      if (!Number.isInteger(id)) throw new HttpError(400, 'Geçersiz klasör');
      return id;
    };

    const describe = (file: StoredFile) => ({
      type: 'file',
      id: file.id,
      fileId: file.fileId,
      name: file.name,
      size: file.size,
      contentType: file.contentType,
      createdAt: file.createdAt,
    });

    // Folders along a "/"-separated path below the root, created when missing.
    const folderPath = (userId: number, path: string): number | null => {
      let parent: number | null = null;
      for (const name of path.split('/').filter((part) => part !== '')) {
        const found = [...folders.values()].find((f) => f.userId === userId && f.parentId === parent && f.name === name);
        if (found !== undefined) {
          parent = found.id;
        } else {
          const folder: Folder = { id: nextId++, userId, name, parentId: parent };
          folders.set(folder.id, folder);
          parent = folder.id;
        }
      }
      return parent;
    };

    const finish = (file: StoredFile): StoredFile => {
      const size = statSync(file.disk).size;
      file.size = size;
      file.etag = `"${file.sha256.slice(0, 32)}-${size}"`;
      return file;
    };

    // ---- uploads -------------------------------------------------------------------------------------

    router.stream('POST', '/api/storage/upload', async ({ req, res, url, headers }: StreamContext) => {
      const user = accounts.authenticate(req.headers);
      const folderId = queryFolder(url);
      folderOf(user.id, folderId);
      const type = req.headers['content-type'] ?? '';
      const match = /boundary=(?:"([^"]+)"|([^;]+))/i.exec(type);
      if (!/^multipart\/form-data/i.test(type) || match === null) throw new HttpError(400, 'multipart/form-data bekleniyor');
      const fileId = newFileId();
      const disk = join(scratch, fileId);
      const hash = createHash('sha256');
      const reader = new MultipartReader(match[1] ?? match[2]!, () => {
        const out = createWriteStream(disk);
        return {
          write: (bytes: Buffer) => {
            hash.update(bytes);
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
      const file = finish({
        id: nextId++,
        fileId,
        userId: user.id,
        folderId,
        name: part.fileName,
        contentType: part.contentType || 'application/octet-stream',
        size: 0,
        sha256: hash.digest('hex'),
        etag: '',
        disk,
        createdAt: new Date().toISOString(),
      });
      files.set(fileId, file);
      const body = JSON.stringify({ success: true, file: { ...describe(file), fields: parts.fields } });
      res.writeHead(200, { ...headers, 'Content-Type': 'application/json; charset=utf-8', 'Content-Length': Buffer.byteLength(body) });
      res.end(body);
    });

    // ---- listings ------------------------------------------------------------------------------------

    router.get('/api/storage/items', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      const raw = ctx.query.get('folderId');
      const folderId = raw === null || raw === '' ? null : Number(raw);
      if (folderId !== null && !Number.isInteger(folderId)) throw new HttpError(400, 'Geçersiz klasör');
      if (folderId !== null && options.failFolders.includes(folderId)) throw new HttpError(500, 'Klasör okunamadı');
      const folder = folderOf(user.id, folderId);
      const items = [
        ...[...folders.values()]
          .filter((f) => f.userId === user.id && f.parentId === folderId)
          .map((f) => ({ type: 'folder', id: f.id, name: f.name, createdAt: new Date(0).toISOString() })),
        ...[...files.values()].filter((f) => f.userId === user.id && f.folderId === folderId).map(describe),
      ];
      const breadcrumb: { id: number; name: string }[] = [];
      for (let at = folder; at !== null; at = at.parentId === null ? null : folders.get(at.parentId)!) {
        breadcrumb.unshift({ id: at.id, name: at.name });
      }
      return json(200, { items, breadcrumb });
    });

    router.get('/api/storage/search', (ctx) => {
      accounts.authenticate(ctx.headers);
      return json(200, { results: [] });
    });

    // ---- downloads -----------------------------------------------------------------------------------

    router.stream('GET', '/api/storage/download/:fileId', async ({ req, res, params, headers }: StreamContext) => {
      const user = accounts.authenticate(req.headers);
      const file = files.get(params.fileId!);
      if (file === undefined || file.userId !== user.id) throw new HttpError(404, 'Dosya bulunamadı');
      const base: Record<string, string> = {
        ...headers,
        'Content-Type': file.contentType,
        'Accept-Ranges': 'bytes',
        ETag: file.etag,
        'Access-Control-Expose-Headers': 'Content-Range, Content-Length, ETag, Accept-Ranges',
      };
      let start = 0;
      let end = file.size - 1;
      let status = 200;
      const range = req.headers.range;
      const ifRange = req.headers['if-range'];
      // A Range is honoured only when If-Range is absent or names the current validator.
      if (typeof range === 'string' && !options.ignoreRange && (ifRange === undefined || ifRange === file.etag)) {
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
      await pipeFile(file.disk, start, end, res, options.rateBytesPerSec);
    });

    // ---- control -------------------------------------------------------------------------------------

    // Seeds a file: {username, name, folderPath?, base64? | size? (bytes of a repeating pattern), contentType?}.
    router.post('/__control/storage/files', (ctx) => {
      const body = ctx.object();
      const user = accounts.find_by_name(String(body.username ?? ''));
      if (user === undefined) throw new HttpError(404, 'no such user');
      const folderId = folderPath(user.id, typeof body.folderPath === 'string' ? body.folderPath : '');
      const fileId = newFileId();
      const disk = join(scratch, fileId);
      const bytes = seedBytes(body);
      writeFileSync(disk, bytes);
      const file = finish({
        id: nextId++,
        fileId,
        userId: user.id,
        folderId,
        name: String(body.name ?? 'file.bin'),
        contentType: typeof body.contentType === 'string' ? body.contentType : 'application/octet-stream',
        size: 0,
        sha256: createHash('sha256').update(bytes).digest('hex'),
        etag: '',
        disk,
        createdAt: new Date().toISOString(),
      });
      files.set(fileId, file);
      return json(200, { ...describe(file), folderId, sha256: file.sha256, etag: file.etag });
    });

    // Replaces a file's content (a new validator): {base64? | size?}.
    router.patch('/__control/storage/files/:fileId', (ctx) => {
      const file = files.get(ctx.params.fileId!);
      if (file === undefined) throw new HttpError(404, 'no such file');
      const bytes = seedBytes(ctx.object());
      writeFileSync(file.disk, bytes);
      file.sha256 = createHash('sha256').update(bytes).digest('hex');
      finish(file);
      return json(200, { ...describe(file), sha256: file.sha256, etag: file.etag });
    });

    router.get('/__control/storage/files', () =>
      json(200, [...files.values()].map((f) => ({ ...describe(f), folderId: f.folderId, sha256: f.sha256, etag: f.etag }))),
    );

    router.post('/__control/storage/options', (ctx) => {
      const body = ctx.object();
      if (typeof body.ignoreRange === 'boolean') options.ignoreRange = body.ignoreRange;
      if (typeof body.rateBytesPerSec === 'number') options.rateBytesPerSec = body.rateBytesPerSec;
      if (Array.isArray(body.failFolders)) options.failFolders = body.failFolders.filter((v) => typeof v === 'number');
      return json(200, options);
    });
  },
};

function seedBytes(body: Record<string, unknown>): Buffer {
  if (typeof body.base64 === 'string') return Buffer.from(body.base64, 'base64');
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
