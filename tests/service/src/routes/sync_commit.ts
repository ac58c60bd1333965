// The folder sync's upload side: the device heartbeat, the ignore lists a device loads, the block check
// and store, and the commit that turns uploaded blocks into file versions.
//
// Commit rule, per change in the order sent, in the namespace of `targetDeviceId` (null: the calling
// device; otherwise one of the user's devices):
// - A deletion marks the path's live node deleted; a path without a live node is answered "ok" as it is.
//   A deletion whose `baseVersionId` is not the head (made without seeing a newer version) is a conflict
//   and deletes nothing: an edit wins over a deletion.
// - Content whose blocks are not all stored is answered "missing_blocks" with the missing digests.
// - A move (`movedFrom` naming a live node) takes that node to the new path, keeping its id; it is a
//   conflict when `baseVersionId` is not the node's head version or the new path holds another live node.
// - Otherwise the path's live node gets a new version, or a new node is made (a deleted node is revived).
//   Content based on another version than the head (or on none while a head exists) is a conflict: the
//   version is stored beside the head, which stays, and the node is marked as having a conflict.
// Every applied change appends one feed entry; the answer's `seq` is the feed position after the commit.
// A commit that moved the feed announces it with "SyncChanged" on the hub to the user's connections,
// except those registered as the committing device (it knows what it committed).

import { hash_token, type UserRecord } from '../accounts.ts';
import { HttpError, json, type RequestContext } from '../http.ts';
import type { RouteFamily, Service } from '../service.ts';
import {
  announce_change,
  content_section,
  find_node,
  has_block,
  ignore_lists,
  new_node,
  new_version,
  put_block,
  record_change,
  set_ignore_defaults,
  set_ignore_lines,
  type NodeRecord,
} from '../sync_content.ts';
import { optional_device } from './sync_web.ts';
import { devices_section, type DeviceRecord } from './sync_devices.ts';

export const CHECK_LIMIT = 5000;
export const COMMIT_LIMIT = 1000;

interface HeartbeatSection {
  lastSeen: Record<string, string>; // device id -> ISO time
}

function heartbeat_section(service: Service): HeartbeatSection {
  return service.store.section<HeartbeatSection>('syncHeartbeats', () => ({ lastSeen: {} }));
}

const DIGEST = /^[0-9a-f]{64}$/;

// The device named by the request's device headers; both are required here.
function device_of(service: Service, user: UserRecord, ctx: RequestContext): DeviceRecord {
  const idText = ctx.headers['x-sync-device'];
  const key = ctx.headers['x-sync-key'];
  if (typeof idText !== 'string' || typeof key !== 'string') throw new HttpError(401, 'Cihaz anahtarı geçersiz');
  const device = devices_section(service).devices.find((d) => String(d.id) === idText && d.userId === user.id);
  if (device === undefined || device.keyHash !== hash_token(key)) throw new HttpError(401, 'Cihaz anahtarı geçersiz');
  return device;
}

function text_list(value: unknown, name: string): string[] {
  if (!Array.isArray(value) || !value.every((v) => typeof v === 'string')) throw new HttpError(400, `"${name}" bir metin listesi olmalı`);
  return value as string[];
}

interface ChangeIn {
  path: string;
  kind: string;
  movedFrom?: string;
  size?: number;
  hash?: string;
  blocks?: string[];
  mtime?: string;
  baseVersionId?: number;
  delete?: boolean;
}

// A change as sent: absent fields stay absent; a null or a value of the wrong type is refused, so that
// a client that writes null for an absent field is caught.
function change_in(item: unknown): ChangeIn {
  if (typeof item !== 'object' || item === null || Array.isArray(item)) throw new HttpError(400, 'Geçersiz değişiklik');
  const c = item as Record<string, unknown>;
  const bad = (key: string): never => {
    throw new HttpError(400, `Geçersiz değişiklik alanı: ${key}`);
  };
  if (typeof c.path !== 'string' || c.path === '') bad('path');
  if (typeof c.kind !== 'string') bad('kind');
  const optional: [string, (v: unknown) => boolean][] = [
    ['movedFrom', (v) => typeof v === 'string'],
    ['size', (v) => Number.isSafeInteger(v) && (v as number) >= 0],
    ['hash', (v) => typeof v === 'string' && DIGEST.test(v)],
    ['blocks', (v) => Array.isArray(v) && v.every((b) => typeof b === 'string' && DIGEST.test(b))],
    ['mtime', (v) => typeof v === 'string'],
    ['baseVersionId', (v) => Number.isSafeInteger(v)],
    ['delete', (v) => typeof v === 'boolean'],
  ];
  for (const [key, valid] of optional) if (key in c && !valid(c[key])) bad(key);
  if (c.delete !== true && (c.hash === undefined || c.blocks === undefined || c.size === undefined)) bad('hash');
  return c as unknown as ChangeIn;
}

