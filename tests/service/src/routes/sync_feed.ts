// What a device reads of the folder sync's content: the change feed (paged, in sequence order, with
// `more`), single blocks by digest, the versions of a node and the whole content of a version. The
// control endpoints let a test act as another device (write, move, delete a file or folder in any
// device's tree, which lands in the feed like a commit would), put a raw entry into the feed, and make a
// version download break off or stall after a number of bytes, wait until the test releases it, or send
// more bytes than the version holds (a block too).

import type { IncomingHttpHeaders, ServerResponse } from 'node:http';
import { hash_token, type UserRecord } from '../accounts.ts';
import { HttpError, bool_field, int_field, json, no_content, text_field } from '../http.ts';
import type { StreamContext } from '../router.ts';
import type { RouteFamily, Service } from '../service.ts';
import {
  BLOCK_SIZE,
  content_section,
  feed_after,
  find_node,
  get_block,
  new_node,
  new_version,
  node_by_id,
  put_block,
  record_change,
  sha256_hex,
  version_by_id,
  type FeedEntry,
  type NodeRecord,
  type VersionRecord,
} from '../sync_content.ts';
import { devices_section } from './sync_devices.ts';

// Pages are never longer than this, whatever `limit` asks for.
const MAX_PAGE = 1000;

// A download told to break off (`cut`: the connection is closed), to stall (the answer stays open until
// the client goes away) or to wait until the test releases it (`hold`) once `after` bytes of the body are
// out (a hold with `after` null waits before the head); or (`extra`) to send `extra` filler bytes after
// the version's, with a Content-Length that counts them or (`announce` false) none at all.
interface DownloadFault {
  versionId: number;
  after: number | null;
  mode: 'cut' | 'stall' | 'hold' | 'extra';
  extra: number;
  announce: boolean;
  remaining: number | null;
}

// A device that names itself with its headers must be the user's and hold its key; a request without
// them (the page) is the user alone.
function check_device(service: Service, user: UserRecord, headers: IncomingHttpHeaders): void {
  const id = headers['x-sync-device'];
  const key = headers['x-sync-key'];
  if (id === undefined && key === undefined) return;
  const device =
    typeof id === 'string' && typeof key === 'string'
      ? devices_section(service).devices.find((d) => String(d.id) === id && d.userId === user.id)
      : undefined;
  if (device === undefined || typeof key !== 'string' || device.keyHash !== hash_token(key)) {
    throw new HttpError(401, 'Cihaz anahtarı geçersiz');
  }
}

function whole_param(text: string | undefined, what: string): number {
  const value = Number(text);
  if (text === undefined || text.trim() === '' || !Number.isSafeInteger(value) || value < 0) throw new HttpError(400, `Geçersiz ${what}`);
  return value;
}

function public_entry(entry: FeedEntry): Omit<FeedEntry, 'userId'> {
  const { userId: _userId, ...rest } = entry;
  return rest;
}

function version_bytes(service: Service, userId: number, version: VersionRecord): Buffer {
  const parts: Buffer[] = [];
  for (const hash of version.blocks) {
    const block = get_block(service, userId, hash);
    if (block === undefined) throw new HttpError(500, `blok eksik: ${hash}`);
    parts.push(block);
  }
  return Buffer.concat(parts);
}

function author_name(service: Service, deviceId: number | null): string | null {
  if (deviceId === null) return null;
  return devices_section(service).devices.find((d) => d.id === deviceId)?.name ?? null;
}

function user_by_name(service: Service, body: Record<string, unknown>): UserRecord {
  const user = service.accounts.find_by_name(text_field(body, 'username') ?? '');
  if (user === undefined) throw new HttpError(404, 'no such user');
  return user;
}

// Writes the bytes, then calls `then` once they have left (or at once when the client is gone).
function write_then(res: ServerResponse, bytes: Buffer, then: () => void): void {
  if (res.destroyed) return;
  res.write(bytes, () => then());
}

