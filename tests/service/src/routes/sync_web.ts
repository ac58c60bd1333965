// The folder sync as the web page reads and steers it: a device's name and platform, demoting a lost
// device with a one-time code, one folder level of a device's tree, a node's versions with their
// authors, previews and downloads of a version, reverting and restoring, resolving a conflict, the
// trash, the activity feed, the retention settings, the ignore lists and friend shares. Every change
// of a node goes through `record_change`, so the devices see it in the feed.

import type { UserRecord } from '../accounts.ts';
import { HttpError, json, type RequestContext } from '../http.ts';
import type { RouteFamily, Service } from '../service.ts';
import {
  announce_change,
  content_section,
  find_node,
  get_block,
  ignore_lists,
  new_node,
  new_version,
  node_by_id,
  put_block,
  record_change,
  set_ignore_lines,
  sha256_hex,
  version_by_id,
  BLOCK_SIZE,
  type NodeRecord,
  type VersionRecord,
} from '../sync_content.ts';
import { devices_section, type DeviceRecord } from './sync_devices.ts';

interface VersionExtra {
  // Set on the versions a delete, a conflict or a revert made; absent on plain commits.
  isDelete?: boolean;
  isConflict?: boolean;
  note?: string | null;
}

interface ShareRecord {
  id: number;
  ownerUserId: number;
  friendUserId: number;
  nodeId: number;
  mode: 'ro' | 'rw';
  sinceVersionNo: number;
}

interface WebSection {
  settings: Record<string, Record<string, number | null>>;
  revokeCodes: Record<string, string>;
  versionExtras: Record<string, VersionExtra>;
  nextShareId: number;
  shares: ShareRecord[];
}

export const DEFAULT_SETTINGS = { keepVersions: 20, keepDays: null, trashDays: 30, clipboardKeepItems: 200, clipboardKeepDays: 30 };
const SETTING_KEYS = Object.keys(DEFAULT_SETTINGS);

function web_section(service: Service): WebSection {
  return service.store.section<WebSection>('syncWeb', () => ({ settings: {}, revokeCodes: {}, versionExtras: {}, nextShareId: 1, shares: [] }));
}

function id_param(ctx: RequestContext, name = 'id'): number {
  const id = Number(ctx.params[name]);
  if (!Number.isSafeInteger(id)) throw new HttpError(400, 'Geçersiz kimlik');
  return id;
}

function owned_device(service: Service, user: UserRecord, id: number): DeviceRecord {
  const device = devices_section(service).devices.find((d) => d.id === id && d.userId === user.id);
  if (device === undefined) throw new HttpError(404, 'Cihaz bulunamadı');
  return device;
}

function owned_node(service: Service, user: UserRecord, id: number): NodeRecord {
  const node = node_by_id(service, user.id, id);
  if (node === undefined) throw new HttpError(404, 'Düğüm bulunamadı');
  return node;
}

function node_versions(service: Service, nodeId: number): VersionRecord[] {
  return content_section(service).versions.filter((v) => v.nodeId === nodeId);
}

function device_name(service: Service, id: number | null): string | null {
  if (id === null) return null;
  return devices_section(service).devices.find((d) => d.id === id)?.name ?? null;
}

const base_name = (path: string): string => path.split('/').filter((p) => p !== '').pop() ?? '';

// The node as the page's tree reads it: its head version's size, hash, number and times.
function node_view(service: Service, node: NodeRecord): Record<string, unknown> {
  const versions = node_versions(service, node.id);
  const at = versions.findIndex((v) => v.id === node.versionId);
  const head = at >= 0 ? versions[at]! : undefined;
  return {
    id: node.id,
    deviceId: node.deviceId,
    path: node.path,
    name: base_name(node.path),
    kind: node.kind,
    size: head?.size ?? 0,
    hash: head?.hash ?? null,
    versionId: node.versionId,
    versionNo: at + 1,
    mtime: head?.mtime ?? null,
    updatedAt: head?.createdAt ?? null,
    hasConflict: node.hasConflict,
    isDeleted: node.isDeleted,
  };
}