interface ResultOut {
  path: string;
  status: 'ok' | 'conflict' | 'missing_blocks';
  nodeId?: number | null;
  versionId?: number | null;
  headVersionId?: number | null;
  missingBlocks?: string[];
}

function live(node: NodeRecord | undefined): node is NodeRecord {
  return node !== undefined && !node.isDeleted;
}

export const syncCommit: RouteFamily = {
  name: 'sync_commit',
  register(router, service) {
    const { accounts } = service;

    router.post('/api/sync/heartbeat', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      const device = device_of(service, user, ctx);
      heartbeat_section(service).lastSeen[String(device.id)] = new Date().toISOString();
      return json(200, { ok: true });
    });

    router.get('/api/sync/ignore', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      // The page asks without device headers: it reads the lists it edits.
      if (ctx.headers['x-sync-device'] === undefined && ctx.headers['x-sync-key'] === undefined) {
        return json(200, ignore_lists(service, user.id, optional_device(service, user, ctx)));
      }
      const device = device_of(service, user, ctx);
      const asked = ctx.query.get('deviceId');
      if (asked !== null && asked !== String(device.id)) throw new HttpError(403, 'Başka bir cihazın listesi');
      return json(200, ignore_lists(service, user.id, device.id));
    });

    router.post('/api/sync/blocks/check', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      device_of(service, user, ctx);
      const hashes = text_list(ctx.object().hashes, 'hashes');
      if (hashes.length === 0 || hashes.length > CHECK_LIMIT) throw new HttpError(400, `En az 1, en çok ${CHECK_LIMIT} özet`);
      return json(200, { missing: hashes.filter((h) => !has_block(service, user.id, h)) });
    });

    router.put('/api/sync/blocks/:hash', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      device_of(service, user, ctx);
      const hash = ctx.params.hash ?? '';
      if (!DIGEST.test(hash)) throw new HttpError(400, 'Geçersiz blok özeti');
      if (!put_block(service, user.id, hash, ctx.bodyBytes)) throw new HttpError(400, 'Blok içeriği özetiyle uyuşmuyor');
      return json(200, { ok: true });
    });

    router.post('/api/sync/commit', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      const caller = device_of(service, user, ctx);
      const body = ctx.object();
      const target = body.targetDeviceId;
      let ns: number;
      if (target === null || target === undefined) {
        ns = caller.id;
      } else {
        if (!Number.isSafeInteger(target)) throw new HttpError(400, 'targetDeviceId bir sayı olmalı');
        const device = devices_section(service).devices.find((d) => d.id === target && d.userId === user.id);
        if (device === undefined) throw new HttpError(404, 'Cihaz bulunamadı');
        ns = device.id;
      }
      if (!Array.isArray(body.changes)) throw new HttpError(400, 'changes bir liste olmalı');
      if (body.changes.length > COMMIT_LIMIT) throw new HttpError(400, `En çok ${COMMIT_LIMIT} değişiklik`);
      const changes = body.changes.map(change_in);
      const seqBefore = content_section(service).seq;

      const results: ResultOut[] = [];
      for (const c of changes) {
        const at = find_node(service, user.id, ns, c.path);
        if (c.delete === true) {
          if (at === undefined || at.isDeleted) {
            results.push({ path: c.path, status: 'ok', nodeId: at?.id ?? null, versionId: at?.versionId ?? null });
            continue;
          }
          // A deletion of a version that is no longer the head was made without seeing the newer one:
          // the edit wins, the node stays, and the deleting device gets the head with its next pull.
          if (c.baseVersionId !== undefined && c.baseVersionId !== at.versionId) {
            results.push({ path: c.path, status: 'conflict', nodeId: at.id, versionId: null, headVersionId: at.versionId });
            continue;
          }
          at.isDeleted = true;
          at.authorDeviceId = caller.id;
          record_change(service, at);
          results.push({ path: c.path, status: 'ok', nodeId: at.id, versionId: at.versionId });
          continue;
        }
        const blocks = c.blocks ?? [];
        const missing = [...new Set(blocks.filter((b) => !has_block(service, user.id, b)))];
        if (missing.length > 0) {
          results.push({ path: c.path, status: 'missing_blocks', missingBlocks: missing });
          continue;
        }
        const version = (nodeId: number) =>
          new_version(service, { nodeId, size: c.size ?? 0, hash: c.hash ?? '', blocks, mtime: c.mtime ?? null, authorDeviceId: caller.id });

        const source = c.movedFrom === undefined ? undefined : find_node(service, user.id, ns, c.movedFrom);
        if (live(source)) {
          if (c.baseVersionId !== source.versionId || (live(at) && at.id !== source.id)) {
            const head = live(at) && at.id !== source.id ? at : source;
            results.push({ path: c.path, status: 'conflict', nodeId: head.id, versionId: null, headVersionId: head.versionId });
            continue;
          }
          if (at !== undefined && at.id !== source.id) at.path = `${at.path}\u0000${at.id}`; // a deleted node gives way
          source.path = c.path;
          const head = source.versionId === null ? undefined : content_section(service).versions.find((v) => v.id === source.versionId);
          if (head === undefined || head.hash !== c.hash) source.versionId = version(source.id).id;
          source.authorDeviceId = caller.id;
          record_change(service, source);
          results.push({ path: c.path, status: 'ok', nodeId: source.id, versionId: source.versionId });
          continue;
        }

        if (live(at) && c.baseVersionId !== at.versionId) {
          const stored = version(at.id);
          at.hasConflict = true;
          // The committing device made this change: it learns of the conflict from the answer, and skips
          // the feed entry like any of its own commits; the other devices see the conflict in the feed.
          at.authorDeviceId = caller.id;
          record_change(service, at);
          results.push({ path: c.path, status: 'conflict', nodeId: at.id, versionId: stored.id, headVersionId: at.versionId });
          continue;
        }
        const node = at ?? new_node(service, { userId: user.id, deviceId: ns, path: c.path, kind: 'file', versionId: null, isDeleted: false, hasConflict: false, authorDeviceId: caller.id });
        node.versionId = version(node.id).id;
        node.isDeleted = false;
        node.authorDeviceId = caller.id;
        record_change(service, node);
        results.push({ path: c.path, status: 'ok', nodeId: node.id, versionId: node.versionId });
      }
      const seq = content_section(service).seq;
      if (seq !== seqBefore) announce_change(service, user.id, caller.id);
      return json(200, { results, seq });
    });

    // Control: the ignore lists a device loads ({username, deviceId?, defaults?, global?, device?}).
    router.post('/__control/sync/ignore', (ctx) => {
      const body = ctx.object();
      const user = accounts.find_by_name(typeof body.username === 'string' ? body.username : '');
      if (!user) throw new HttpError(404, 'Kullanıcı yok');
      if (body.defaults !== undefined) set_ignore_defaults(service, text_list(body.defaults, 'defaults'));
      if (body.global !== undefined) set_ignore_lines(service, user.id, null, text_list(body.global, 'global'));
      if (body.device !== undefined) {
        if (!Number.isSafeInteger(body.deviceId)) throw new HttpError(400, 'deviceId gerekli');
        set_ignore_lines(service, user.id, body.deviceId as number, text_list(body.device, 'device'));
      }
      return json(200, { ok: true });
    });

    // Control: what the service holds of a user's synced files (live and deleted nodes with their head).
    router.get('/__control/sync/nodes/:username', (ctx) => {
      const user = accounts.find_by_name(ctx.params.username ?? '');
      if (!user) throw new HttpError(404, 'Kullanıcı yok');
      const data = content_section(service);
      return json(200, {
        seq: data.seq,
        nodes: data.nodes
          .filter((n) => n.userId === user.id)
          .map((n) => {
            const head = data.versions.find((v) => v.id === n.versionId);
            return { ...n, size: head?.size ?? null, hash: head?.hash ?? null, blocks: head?.blocks ?? null };
          }),
      });
    });
  },
};