// Writes `count` filler bytes in pieces, waiting for the socket to drain, then ends the answer; stops
// when the client goes away. Counts what it wrote in `sent`.
function write_filler(res: ServerResponse, count: number, sent: { bytes: number }): void {
  const piece = Buffer.alloc(64 * 1024, 0x7a);
  const next = (): void => {
    while (sent.bytes < count && !res.destroyed) {
      const n = Math.min(piece.length, count - sent.bytes);
      sent.bytes += n;
      if (!res.write(n === piece.length ? piece : piece.subarray(0, n))) return void res.once('drain', next);
    }
    if (!res.destroyed) res.end();
  };
  res.socket?.once('close', () => res.destroy());
  next();
}

// Seeds one change as another device's commit would make it: a file's new content (blocks stored under
// their digests, a new version), a move (`movedFrom`), a deletion (`delete`) or a folder (`kind` "dir").
function seed_change(service: Service, body: Record<string, unknown>): { entry: FeedEntry; node: NodeRecord; version: VersionRecord | null } {
  const user = user_by_name(service, body);
  const deviceId = int_field(body, 'deviceId');
  const path = text_field(body, 'path');
  if (deviceId === undefined || path === undefined) throw new HttpError(400, 'deviceId and path are required');
  const kind = text_field(body, 'kind') ?? 'file';
  if (kind !== 'file' && kind !== 'dir') throw new HttpError(400, 'kind must be "file" or "dir"');
  const movedFrom = text_field(body, 'movedFrom');
  const remove = bool_field(body, 'delete') ?? false;
  const hasConflict = bool_field(body, 'hasConflict') ?? false;
  const authorDeviceId = 'authorDeviceId' in body && body.authorDeviceId === null ? null : (int_field(body, 'authorDeviceId') ?? null);
  const content = text_field(body, 'contentBase64');

  let node = find_node(service, user.id, deviceId, movedFrom ?? path);
  if (movedFrom !== undefined && node === undefined) throw new HttpError(404, `no node at ${movedFrom}`);
  if (node === undefined) {
    if (remove) throw new HttpError(404, `no node at ${path}`);
    node = new_node(service, { userId: user.id, deviceId, path, kind, versionId: null, isDeleted: false, hasConflict: false, authorDeviceId });
  }
  let version: VersionRecord | null = null;
  if (content !== undefined) {
    if (kind !== 'file' || remove) throw new HttpError(400, 'only a live file has content');
    const bytes = Buffer.from(content, 'base64');
    const blocks: string[] = [];
    for (let at = 0; at < bytes.length; at += BLOCK_SIZE) {
      const block = bytes.subarray(at, Math.min(bytes.length, at + BLOCK_SIZE));
      const hash = sha256_hex(block);
      put_block(service, user.id, hash, Buffer.from(block));
      blocks.push(hash);
    }
    version = new_version(service, { nodeId: node.id, size: bytes.length, hash: sha256_hex(bytes), blocks, mtime: null, authorDeviceId });
    node.versionId = version.id;
  } else if (kind === 'file' && !remove && movedFrom === undefined) {
    throw new HttpError(400, 'a file change needs contentBase64, movedFrom or delete');
  }
  Object.assign(node, { path, kind, isDeleted: remove, hasConflict, authorDeviceId });
  return { entry: record_change(service, node), node, version };
}

