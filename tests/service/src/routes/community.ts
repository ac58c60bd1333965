// The community below /api/community (shared scripts with comments and likes) and /api/community-apps
// (the app store: apps with icon, cover and media, versions with files, rated comments). Files are kept
// in memory for a test run; the control endpoint seeds entries with any bytes a test needs.

import type { UserRecord } from '../accounts.ts';
import { HttpError, int_field, json, no_content, text_field, type RequestContext } from '../http.ts';
import type { RouteFamily } from '../service.ts';
import { parse_multipart } from './notes.ts';

const MAX_FILE_BYTES = 50 * 1024 * 1024;

export const SCRIPT_CATEGORIES = [
  { value: 'script', label: 'Script' },
  { value: 'config', label: 'Config' },
  { value: 'tool', label: 'Araç' },
  { value: 'game', label: 'Oyun' },
  { value: 'web', label: 'Web' },
  { value: 'bot', label: 'Bot' },
  { value: 'other', label: 'Diğer' },
];

export const APP_CATEGORIES = [
  { id: 1, name: 'Araçlar' },
  { id: 2, name: 'Oyunlar' },
  { id: 3, name: 'Geliştirme' },
];

interface Script {
  id: number;
  userId: number;
  title: string;
  description: string;
  category: string;
  fileName: string;
  contentType: string;
  bytes: Buffer;
  downloadCount: number;
  createdAt: string;
}

interface Comment {
  id: number;
  parentId: number;
  userId: number;
  comment: string;
  rating: number | null;
  likes: Set<number>;
  createdAt: string;
}

interface AppFile {
  id: number;
  fileType: string;
  platform: string;
  fileName: string;
  bytes: Buffer;
}

interface AppVersion {
  id: number;
  appId: number;
  version: string;
  changelog: string;
  createdAt: string;
  files: AppFile[];
}

interface Media {
  id: number;
  mediaType: string;
  contentType: string;
  bytes: Buffer;
}

interface App {
  id: number;
  userId: number;
  name: string;
  shortDescription: string;
  description: string;
  categoryId: number | null;
  repoUrl: string;
  websiteUrl: string;
  downloadCount: number;
  icon: Media | null;
  cover: Media | null;
  media: Media[];
  createdAt: string;
}

function id_param(ctx: RequestContext, key = 'id'): number {
  const value = Number(ctx.params[key]);
  if (!Number.isSafeInteger(value) || value <= 0) throw new HttpError(404, 'Bulunamadı');
  return value;
}

function form_of(ctx: RequestContext): { fields: Record<string, string>; file: { fileName: string; contentType: string; data: Buffer } | null } {
  const fields: Record<string, string> = {};
  let file: { fileName: string; contentType: string; data: Buffer } | null = null;
  for (const part of parse_multipart(ctx.bodyBytes, ctx.headers['content-type'])) {
    if (part.fileName === null) fields[part.name] = part.data.toString('utf8');
    else if (part.name === 'file' && file === null) file = { fileName: part.fileName, contentType: part.contentType, data: Buffer.from(part.data) };
  }
  if (file !== null && file.data.length > MAX_FILE_BYTES) throw new HttpError(413, "Dosya 50MB'dan büyük olamaz");
  return { fields, file };
}

