// The game manager below /api/gamemanager: projects with their API key, languages and platforms,
// members with permission flags, versions per platform, error codes, warnings and maintenance, and the
// public game endpoints a game calls with the key. Every answer wraps its payload in `data`.

import { randomBytes } from 'node:crypto';
import type { UserRecord } from '../accounts.ts';
import { HttpError, int_field, json, text_field, type RequestContext } from '../http.ts';
import type { RouteFamily } from '../service.ts';

export const PERMISSION_FLAGS = [
  'canViewVersions', 'canEditVersions', 'canAddVersions',
  'canViewErrors', 'canEditErrors', 'canAddErrors',
  'canViewWarnings', 'canEditWarnings', 'canAddWarnings',
  'canViewMaintenance', 'canEditMaintenance',
  'canViewLanguages', 'canEditLanguages',
  'canViewPlatforms', 'canEditPlatforms',
  'canUseApiTester',
] as const;

type Flags = Record<(typeof PERMISSION_FLAGS)[number], boolean>;
type Messages = Record<string, { title: string; description: string }>;

interface Member extends Flags {
  id: number;
  userId: number;
  role: string;
  invitedAt: string;
}

interface VersionRow {
  version: string;
  domain: string;
  port: number;
  isDomain: boolean;
  lang: string;
  description: string;
}

interface Message {
  id: number;
  code?: string;
  title?: string;
  severity?: string;
  isActive: boolean;
  messages: Messages;
  platforms: string[] | null;
  defaultLanguage: string;
}

interface Project {
  id: number;
  ownerId: number;
  name: string;
  description: string;
  domain: string;
  isActive: boolean;
  apiKey: string;
  languages: string[];
  platforms: string[];
  createdAt: string;
  members: Member[];
  versions: { id: number; platform: string; updatedAt: string; versions: VersionRow[] }[];
  errors: Message[];
  warnings: Message[];
  maintenance: { isEnabled: boolean; messages: Messages; variables: Record<string, string>; defaultLanguage: string; bypassIps: string[] } | null;
}

const ok = (data: unknown, status = 200) => json(status, { success: true, data });
const new_key = () => `gm_${randomBytes(24).toString('hex')}`;

function id_param(ctx: RequestContext, key = 'id'): number {
  const value = Number(ctx.params[key]);
  if (!Number.isSafeInteger(value) || value <= 0) throw new HttpError(404, 'Bulunamadı');
  return value;
}

function flags_of(body: Record<string, unknown>): Flags {
  return Object.fromEntries(PERMISSION_FLAGS.map((f) => [f, body[f] === true])) as Flags;
}

function messages_of(body: Record<string, unknown>): Messages {
  const value = body.messages;
  if (value === undefined || value === null) return {};
  if (typeof value !== 'object' || Array.isArray(value)) throw new HttpError(400, '"messages" must be an object');
  const out: Messages = {};
  for (const [lang, entry] of Object.entries(value as Record<string, unknown>)) {
    const e = (entry ?? {}) as Record<string, unknown>;
    out[lang] = { title: typeof e.title === 'string' ? e.title : '', description: typeof e.description === 'string' ? e.description : '' };
  }
  return out;
}

function rows_of(body: Record<string, unknown>): VersionRow[] {
  if (!Array.isArray(body.versions)) throw new HttpError(400, '"versions" must be a list');
  return body.versions.map((raw) => {
    const r = (raw ?? {}) as Record<string, unknown>;
    const version = typeof r.version === 'string' ? r.version.trim() : '';
    if (version === '') throw new HttpError(400, 'Her satırda sürüm numarası olmalı');
    return {
      version,
      domain: typeof r.domain === 'string' ? r.domain : '',
      port: Number(r.port) || 0,
      isDomain: r.isDomain !== false,
      lang: typeof r.lang === 'string' ? r.lang : '',
      description: typeof r.description === 'string' ? r.description : '',
    };
  });
}