function version_view(service: Service, user: UserRecord, node: NodeRecord, version: VersionRecord, no: number): Record<string, unknown> {
  const extra = web_section(service).versionExtras[String(version.id)] ?? {};
  return {
    id: version.id,
    nodeId: version.nodeId,
    versionNo: no,
    size: version.size,
    hash: version.hash,
    blocks: version.blocks,
    mtime: version.mtime,
    createdAt: version.createdAt,
    authorDeviceId: version.authorDeviceId,
    authorDeviceName: device_name(service, version.authorDeviceId),
    authorUsername: user.username,
    note: extra.note ?? null,
    isCurrent: node.versionId === version.id,
    isDelete: extra.isDelete === true,
    isConflict: extra.isConflict === true,
  };
}

function version_bytes(service: Service, userId: number, version: VersionRecord): Buffer {
  const parts: Buffer[] = [];
  for (const hash of version.blocks) {
    const block = get_block(service, userId, hash);
    if (block === undefined) throw new HttpError(409, 'Sürümün blokları eksik');
    parts.push(block);
  }
  return Buffer.concat(parts);
}

// Stores bytes as blocks and makes a version of them on the node.
export function store_version(service: Service, userId: number, nodeId: number, bytes: Buffer, authorDeviceId: number | null): VersionRecord {
  const blocks: string[] = [];
  for (let at = 0; at < bytes.length; at += BLOCK_SIZE) {
    const piece = bytes.subarray(at, at + BLOCK_SIZE);
    const hash = sha256_hex(piece);
    put_block(service, userId, hash, Buffer.from(piece));
    blocks.push(hash);
  }
  return new_version(service, { nodeId, size: bytes.length, hash: sha256_hex(bytes), blocks, mtime: new Date().toISOString(), authorDeviceId });
}

// A change the page made: no device committed it, so the feed names no author and every device,
// the one that wrote the content included, applies it (a device skips only its own commits).
function made_by_page(service: Service, node: NodeRecord): void {
  node.authorDeviceId = null;
  record_change(service, node);
  announce_change(service, node.userId, null);
}

// A new head version with the content of `from`.
function copy_version(service: Service, user: UserRecord, node: NodeRecord, from: VersionRecord, note: string): VersionRecord {
  const version = new_version(service, {
    nodeId: node.id,
    size: from.size,
    hash: from.hash,
    blocks: [...from.blocks],
    mtime: new Date().toISOString(),
    authorDeviceId: from.authorDeviceId,
  });
  web_section(service).versionExtras[String(version.id)] = { note };
  node.versionId = version.id;
  node.isDeleted = false;
  return version;
}

function tagged_name(path: string, tag: string): string {
  const slash = path.lastIndexOf('/');
  const dot = path.lastIndexOf('.');
  return dot > slash + 1 ? `${path.slice(0, dot)}${tag}${path.slice(dot)}` : `${path}${tag}`;
}

function settings_of(service: Service, user: UserRecord): Record<string, number | null> {
  return { ...DEFAULT_SETTINGS, ...(web_section(service).settings[String(user.id)] ?? {}) };
}

function share_view(service: Service, share: ShareRecord): Record<string, unknown> {
  const node = node_by_id(service, share.ownerUserId, share.nodeId);
  const device = node === undefined ? undefined : devices_section(service).devices.find((d) => d.id === node.deviceId);
  return {
    id: share.id,
    path: node?.path ?? '',
    kind: node?.kind ?? 'file',
    mode: share.mode,
    deviceId: node?.deviceId ?? 0,
    deviceName: device?.name ?? '',
    ownerUsername: service.accounts.find_by_id(share.ownerUserId)?.username ?? '',
    friendUsername: service.accounts.find_by_id(share.friendUserId)?.username ?? '',
    sinceVersionNo: share.sinceVersionNo,
  };
}

function line_list(value: unknown): string[] {
  if (!Array.isArray(value) || !value.every((l) => typeof l === 'string')) throw new HttpError(400, 'Satır listesi bekleniyordu');
  return value as string[];
}