export const community: RouteFamily = {
  name: 'community',
  register(router, { accounts }) {
    let nextId = 1;
    const scripts: Script[] = [];
    const comments: Comment[] = [];
    const apps: App[] = [];
    const versions: AppVersion[] = [];

    const me = (ctx: RequestContext) => accounts.authenticate(ctx.headers);
    const viewer = (ctx: RequestContext): UserRecord | undefined => accounts.user_for_token(ctx.headers.authorization?.replace(/^Bearer\s+/i, '') ?? null);
    const name_of = (id: number) => accounts.find_by_id(id)?.username ?? '';

    const comment_view = (c: Comment, who: UserRecord | undefined) => ({
      id: c.id,
      authorName: name_of(c.userId),
      username: name_of(c.userId),
      createdAt: c.createdAt,
      comment: c.comment,
      rating: c.rating,
      likeCount: c.likes.size,
      isLiked: who !== undefined && c.likes.has(who.id),
    });

    const script_view = (s: Script) => ({
      id: s.id,
      title: s.title,
      description: s.description,
      category: s.category,
      fileName: s.fileName,
      fileSize: s.bytes.length,
      downloadCount: s.downloadCount,
      commentCount: comments.filter((c) => c.parentId === s.id).length,
      authorName: name_of(s.userId),
      createdAt: s.createdAt,
      userId: s.userId,
    });

    const find_script = (ctx: RequestContext): Script => {
      const id = id_param(ctx);
      const s = scripts.find((entry) => entry.id === id);
      if (s === undefined) throw new HttpError(404, 'Script bulunamadı');
      return s;
    };

    const own_script = (ctx: RequestContext): Script => {
      const user = me(ctx);
      const s = find_script(ctx);
      if (s.userId !== user.id) throw new HttpError(403, 'Bu script senin değil');
      return s;
    };

    const add_script = (user: UserRecord, fields: Record<string, string>, file: { fileName: string; contentType: string; data: Buffer }): Script => {
      const s: Script = {
        id: nextId++,
        userId: user.id,
        title: fields.title?.trim() ?? '',
        description: fields.description?.trim() ?? '',
        category: fields.category || 'other',
        fileName: file.fileName,
        contentType: file.contentType,
        bytes: file.data,
        downloadCount: 0,
        createdAt: new Date().toISOString(),
      };
      if (s.title === '') throw new HttpError(400, 'Başlık gerekli');
      scripts.push(s);
      return s;
    };

    // Scripts.
    router.get('/api/community/categories', () => json(200, SCRIPT_CATEGORIES));
    router.get('/api/community', (ctx) => {
      const page = Math.max(1, Number(ctx.query.get('page') ?? 1) || 1);
      const size = Math.min(100, Math.max(1, Number(ctx.query.get('pageSize') ?? 20) || 20));
      const category = ctx.query.get('category');
      const search = (ctx.query.get('search') ?? '').toLocaleLowerCase('tr-TR');
      const hits = scripts
        .filter((s) => !category || s.category === category)
        .filter((s) => !search || `${s.title} ${s.description}`.toLocaleLowerCase('tr-TR').includes(search))
        .reverse();
      return json(200, { scripts: hits.slice((page - 1) * size, page * size).map(script_view), total: hits.length, totalPages: Math.max(1, Math.ceil(hits.length / size)) });
    });
    router.get('/api/community/mine', (ctx) => {
      const user = me(ctx);
      return json(200, scripts.filter((s) => s.userId === user.id).reverse().map(script_view));
    });
    router.get('/api/community/:id', (ctx) => {
      const s = find_script(ctx);
      const who = viewer(ctx);
      return json(200, { ...script_view(s), comments: comments.filter((c) => c.parentId === s.id).reverse().map((c) => comment_view(c, who)) });
    });
    router.post('/api/community', (ctx) => {
      const user = me(ctx);
      const { fields, file } = form_of(ctx);
      if (file === null) throw new HttpError(400, 'Dosya seç');
      return json(201, script_view(add_script(user, fields, file)));
    });
    router.put('/api/community/:id', (ctx) => {
      const s = own_script(ctx);
      const { fields, file } = form_of(ctx);
      if (fields.title !== undefined) {
        if (fields.title.trim() === '') throw new HttpError(400, 'Başlık gerekli');
        s.title = fields.title.trim();
      }
      if (fields.description !== undefined) s.description = fields.description.trim();
      if (fields.category) s.category = fields.category;
      if (file !== null) {
        s.fileName = file.fileName;
        s.contentType = file.contentType;
        s.bytes = file.data;
      }
      return json(200, script_view(s));
    });
    router.delete('/api/community/:id', (ctx) => {
      const s = own_script(ctx);
      scripts.splice(scripts.indexOf(s), 1);
      return no_content();
    });
    router.get('/api/community/:id/download', (ctx) => {
      const s = find_script(ctx);
      s.downloadCount++;
      return { status: 200, headers: { 'Content-Type': 'application/octet-stream', 'Content-Length': String(s.bytes.length) }, body: s.bytes };
    });
    router.post('/api/community/:id/comments', (ctx) => {
      const user = me(ctx);
      const s = find_script(ctx);
      const text = text_field(ctx.object(), 'comment')?.trim() ?? '';
      if (text === '') throw new HttpError(400, 'Yorum boş olamaz');
      const c: Comment = { id: nextId++, parentId: s.id, userId: user.id, comment: text, rating: null, likes: new Set(), createdAt: new Date().toISOString() };
      comments.push(c);
      return json(201, comment_view(c, user));
    });
    const like = (ctx: RequestContext) => {
      const user = me(ctx);
      const id = id_param(ctx);
      const c = comments.find((entry) => entry.id === id);
      if (c === undefined) throw new HttpError(404, 'Yorum bulunamadı');
      if (c.likes.has(user.id)) c.likes.delete(user.id);
      else c.likes.add(user.id);
      return json(200, { liked: c.likes.has(user.id), likeCount: c.likes.size });
    };
    router.post('/api/community/comments/:id/like', like);

    // Apps.
    const app_view = (a: App) => {
      const latest = versions.filter((v) => v.appId === a.id).at(-1);
      return {
        id: a.id,
        name: a.name,
        shortDescription: a.shortDescription,
        description: a.description,
        categoryId: a.categoryId,
        categoryName: APP_CATEGORIES.find((c) => c.id === a.categoryId)?.name ?? '',
        authorName: name_of(a.userId),
        downloadCount: a.downloadCount,
        latestVersion: latest?.version ?? null,
        ...(a.icon ? { iconFileId: a.icon.id } : {}),
        ...(a.cover ? { coverFileId: a.cover.id } : {}),
        media: a.media.map((m) => ({ id: m.id, mediaType: m.mediaType })),
        repoUrl: a.repoUrl,
        websiteUrl: a.websiteUrl,
      };
    };
    const version_view = (v: AppVersion) => ({
      id: v.id,
      version: v.version,
      changelog: v.changelog,
      createdAt: v.createdAt,
      files: v.files.map((f) => ({ id: f.id, fileType: f.fileType, platform: f.platform, fileName: f.fileName, fileSize: f.bytes.length })),
    });
    const find_app = (ctx: RequestContext, key = 'id'): App => {
      const id = id_param(ctx, key);
      const a = apps.find((entry) => entry.id === id);
      if (a === undefined) throw new HttpError(404, 'Uygulama bulunamadı');
      return a;
    };
    const own_app = (ctx: RequestContext, key = 'id'): App => {
      const user = me(ctx);
      const a = find_app(ctx, key);
      if (a.userId !== user.id) throw new HttpError(403, 'Bu uygulama senin değil');
      return a;
    };
    const app_fields = (a: App, body: Record<string, unknown>) => {
      const name = text_field(body, 'name')?.trim() ?? '';
      if (name === '') throw new HttpError(400, 'İsim gerekli');
      a.name = name;
      a.shortDescription = text_field(body, 'shortDescription') ?? '';
      a.description = text_field(body, 'description') ?? '';
      a.categoryId = int_field(body, 'categoryId') ?? null;
      a.repoUrl = text_field(body, 'repoUrl') ?? '';
      a.websiteUrl = text_field(body, 'websiteUrl') ?? '';
    };
    const new_app = (user: UserRecord, body: Record<string, unknown>): App => {
      const a: App = { id: nextId++, userId: user.id, name: '', shortDescription: '', description: '', categoryId: null, repoUrl: '', websiteUrl: '', downloadCount: 0, icon: null, cover: null, media: [], createdAt: new Date().toISOString() };
      app_fields(a, body);
      apps.push(a);
      return a;
    };

    router.get('/api/community-apps/categories', () => json(200, APP_CATEGORIES));
    router.get('/api/community-apps/my-apps', (ctx) => {
      const user = me(ctx);
      return json(200, apps.filter((a) => a.userId === user.id).map(app_view));
    });
    router.get('/api/community-apps', (ctx) => {
      const page = Math.max(1, Number(ctx.query.get('page') ?? 1) || 1);
      const size = Math.min(100, Math.max(1, Number(ctx.query.get('pageSize') ?? 20) || 20));
      const category = ctx.query.get('categoryId');
      const search = (ctx.query.get('search') ?? '').toLocaleLowerCase('tr-TR');
      const sort = ctx.query.get('sort') ?? 'newest';
      const hits = apps
        .filter((a) => !category || String(a.categoryId) === category)
        .filter((a) => !search || `${a.name} ${a.shortDescription}`.toLocaleLowerCase('tr-TR').includes(search));
      if (sort === 'downloads') hits.sort((a, b) => b.downloadCount - a.downloadCount);
      else if (sort === 'comments') hits.sort((a, b) => comments.filter((c) => c.parentId === b.id).length - comments.filter((c) => c.parentId === a.id).length);
      else hits.reverse();
      return json(200, { apps: hits.slice((page - 1) * size, page * size).map(app_view), totalPages: Math.max(1, Math.ceil(hits.length / size)) });
    });
    router.post('/api/community-apps', (ctx) => json(201, app_view(new_app(me(ctx), ctx.object()))));
    router.get('/api/community-apps/:id', (ctx) => json(200, app_view(find_app(ctx))));
    router.put('/api/community-apps/:id', (ctx) => {
      const a = own_app(ctx);
      app_fields(a, ctx.object());
      return json(200, app_view(a));
    });
    router.delete('/api/community-apps/:id', (ctx) => {
      const a = own_app(ctx);
      apps.splice(apps.indexOf(a), 1);
      return no_content();
    });
    const image_upload = (slot: 'icon' | 'cover') => (ctx: RequestContext) => {
      const a = own_app(ctx);
      const { file } = form_of(ctx);
      if (file === null || !file.contentType.startsWith('image/')) throw new HttpError(400, 'Resim gerekli');
      a[slot] = { id: nextId++, mediaType: slot, contentType: file.contentType, bytes: file.data };
      return json(200, { ok: true });
    };
    router.post('/api/community-apps/:id/icon', image_upload('icon'));
    router.post('/api/community-apps/:id/cover', image_upload('cover'));
    const serve = (m: Media | null | undefined) => {
      if (!m) throw new HttpError(404, 'Bulunamadı');
      return { status: 200, headers: { 'Content-Type': m.contentType }, body: m.bytes };
    };
    router.get('/api/community-apps/:id/icon', (ctx) => serve(find_app(ctx).icon));
    router.get('/api/community-apps/:id/cover', (ctx) => serve(find_app(ctx).cover));
    router.post('/api/community-apps/:id/media', (ctx) => {
      const a = own_app(ctx);
      const { fields, file } = form_of(ctx);
      if (file === null) throw new HttpError(400, 'Dosya gerekli');
      const mediaType = fields.mediaType === 'video' ? 'video' : 'screenshot';
      a.media.push({ id: nextId++, mediaType, contentType: file.contentType, bytes: file.data });
      return json(200, { ok: true });
    });
    router.get('/api/community-apps/media/:mediaId/serve', (ctx) => {
      const id = id_param(ctx, 'mediaId');
      return serve(apps.flatMap((a) => a.media).find((m) => m.id === id));
    });
    router.delete('/api/community-apps/media/:mediaId', (ctx) => {
      const user = me(ctx);
      const id = id_param(ctx, 'mediaId');
      const a = apps.find((entry) => entry.userId === user.id && entry.media.some((m) => m.id === id));
      if (a === undefined) throw new HttpError(404, 'Bulunamadı');
      a.media = a.media.filter((m) => m.id !== id);
      return no_content();
    });
    router.get('/api/community-apps/:id/versions', (ctx) => {
      const a = find_app(ctx);
      return json(200, versions.filter((v) => v.appId === a.id).reverse().map(version_view));
    });
    router.post('/api/community-apps/:id/versions', (ctx) => {
      const a = own_app(ctx);
      const body = ctx.object();
      const version = text_field(body, 'version')?.trim() ?? '';
      if (version === '') throw new HttpError(400, 'Sürüm no gerekli');
      const v: AppVersion = { id: nextId++, appId: a.id, version, changelog: text_field(body, 'changelog') ?? '', createdAt: new Date().toISOString(), files: [] };
      versions.push(v);
      return json(201, version_view(v));
    });
    router.delete('/api/community-apps/:id/versions/:versionId', (ctx) => {
      const a = own_app(ctx);
      const vid = id_param(ctx, 'versionId');
      const at = versions.findIndex((v) => v.id === vid && v.appId === a.id);
      if (at < 0) throw new HttpError(404, 'Sürüm bulunamadı');
      versions.splice(at, 1);
      return no_content();
    });
    router.post('/api/community-apps/versions/:versionId/files', (ctx) => {
      const user = me(ctx);
      const vid = id_param(ctx, 'versionId');
      const v = versions.find((entry) => entry.id === vid);
      if (v === undefined || apps.find((a) => a.id === v.appId)?.userId !== user.id) throw new HttpError(404, 'Sürüm bulunamadı');
      const { fields, file } = form_of(ctx);
      if (file === null) throw new HttpError(400, 'Dosya gerekli');
      v.files.push({ id: nextId++, fileType: fields.fileType || 'archive', platform: fields.platform ?? '', fileName: file.fileName, bytes: file.data });
      return json(200, { ok: true });
    });
    const find_file = (id: number) => {
      for (const v of versions) {
        const f = v.files.find((entry) => entry.id === id);
        if (f) return { v, f };
      }
      throw new HttpError(404, 'Dosya bulunamadı');
    };
    router.get('/api/community-apps/files/:fileId/download', (ctx) => {
      const { v, f } = find_file(id_param(ctx, 'fileId'));
      const a = apps.find((entry) => entry.id === v.appId);
      if (a) a.downloadCount++;
      return { status: 200, headers: { 'Content-Type': 'application/octet-stream', 'Content-Length': String(f.bytes.length) }, body: f.bytes };
    });
    router.delete('/api/community-apps/files/:fileId', (ctx) => {
      const user = me(ctx);
      const { v, f } = find_file(id_param(ctx, 'fileId'));
      if (apps.find((a) => a.id === v.appId)?.userId !== user.id) throw new HttpError(404, 'Dosya bulunamadı');
      v.files = v.files.filter((entry) => entry !== f);
      return no_content();
    });
    router.get('/api/community-apps/:id/comments', (ctx) => {
      const a = find_app(ctx);
      const who = viewer(ctx);
      return json(200, { comments: comments.filter((c) => c.parentId === a.id).reverse().map((c) => comment_view(c, who)) });
    });
    router.post('/api/community-apps/:id/comments', (ctx) => {
      const user = me(ctx);
      const a = find_app(ctx);
      const body = ctx.object();
      const text = text_field(body, 'comment')?.trim() ?? '';
      if (text === '') throw new HttpError(400, 'Yorum boş olamaz');
      const rating = int_field(body, 'rating') ?? null;
      if (rating !== null && (rating < 1 || rating > 5)) throw new HttpError(400, 'Puan 1–5 olmalı');
      const c: Comment = { id: nextId++, parentId: a.id, userId: user.id, comment: text, rating, likes: new Set(), createdAt: new Date().toISOString() };
      comments.push(c);
      return json(201, comment_view(c, user));
    });
    router.delete('/api/community-apps/comments/:commentId', (ctx) => {
      const user = me(ctx);
      const id = id_param(ctx, 'commentId');
      const at = comments.findIndex((c) => c.id === id && c.userId === user.id);
      if (at < 0) throw new HttpError(404, 'Yorum bulunamadı');
      comments.splice(at, 1);
      return no_content();
    });
    router.post('/api/community-apps/comments/:id/like', like);

    // Seeds an entry with exact bytes: {kind: "script", username, title, description?, category?, fileName, base64}.
    router.post('/__control/community/scripts', (ctx) => {
      const body = ctx.object();
      const user = accounts.find_by_name(text_field(body, 'username') ?? '');
      if (user === undefined) throw new HttpError(404, 'no such user');
      const s = add_script(user, { title: text_field(body, 'title') ?? '', description: text_field(body, 'description') ?? '', category: text_field(body, 'category') ?? 'other' }, {
        fileName: text_field(body, 'fileName') ?? 'dosya',
        contentType: 'application/octet-stream',
        data: Buffer.from(text_field(body, 'base64') ?? '', 'base64'),
      });
      return json(201, script_view(s));
    });
  },
};