export const gamemanager: RouteFamily = {
  name: 'gamemanager',
  register(router, { accounts }) {
    let nextId = 1;
    const projects: Project[] = [];

    const me = (ctx: RequestContext) => accounts.authenticate(ctx.headers);
    const role_of = (p: Project, user: UserRecord) => (p.ownerId === user.id ? 'owner' : p.members.find((m) => m.userId === user.id)?.role);
    const member_of = (p: Project, user: UserRecord) => p.members.find((m) => m.userId === user.id);

    const project_view = (p: Project, user: UserRecord) => {
      const member = member_of(p, user);
      const isOwner = p.ownerId === user.id;
      const flags = isOwner ? Object.fromEntries(PERMISSION_FLAGS.map((f) => [f, true])) : flags_of((member ?? {}) as unknown as Record<string, unknown>);
      return {
        id: p.id,
        name: p.name,
        description: p.description,
        domain: p.domain,
        isActive: p.isActive,
        isOwner,
        role: role_of(p, user),
        apiKey: p.apiKey,
        languages: p.languages,
        platforms: p.platforms,
        createdAt: p.createdAt,
        versionCount: p.versions.length,
        errorCount: p.errors.length,
        memberCount: p.members.length,
        maintenanceEnabled: p.maintenance?.isEnabled === true,
        ...flags,
        canAddMembers: isOwner || member?.role === 'admin',
      };
    };

    const project = (ctx: RequestContext, need?: (p: Project, user: UserRecord) => boolean): { p: Project; user: UserRecord } => {
      const user = me(ctx);
      const id = id_param(ctx);
      const p = projects.find((entry) => entry.id === id);
      if (p === undefined || role_of(p, user) === undefined) throw new HttpError(404, 'Proje bulunamadı');
      if (need && !need(p, user)) throw new HttpError(403, 'Bu işlem için yetkin yok');
      return { p, user };
    };
    const manager = (p: Project, user: UserRecord) => p.ownerId === user.id || member_of(p, user)?.role === 'admin';
    const flag = (name: (typeof PERMISSION_FLAGS)[number]) => (p: Project, user: UserRecord) => manager(p, user) || member_of(p, user)?.[name] === true;

    router.get('/api/gamemanager/projects', (ctx) => {
      const user = me(ctx);
      return ok(projects.filter((p) => role_of(p, user) !== undefined).map((p) => project_view(p, user)));
    });
    router.post('/api/gamemanager/projects', (ctx) => {
      const user = me(ctx);
      const body = ctx.object();
      const name = text_field(body, 'name')?.trim() ?? '';
      if (name === '') throw new HttpError(400, 'Proje adı gerekli');
      const p: Project = {
        id: nextId++, ownerId: user.id, name, description: text_field(body, 'description') ?? '', domain: text_field(body, 'domain') ?? '',
        isActive: true, apiKey: new_key(), languages: ['tr', 'en'], platforms: ['android', 'windows'], createdAt: new Date().toISOString(),
        members: [], versions: [], errors: [], warnings: [], maintenance: null,
      };
      projects.push(p);
      return ok(project_view(p, user), 201);
    });
    router.get('/api/gamemanager/projects/:id', (ctx) => {
      const { p, user } = project(ctx);
      return ok(project_view(p, user));
    });
    router.put('/api/gamemanager/projects/:id', (ctx) => {
      const { p, user } = project(ctx, manager);
      const body = ctx.object();
      const name = text_field(body, 'name')?.trim() ?? '';
      if (name === '') throw new HttpError(400, 'Proje adı gerekli');
      p.name = name;
      p.description = text_field(body, 'description') ?? '';
      p.domain = text_field(body, 'domain') ?? '';
      if (typeof body.isActive === 'boolean') p.isActive = body.isActive;
      return ok(project_view(p, user));
    });
    router.delete('/api/gamemanager/projects/:id', (ctx) => {
      const { p } = project(ctx, (q, u) => q.ownerId === u.id);
      projects.splice(projects.indexOf(p), 1);
      return ok(null);
    });
    router.post('/api/gamemanager/projects/:id/regenerate-key', (ctx) => {
      const { p } = project(ctx, (q, u) => q.ownerId === u.id);
      p.apiKey = new_key();
      return ok({ apiKey: p.apiKey });
    });
    const list_setter = (key: 'languages' | 'platforms', right: (typeof PERMISSION_FLAGS)[number]) => (ctx: RequestContext) => {
      const { p, user } = project(ctx, flag(right));
      const value = ctx.object()[key];
      if (!Array.isArray(value) || value.length === 0 || !value.every((v) => typeof v === 'string' && v.trim() !== '')) throw new HttpError(400, `"${key}" must be a list of texts`);
      p[key] = [...new Set(value.map((v: string) => v.trim().toLowerCase()))];
      return ok(project_view(p, user));
    };
    router.put('/api/gamemanager/projects/:id/languages', list_setter('languages', 'canEditLanguages'));
    router.put('/api/gamemanager/projects/:id/platforms', list_setter('platforms', 'canEditPlatforms'));

    // Members.
    const member_view = (m: Member) => {
      const user = accounts.find_by_id(m.userId);
      return { ...m, username: user?.username ?? '', avatarFileId: user?.avatarFileId ?? null };
    };
    router.get('/api/gamemanager/projects/:id/members', (ctx) => ok(project(ctx).p.members.map(member_view)));
    router.get('/api/gamemanager/projects/:id/available-friends', (ctx) => {
      const { p, user } = project(ctx, manager);
      const search = (ctx.query.get('search') ?? '').toLowerCase();
      return ok(
        accounts
          .users()
          .filter((u) => u.id !== user.id && u.id !== p.ownerId && !p.members.some((m) => m.userId === u.id))
          .filter((u) => !search || u.username.toLowerCase().includes(search))
          .map((u) => ({ userId: u.id, username: u.username, avatarFileId: u.avatarFileId })),
      );
    });
    router.post('/api/gamemanager/projects/:id/members', (ctx) => {
      const { p } = project(ctx, manager);
      const body = ctx.object();
      const userId = int_field(body, 'userId') ?? 0;
      if (accounts.find_by_id(userId) === undefined || userId === p.ownerId) throw new HttpError(400, 'Bir arkadaş seç');
      if (p.members.some((m) => m.userId === userId)) throw new HttpError(409, 'Zaten üye');
      const m: Member = { id: nextId++, userId, role: text_field(body, 'role') === 'admin' ? 'admin' : 'maintainer', invitedAt: new Date().toISOString(), ...flags_of(body) };
      p.members.push(m);
      return ok(member_view(m), 201);
    });
    router.put('/api/gamemanager/projects/:id/members/:memberId', (ctx) => {
      const { p } = project(ctx, manager);
      const id = id_param(ctx, 'memberId');
      const m = p.members.find((entry) => entry.id === id);
      if (m === undefined) throw new HttpError(404, 'Üye bulunamadı');
      const body = ctx.object();
      Object.assign(m, flags_of(body), { role: text_field(body, 'role') === 'admin' ? 'admin' : 'maintainer' });
      return ok(member_view(m));
    });
    router.delete('/api/gamemanager/projects/:id/members/:memberId', (ctx) => {
      const { p } = project(ctx, manager);
      const id = id_param(ctx, 'memberId');
      p.members = p.members.filter((m) => m.id !== id);
      return ok(null);
    });

    // Versions.
    router.get('/api/gamemanager/projects/:id/versions', (ctx) => ok(project(ctx, flag('canViewVersions')).p.versions));
    router.post('/api/gamemanager/projects/:id/versions', (ctx) => {
      const { p } = project(ctx, flag('canAddVersions'));
      const body = ctx.object();
      const platform = text_field(body, 'platform') ?? '';
      if (!p.platforms.includes(platform)) throw new HttpError(400, 'Platform projede yok');
      if (p.versions.some((v) => v.platform === platform)) throw new HttpError(409, 'Bu platformun kaydı var');
      const record = { id: nextId++, platform, updatedAt: new Date().toISOString(), versions: rows_of(body) };
      p.versions.push(record);
      return ok(record, 201);
    });
    router.put('/api/gamemanager/projects/:id/versions/:recordId', (ctx) => {
      const { p } = project(ctx, flag('canEditVersions'));
      const id = id_param(ctx, 'recordId');
      const record = p.versions.find((v) => v.id === id);
      if (record === undefined) throw new HttpError(404, 'Kayıt bulunamadı');
      record.versions = rows_of(ctx.object());
      record.updatedAt = new Date().toISOString();
      return ok(record);
    });
    router.delete('/api/gamemanager/projects/:id/versions/:recordId', (ctx) => {
      const { p } = project(ctx, flag('canEditVersions'));
      const id = id_param(ctx, 'recordId');
      p.versions = p.versions.filter((v) => v.id !== id);
      return ok(null);
    });

    // Error codes and warnings.
    const messages_family = (key: 'errors' | 'warnings', view: (typeof PERMISSION_FLAGS)[number], add: (typeof PERMISSION_FLAGS)[number], edit: (typeof PERMISSION_FLAGS)[number]) => {
      const path = `/api/gamemanager/projects/:id/${key}`;
      const fill = (m: Message, body: Record<string, unknown>, partial: boolean) => {
        if (typeof body.isActive === 'boolean') m.isActive = body.isActive;
        if (partial && Object.keys(body).every((k) => k === 'isActive')) return;
        const name = (key === 'errors' ? text_field(body, 'code') : text_field(body, 'title'))?.trim() ?? '';
        if (name === '') throw new HttpError(400, key === 'errors' ? 'Hata kodu gerekli' : 'Başlık gerekli');
        if (key === 'errors') m.code = name;
        else {
          m.title = name;
          m.severity = ['info', 'warning', 'critical'].includes(text_field(body, 'severity') ?? '') ? text_field(body, 'severity') : 'warning';
        }
        m.messages = messages_of(body);
        m.platforms = Array.isArray(body.platforms) ? (body.platforms as unknown[]).filter((x): x is string => typeof x === 'string') : null;
        m.defaultLanguage = text_field(body, 'defaultLanguage') ?? Object.keys(m.messages)[0] ?? 'tr';
      };
      router.get(path, (ctx) => ok(project(ctx, flag(view)).p[key]));
      router.post(path, (ctx) => {
        const { p } = project(ctx, flag(add));
        const m: Message = { id: nextId++, isActive: true, messages: {}, platforms: null, defaultLanguage: 'tr' };
        fill(m, ctx.object(), false);
        p[key].push(m);
        return ok(m, 201);
      });
      router.put(`${path}/:itemId`, (ctx) => {
        const { p } = project(ctx, flag(edit));
        const id = id_param(ctx, 'itemId');
        const m = p[key].find((entry) => entry.id === id);
        if (m === undefined) throw new HttpError(404, 'Kayıt bulunamadı');
        fill(m, ctx.object(), true);
        return ok(m);
      });
      router.delete(`${path}/:itemId`, (ctx) => {
        const { p } = project(ctx, flag(edit));
        const id = id_param(ctx, 'itemId');
        p[key] = p[key].filter((m) => m.id !== id);
        return ok(null);
      });
    };
    messages_family('errors', 'canViewErrors', 'canAddErrors', 'canEditErrors');
    messages_family('warnings', 'canViewWarnings', 'canAddWarnings', 'canEditWarnings');

    // Maintenance.
    router.get('/api/gamemanager/projects/:id/maintenance', (ctx) => {
      const { p } = project(ctx, flag('canViewMaintenance'));
      return p.maintenance === null ? json(200, { success: true }) : ok(p.maintenance);
    });
    router.put('/api/gamemanager/projects/:id/maintenance', (ctx) => {
      const { p } = project(ctx, flag('canEditMaintenance'));
      const body = ctx.object();
      const variables: Record<string, string> = {};
      for (const [k, v] of Object.entries((body.variables ?? {}) as Record<string, unknown>)) if (typeof v === 'string') variables[k] = v;
      p.maintenance = {
        isEnabled: body.isEnabled === true,
        messages: messages_of(body),
        variables,
        defaultLanguage: text_field(body, 'defaultLanguage') ?? p.languages[0] ?? 'tr',
        bypassIps: Array.isArray(body.bypassIps) ? (body.bypassIps as unknown[]).filter((x): x is string => typeof x === 'string') : [],
      };
      return ok(p.maintenance);
    });

    // The public game endpoints: the key alone opens them.
    const by_key = (ctx: RequestContext): Project => {
      const p = projects.find((entry) => entry.apiKey === ctx.query.get('key'));
      if (p === undefined) throw new HttpError(401, 'Geçersiz API anahtarı');
      if (!p.isActive) throw new HttpError(403, 'Proje pasif');
      return p;
    };
    const localise = (m: Message, language: string) => m.messages[language] ?? m.messages[m.defaultLanguage] ?? Object.values(m.messages)[0] ?? { title: '', description: '' };
    const on_platform = (m: Message, platform: string | null) => m.platforms === null || platform === null || m.platforms.includes(platform);
    const maintenance_view = (p: Project, language: string) => ({
      enabled: p.maintenance?.isEnabled === true,
      message: p.maintenance ? (p.maintenance.messages[language] ?? p.maintenance.messages[p.maintenance.defaultLanguage] ?? null) : null,
    });
    router.get('/api/gamemanager/check', (ctx) => {
      const p = by_key(ctx);
      const rows = p.versions.find((v) => v.platform === ctx.query.get('platform'))?.versions ?? [];
      const row = rows.find((r) => r.version === ctx.query.get('version'));
      return ok({ valid: row !== undefined, server: row ? { domain: row.domain || p.domain, port: row.port, isDomain: row.isDomain } : null, maintenance: maintenance_view(p, ctx.query.get('language') ?? 'tr') });
    });
    router.get('/api/gamemanager/config', (ctx) => {
      const p = by_key(ctx);
      return ok({ platform: ctx.query.get('platform'), versions: p.versions.find((v) => v.platform === ctx.query.get('platform'))?.versions ?? [] });
    });
    router.get('/api/gamemanager/errors', (ctx) => {
      const p = by_key(ctx);
      const language = ctx.query.get('language') ?? 'tr';
      return ok(p.errors.filter((m) => m.isActive && on_platform(m, ctx.query.get('platform'))).map((m) => ({ code: m.code, ...localise(m, language) })));
    });
    router.get('/api/gamemanager/warnings', (ctx) => {
      const p = by_key(ctx);
      const language = ctx.query.get('language') ?? 'tr';
      return ok(p.warnings.filter((m) => m.isActive && on_platform(m, ctx.query.get('platform'))).map((m) => ({ name: m.title, severity: m.severity, ...localise(m, language) })));
    });
    router.get('/api/gamemanager/maintenance', (ctx) => ok(maintenance_view(by_key(ctx), ctx.query.get('language') ?? 'tr')));
  },
};