export const syncFeed: RouteFamily = {
  name: 'sync_feed',
  register(router, service) {
    const { accounts } = service;
    const downloadFaults: DownloadFault[] = [];
    // Held downloads by version id, each released by the control call or by its client going away.
    const held = new Map<number, Array<() => void>>();
    // What the last download with extra bytes had sent of them when it ended.
    let extraSent = { bytes: 0 };
    const hold = (versionId: number, res: ServerResponse): Promise<void> =>
      new Promise((resolve) => {
        const release = (): void => {
          const list = held.get(versionId) ?? [];
          if (list.includes(release)) list.splice(list.indexOf(release), 1);
          if (list.length === 0) held.delete(versionId);
          resolve();
        };
        held.set(versionId, [...(held.get(versionId) ?? []), release]);
        res.once('close', release);
      });

    const take_download_fault = (versionId: number): DownloadFault | null => {
      const index = downloadFaults.findIndex((f) => f.versionId === versionId);
      if (index < 0) return null;
      const fault = downloadFaults[index]!;
      if (fault.remaining !== null && --fault.remaining <= 0) downloadFaults.splice(index, 1);
      return fault;
    };

    router.get('/api/sync/changes', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      check_device(service, user, ctx.headers);
      const since = whole_param(ctx.query.get('since') ?? '0', 'since');
      const limitText = ctx.query.get('limit');
      const limit = limitText === null ? 500 : Math.min(MAX_PAGE, Math.max(1, whole_param(limitText, 'limit')));
      const page = feed_after(service, user.id, since, limit);
      return json(200, { changes: page.changes.map(public_entry), more: page.more, seq: page.seq });
    });

    // A block told to go on after its bytes with filler ones, without a length: digest -> filler bytes.
    const blockFaults = new Map<string, number>();

    router.stream('GET', '/api/sync/blocks/:hash', async ({ req, res, params, headers }: StreamContext) => {
      const user = accounts.authenticate(req.headers);
      check_device(service, user, req.headers);
      const hash = params.hash ?? '';
      const block = get_block(service, user.id, hash);
      if (block === undefined) throw new HttpError(404, 'Blok bulunamadı');
      const extra = blockFaults.get(hash);
      if (extra === undefined) {
        res.writeHead(200, { ...headers, 'Content-Type': 'application/octet-stream', 'Content-Length': String(block.length) });
        res.end(block);
        return;
      }
      res.writeHead(200, { ...headers, 'Content-Type': 'application/octet-stream' });
      extraSent = { bytes: 0 };
      const sent = extraSent;
      write_then(res, block, () => write_filler(res, extra, sent));
    });

    router.get('/api/sync/nodes/:id/versions', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      check_device(service, user, ctx.headers);
      const node = node_by_id(service, user.id, whole_param(ctx.params.id, 'düğüm'));
      if (node === undefined) throw new HttpError(404, 'Düğüm bulunamadı');
      const versions = content_section(service).versions.filter((v) => v.nodeId === node.id);
      const list = versions.map((v, i) => ({
        id: v.id,
        nodeId: v.nodeId,
        versionNo: i + 1,
        size: v.size,
        hash: v.hash,
        blocks: v.blocks,
        mtime: v.mtime,
        createdAt: v.createdAt,
        authorDeviceId: v.authorDeviceId,
        authorDeviceName: author_name(service, v.authorDeviceId),
        authorUsername: user.username,
        note: null,
        isCurrent: v.id === node.versionId,
        isDelete: false,
        isConflict: false,
      }));
      return json(200, list.reverse());
    });

    router.stream('GET', '/api/sync/versions/:id/download', async ({ req, res, params, headers }: StreamContext) => {
      const user = accounts.authenticate(req.headers);
      check_device(service, user, req.headers);
      const version = version_by_id(service, whole_param(params.id, 'sürüm'));
      const node = version === undefined ? undefined : node_by_id(service, user.id, version.nodeId);
      if (version === undefined || node === undefined) throw new HttpError(404, 'Sürüm bulunamadı');
      const bytes = version_bytes(service, user.id, version);
      const fault = take_download_fault(version.id);
      if (fault?.mode === 'hold' && fault.after === null) {
        await hold(version.id, res);
        if (res.destroyed) return;
      }
      if (fault?.mode === 'extra') {
        const length = fault.announce ? { 'Content-Length': String(bytes.length + fault.extra) } : {};
        res.writeHead(200, { ...headers, 'Content-Type': 'application/octet-stream', ...length });
        extraSent = { bytes: 0 };
        const sent = extraSent;
        write_then(res, bytes, () => write_filler(res, fault.extra, sent));
        return;
      }
      res.writeHead(200, { ...headers, 'Content-Type': 'application/octet-stream', 'Content-Length': String(bytes.length) });
      if (fault === null || fault.after === null) {
        res.end(bytes);
        return;
      }
      const part = bytes.subarray(0, Math.min(fault.after, bytes.length));
      if (fault.mode === 'cut') {
        write_then(res, part, () => res.socket?.destroy());
      } else if (fault.mode === 'hold') {
        write_then(res, part, () => {
          void hold(version.id, res).then(() => {
            if (!res.destroyed) res.end(bytes.subarray(part.length));
          });
        });
      } else {
        write_then(res, part, () => undefined);
        res.socket?.once('close', () => res.destroy());
      }
    });

    // ---- control -------------------------------------------------------------------------------------

    router.post('/__control/sync/changes', (ctx) => {
      const { entry, node, version } = seed_change(service, ctx.object());
      return json(201, { entry: public_entry(entry), nodeId: node.id, versionId: version?.id ?? node.versionId, hash: version?.hash ?? entry.hash });
    });

    // A feed entry exactly as given (only `seq` is assigned), for answers no honest commit makes: paths
    // that leave their folder, hashes that are not the content's, ids of nothing.
    router.post('/__control/sync/feed-entry', (ctx) => {
      const body = ctx.object();
      const user = user_by_name(service, body);
      const fields = body.entry;
      if (typeof fields !== 'object' || fields === null || Array.isArray(fields)) throw new HttpError(400, 'entry must be an object');
      const data = content_section(service);
      const entry = { ...(fields as Record<string, unknown>), userId: user.id, seq: ++data.seq } as unknown as FeedEntry;
      data.feed.push(entry);
      return json(201, public_entry(entry));
    });

    router.get('/__control/sync/feed', (ctx) => {
      const user = service.accounts.find_by_name(ctx.query.get('username') ?? '');
      if (user === undefined) throw new HttpError(404, 'no such user');
      return json(200, content_section(service).feed.filter((e) => e.userId === user.id).map(public_entry));
    });

    // {versionId, and one of cutAfter, stallAfter, holdAfter (bytes), holdHead (true) or extraBytes (with
    // announce, default true), times}.
    router.post('/__control/sync/download-fault', (ctx) => {
      const body = ctx.object();
      const versionId = int_field(body, 'versionId');
      const cutAfter = int_field(body, 'cutAfter');
      const stallAfter = int_field(body, 'stallAfter');
      const holdAfter = int_field(body, 'holdAfter');
      const holdHead = bool_field(body, 'holdHead') === true;
      const extraBytes = int_field(body, 'extraBytes');
      const times = int_field(body, 'times');
      const given = [cutAfter, stallAfter, holdAfter, extraBytes].filter((v) => v !== undefined).length + (holdHead ? 1 : 0);
      if (versionId === undefined || given !== 1) {
        throw new HttpError(400, 'versionId and exactly one of cutAfter, stallAfter, holdAfter, holdHead or extraBytes are required');
      }
      const fault: DownloadFault = {
        versionId,
        after: cutAfter ?? stallAfter ?? holdAfter ?? null,
        mode: cutAfter !== undefined ? 'cut' : stallAfter !== undefined ? 'stall' : extraBytes !== undefined ? 'extra' : 'hold',
        extra: extraBytes ?? 0,
        announce: bool_field(body, 'announce') ?? true,
        remaining: times ?? null,
      };
      downloadFaults.push(fault);
      return json(201, fault);
    });

    router.delete('/__control/sync/download-fault', () => {
      downloadFaults.length = 0;
      return no_content();
    });

    // {hash, extraBytes}: the block goes on with that many filler bytes, until the faults are cleared.
    router.post('/__control/sync/block-fault', (ctx) => {
      const body = ctx.object();
      const hash = text_field(body, 'hash');
      const extraBytes = int_field(body, 'extraBytes');
      if (hash === undefined || extraBytes === undefined) throw new HttpError(400, 'hash and extraBytes are required');
      blockFaults.set(hash, extraBytes);
      return json(201, { hash, extraBytes });
    });

    router.delete('/__control/sync/block-fault', () => {
      blockFaults.clear();
      return no_content();
    });

    // Lets the held downloads of a version go on; answers how many there were.
    router.post('/__control/sync/download-release', (ctx) => {
      const versionId = int_field(ctx.object(), 'versionId');
      if (versionId === undefined) throw new HttpError(400, 'versionId is required');
      const waiting = [...(held.get(versionId) ?? [])];
      for (const release of waiting) release();
      return json(200, { released: waiting.length });
    });

    // The downloads held now, by version id, and how many filler bytes the last download or block with
    // extra bytes had sent when it ended or was left.
    router.get('/__control/sync/download-state', () =>
      json(200, { held: Object.fromEntries([...held].map(([id, list]) => [id, list.length])), extraSent: extraSent.bytes }),
    );
  },
};