export function optional_device(service: Service, user: UserRecord, ctx: RequestContext): number | null {
  const text = ctx.query.get('deviceId');
  if (text === null || text === '') return null;
  const id = Number(text);
  if (!Number.isSafeInteger(id)) throw new HttpError(400, 'Geçersiz cihaz');
  return owned_device(service, user, id).id;
}

export const syncWeb: RouteFamily = {
  name: 'sync_web',
  register(router, service) {
    const { accounts } = service;
    const web = (): WebSection => web_section(service);

    router.patch('/api/sync/devices/:id', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      const device = owned_device(service, user, id_param(ctx));
      const body = ctx.object();
      if (body.name !== undefined) {
        if (typeof body.name !== 'string' || body.name.trim() === '') throw new HttpError(400, 'Cihaz adı gerekli');
        device.name = body.name.trim();
      }
      if (body.platform !== undefined) {
        if (typeof body.platform !== 'string') throw new HttpError(400, 'Geçersiz platform');
        device.platform = body.platform;
      }
      return json(200, { ok: true });
    });

    router.post('/api/sync/devices/:id/revoke/request', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      const device = owned_device(service, user, id_param(ctx));
      const code = String(Math.floor(100000 + Math.random() * 900000));
      web().revokeCodes[String(device.id)] = code;
      const [name, domain] = user.email.split('@');
      return json(200, { maskedEmail: `${(name ?? '').slice(0, 1)}***@${domain ?? ''}`, required: true, method: 'email' });
    });

    router.post('/api/sync/devices/:id/revoke', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      const device = owned_device(service, user, id_param(ctx));
      const code = ctx.object().code;
      const expected = web().revokeCodes[String(device.id)];
      if (expected === undefined || code !== expected) throw new HttpError(400, 'Kod hatalı');
      delete web().revokeCodes[String(device.id)];
      device.status = 'revoked';
      return json(200, { ok: true });
    });

    router.get('/api/sync/nodes', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      const deviceId = optional_device(service, user, ctx);
      if (deviceId === null) throw new HttpError(400, 'deviceId gerekli');
      const parent = (ctx.query.get('path') ?? '').replace(/^\/+|\/+$/g, '');
      const withDeleted = ctx.query.get('includeDeleted') === 'true';
      const prefix = parent === '' ? '' : `${parent}/`;
      const nodes = content_section(service).nodes.filter(
        (n) => n.userId === user.id && n.deviceId === deviceId && n.path.startsWith(prefix) && (withDeleted || !n.isDeleted),
      );
      // A folder that holds files but was never committed itself still shows as one level.
      const out = new Map<string, Record<string, unknown>>();
      for (const node of nodes) {
        const rest = node.path.slice(prefix.length);
        if (rest === '') continue;
        const slash = rest.indexOf('/');
        if (slash < 0) {
          out.set(rest, node_view(service, node));
        } else {
          const name = rest.slice(0, slash);
          if (!out.has(name)) out.set(name, { id: `dir:${deviceId}:${prefix}${name}`, deviceId, path: `${prefix}${name}`, name, kind: 'dir', size: 0, hash: null, versionId: null, versionNo: 0, mtime: null, updatedAt: null, hasConflict: false, isDeleted: false });
        }
      }
      return json(200, [...out.values()]);
    });

    router.get('/api/sync/nodes/:id/versions', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      const node = owned_node(service, user, id_param(ctx));
      const list = node_versions(service, node.id).map((v, i) => version_view(service, user, node, v, i + 1));
      return json(200, list.reverse());
    });

    // A version's bytes are served by the feed's download route, which devices and the page share.

    router.post('/api/sync/nodes/:id/revert', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      const node = owned_node(service, user, id_param(ctx));
      const versionId = ctx.object().versionId;
      const from = typeof versionId === 'number' ? version_by_id(service, versionId) : undefined;
      if (from === undefined || from.nodeId !== node.id) throw new HttpError(404, 'Sürüm bulunamadı');
      const made = copy_version(service, user, node, from, 'geri dönüldü');
      made_by_page(service, node);
      return json(200, { versionId: made.id });
    });

    router.post('/api/sync/nodes/:id/restore', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      const node = owned_node(service, user, id_param(ctx));
      if (!node.isDeleted) throw new HttpError(409, 'Öğe silinmemiş');
      const versionId = ctx.object().versionId;
      const extras = web().versionExtras;
      const candidates = node_versions(service, node.id).filter((v) => extras[String(v.id)]?.isDelete !== true);
      const from = versionId === undefined ? candidates[candidates.length - 1] : candidates.find((v) => v.id === versionId);
      if (from === undefined) throw new HttpError(404, 'Sürüm bulunamadı');
      const made = copy_version(service, user, node, from, 'geri yüklendi');
      made_by_page(service, node);
      return json(200, { versionId: made.id });
    });

    router.post('/api/sync/versions/:id/resolve', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      const version = version_by_id(service, id_param(ctx));
      const node = version === undefined ? undefined : node_by_id(service, user.id, version.nodeId);
      if (version === undefined || node === undefined) throw new HttpError(404, 'Sürüm bulunamadı');
      const action = ctx.object().action;
      if (action === 'keep_both') {
        const copyPath = tagged_name(node.path, ` (${device_name(service, version.authorDeviceId) ?? 'kopya'})`);
        // A deleted node of that name gives way, as under a move: two nodes on one path would let a
        // device's later move of the copy find the deleted one.
        const gone = find_node(service, user.id, node.deviceId, copyPath);
        if (gone !== undefined && gone.isDeleted) gone.path = `${gone.path}\u0000${gone.id}`;
        const copy = new_node(service, { userId: user.id, deviceId: node.deviceId, path: copyPath, kind: 'file', versionId: null, isDeleted: false, hasConflict: false, authorDeviceId: null });
        copy_version(service, user, copy, version, 'çakışma kopyası');
        made_by_page(service, copy);
      } else if (action === 'make_current') {
        copy_version(service, user, node, version, 'çakışmada seçildi');
      } else if (action !== 'take_theirs') {
        throw new HttpError(400, 'Geçersiz işlem');
      }
      node.hasConflict = false;
      made_by_page(service, node);
      return json(200, { ok: true });
    });

    router.get('/api/sync/trash', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      const items = content_section(service).nodes
        .filter((n) => n.userId === user.id && n.isDeleted)
        .map((n) => {
          const versions = node_versions(service, n.id);
          const last = versions[versions.length - 1];
          return {
            ...node_view(service, n),
            versionNo: versions.length,
            updatedAt: last?.createdAt ?? null,
            deletedByDeviceId: n.authorDeviceId,
            deletedByDeviceName: device_name(service, n.authorDeviceId),
            deletedByUsername: user.username,
          };
        });
      return json(200, items);
    });

    router.get('/api/sync/activity', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      const limit = Math.max(1, Math.min(500, Number(ctx.query.get('limit') ?? 50) || 50));
      const feed = content_section(service).feed.filter((e) => e.userId === user.id).slice(-limit).reverse();
      const changes = feed.map((e) => {
        const versions = node_versions(service, e.id);
        const at = versions.findIndex((v) => v.id === e.versionId);
        return { ...e, userId: undefined, versionNo: at + 1, updatedAt: at >= 0 ? versions[at]!.createdAt : null };
      });
      return json(200, { changes });
    });

    router.get('/api/sync/settings', (ctx) => json(200, settings_of(service, accounts.authenticate(ctx.headers))));

    router.put('/api/sync/settings', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      const body = ctx.object();
      const next: Record<string, number | null> = {};
      for (const key of SETTING_KEYS) {
        const value = body[key];
        if (value !== null && value !== undefined && (!Number.isSafeInteger(value) || (value as number) < 0)) throw new HttpError(400, `${key} geçersiz`);
        next[key] = (value as number | null | undefined) ?? null;
      }
      web().settings[String(user.id)] = next;
      return json(200, settings_of(service, user));
    });

    router.get('/api/sync/ignore', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      return json(200, ignore_lists(service, user.id, optional_device(service, user, ctx)));
    });

    router.put('/api/sync/ignore', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      const lines = line_list(ctx.json());
      set_ignore_lines(service, user.id, optional_device(service, user, ctx), lines);
      return json(200, ignore_lists(service, user.id, optional_device(service, user, ctx)));
    });

    router.get('/api/sync/shares', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      const shares = web().shares;
      return json(200, {
        byMe: shares.filter((s) => s.ownerUserId === user.id).map((s) => share_view(service, s)),
        withMe: shares.filter((s) => s.friendUserId === user.id).map((s) => share_view(service, s)),
      });
    });

    router.post('/api/sync/shares', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      const body = ctx.object();
      const node = owned_node(service, user, Number(body.nodeId));
      const friend = typeof body.friendUserId === 'number' ? accounts.find_by_id(body.friendUserId) : undefined;
      if (friend === undefined || friend.id === user.id) throw new HttpError(400, 'Arkadaş bulunamadı');
      const mode = body.mode === 'rw' ? 'rw' : body.mode === 'ro' ? 'ro' : null;
      if (mode === null) throw new HttpError(400, 'Geçersiz mod');
      const share: ShareRecord = { id: web().nextShareId++, ownerUserId: user.id, friendUserId: friend.id, nodeId: node.id, mode, sinceVersionNo: node_versions(service, node.id).length };
      web().shares.push(share);
      return json(201, share_view(service, share));
    });

    router.patch('/api/sync/shares/:id', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      const share = web().shares.find((s) => s.id === id_param(ctx) && s.ownerUserId === user.id);
      if (share === undefined) throw new HttpError(404, 'Paylaşım bulunamadı');
      const mode = ctx.object().mode;
      if (mode !== 'ro' && mode !== 'rw') throw new HttpError(400, 'Geçersiz mod');
      share.mode = mode;
      return json(200, share_view(service, share));
    });

    router.delete('/api/sync/shares/:id', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      const data = web();
      const at = data.shares.findIndex((s) => s.id === id_param(ctx) && (s.ownerUserId === user.id || s.friendUserId === user.id));
      if (at < 0) throw new HttpError(404, 'Paylaşım bulunamadı');
      data.shares.splice(at, 1);
      return json(200, { ok: true });
    });

    // Seeds a file of a device's tree as if that device (or `authorDeviceId`, another device of the user
    // that mirrors the tree) had committed it, announcement included: {username, deviceId, path, content
    // (text), authorDeviceId?, conflict?, delete?}. Each call is one more version of the node.
    router.post('/__control/sync/web/files', (ctx) => {
      const body = ctx.object();
      const user = typeof body.username === 'string' ? accounts.find_by_name(body.username) : undefined;
      if (user === undefined) throw new HttpError(404, 'Kullanıcı yok');
      const device = owned_device(service, user, Number(body.deviceId));
      const author = body.authorDeviceId === undefined ? device : owned_device(service, user, Number(body.authorDeviceId));
      const path = typeof body.path === 'string' ? body.path.replace(/^\/+|\/+$/g, '') : '';
      if (path === '' || path.split('/').includes('..')) throw new HttpError(400, 'Geçersiz yol');
      let node = content_section(service).nodes.find((n) => n.userId === user.id && n.deviceId === device.id && n.path === path);
      node ??= new_node(service, { userId: user.id, deviceId: device.id, path, kind: 'file', versionId: null, isDeleted: false, hasConflict: false, authorDeviceId: author.id });
      const version = store_version(service, user.id, node.id, Buffer.from(typeof body.content === 'string' ? body.content : '', 'utf8'), author.id);
      if (body.delete === true) web().versionExtras[String(version.id)] = { isDelete: true };
      if (body.conflict === true) web().versionExtras[String(version.id)] = { isConflict: true };
      node.versionId = version.id;
      node.isDeleted = body.delete === true;
      node.hasConflict = body.conflict === true;
      node.authorDeviceId = author.id;
      record_change(service, node);
      announce_change(service, user.id, author.id);
      return json(200, { nodeId: node.id, versionId: version.id });
    });

    // What the page left on the service: the pending demote codes, settings and shares.
    router.get('/__control/sync/web', () => json(200, web()));
  },
};
