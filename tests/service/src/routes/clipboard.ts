// The clipboard pool: items that a device sends (a text in the request, an image or a file as blocks
// already in the block store), listed and fetched by the account's devices, downloaded whole, and pushed
// to the account's hub connections as "ClipboardAdded". A pushed or listed text is cut to its first
// PREVIEW_CHARS characters and marked truncated; the item itself keeps the whole text.

import { HttpError, json, no_content, type RequestContext } from '../http.ts';
import type { RouteFamily, Service } from '../service.ts';
import { get_block, has_block } from '../sync_content.ts';
import { calling_device, devices_section } from './sync_devices.ts';

export const PREVIEW_CHARS = 1000;
const TEXT_LIMIT = 262144;
const SIZE_LIMIT = 52428800;

interface ClipRecord {
  id: number;
  userId: number;
  deviceId: number;
  deviceName: string | null;
  kind: 'text' | 'image' | 'file';
  mime: string | null;
  fileName: string | null;
  size: number | null;
  hash: string | null;
  createdAt: string;
  text: string | null;
  blocks: string[] | null;
}

interface ClipSection {
  nextId: number;
  items: ClipRecord[];
}

function section(service: Service): ClipSection {
  return service.store.section<ClipSection>('clipboard', () => ({ nextId: 1, items: [] }));
}

function view(item: ClipRecord, whole: boolean): Record<string, unknown> {
  const cut = !whole && item.text !== null && item.text.length > PREVIEW_CHARS;
  return {
    id: item.id,
    deviceId: item.deviceId,
    deviceName: item.deviceName,
    kind: item.kind,
    mime: item.mime,
    fileName: item.fileName,
    size: item.size,
    hash: item.hash,
    createdAt: item.createdAt,
    text: cut ? item.text!.slice(0, PREVIEW_CHARS) : item.text,
    textTruncated: item.kind === 'text' ? cut : null,
    blocks: item.blocks,
  };
}

const HASH = /^[0-9a-f]{64}$/;

export const clipboard: RouteFamily = {
  name: 'clipboard',
  register(router, service) {
    const { accounts } = service;

    const caller = (ctx: RequestContext) => {
      const user = accounts.authenticate(ctx.headers);
      return { user, device: calling_device(devices_section(service), user, ctx.headers) };
    };
    const owned = (ctx: RequestContext, userId: number): ClipRecord => {
      const id = Number(ctx.params.id);
      const item = section(service).items.find((i) => i.id === id && i.userId === userId);
      if (item === undefined) throw new HttpError(404, 'Pano öğesi bulunamadı');
      return item;
    };

    router.post('/api/sync/clipboard', (ctx) => {
      const { user, device } = caller(ctx);
      if (device === null) throw new HttpError(401, 'Cihaz kayıtlı değil');
      const body = ctx.object();
      const data = section(service);
      const base = { id: data.nextId, userId: user.id, deviceId: device.id, deviceName: device.name, createdAt: new Date().toISOString() };
      let item: ClipRecord;
      if (body.kind === 'text') {
        if (typeof body.text !== 'string') throw new HttpError(400, 'text gerekli');
        if (Buffer.byteLength(body.text) > TEXT_LIMIT) throw new HttpError(413, "Metin 256 KB'den büyük");
        item = { ...base, kind: 'text', mime: null, fileName: null, size: Buffer.byteLength(body.text), hash: null, text: body.text, blocks: null };
      } else if (body.kind === 'image' || body.kind === 'file') {
        const { mime, fileName, size, hash, blocks } = body;
        if (typeof mime !== 'string' || typeof fileName !== 'string' || !Number.isSafeInteger(size) || typeof hash !== 'string' || !HASH.test(hash)) {
          throw new HttpError(400, 'Geçersiz pano öğesi');
        }
        if (!Array.isArray(blocks) || !blocks.every((b) => typeof b === 'string' && HASH.test(b))) throw new HttpError(400, 'Geçersiz blok listesi');
        if ((size as number) > SIZE_LIMIT) throw new HttpError(413, 'Dosya 50 MB sınırını aşıyor');
        const missing = (blocks as string[]).filter((b) => !has_block(service, user.id, b));
        if (missing.length > 0) throw new HttpError(400, 'Eksik bloklar', { missing });
        item = { ...base, kind: body.kind, mime, fileName, size: size as number, hash, text: null, blocks: blocks as string[] };
      } else {
        throw new HttpError(400, 'Geçersiz tür');
      }
      data.nextId++;
      data.items.push(item);
      service.hub.push(user.username, 'ClipboardAdded', [view(item, false)]);
      return json(200, view(item, true));
    });

    // One row per device that has items, or that is one of the account's devices; newest item as `last`.
    router.get('/api/sync/clipboard/summary', (ctx) => {
      const { user } = caller(ctx);
      const mine = section(service).items.filter((i) => i.userId === user.id);
      const devices = devices_section(service).devices.filter((d) => d.userId === user.id);
      const ids = new Set([...devices.map((d) => d.id), ...mine.map((i) => i.deviceId)]);
      return json(
        200,
        [...ids].map((deviceId) => {
          const device = devices.find((d) => d.id === deviceId);
          const items = mine.filter((i) => i.deviceId === deviceId).sort((a, b) => b.id - a.id);
          return {
            deviceId,
            deviceName: device?.name ?? items[0]?.deviceName ?? `#${deviceId}`,
            platform: device?.platform ?? null,
            status: device?.status ?? null,
            count: items.length,
            last: items.length > 0 ? view(items[0]!, false) : null,
          };
        }),
      );
    });

    // Newest first; "deviceId" keeps one device's items, "before" those older than an item, "limit" a page.
    router.get('/api/sync/clipboard', (ctx) => {
      const { user } = caller(ctx);
      const deviceId = ctx.query.get('deviceId');
      const before = ctx.query.get('before');
      const limit = Math.min(Math.max(Number(ctx.query.get('limit') ?? 200) || 200, 1), 500);
      const items = section(service)
        .items.filter((i) => i.userId === user.id)
        .filter((i) => deviceId === null || i.deviceId === Number(deviceId))
        .filter((i) => before === null || i.id < Number(before))
        .sort((a, b) => b.id - a.id)
        .slice(0, limit);
      return json(200, items.map((i) => view(i, false)));
    });

    // Clears the pool, or one device's items with "deviceId"; the account's devices hear of it.
    router.delete('/api/sync/clipboard', (ctx) => {
      const { user } = caller(ctx);
      const deviceText = ctx.query.get('deviceId');
      const deviceId = deviceText === null ? null : Number(deviceText);
      const data = section(service);
      data.items = data.items.filter((i) => i.userId !== user.id || (deviceId !== null && i.deviceId !== deviceId));
      service.hub.push(user.username, 'ClipboardRemoved', [deviceId === null ? {} : { deviceId, count: 0 }]);
      return no_content();
    });

    router.get('/api/sync/clipboard/:id', (ctx) => {
      const { user } = caller(ctx);
      return json(200, view(owned(ctx, user.id), true));
    });

    router.get('/api/sync/clipboard/:id/download', (ctx) => {
      const { user } = caller(ctx);
      const item = owned(ctx, user.id);
      if (item.blocks === null) throw new HttpError(400, 'Bu öğenin dosyası yok');
      const parts = item.blocks.map((b) => get_block(service, user.id, b));
      if (parts.some((p) => p === undefined)) throw new HttpError(410, 'Öğenin blokları artık yok');
      const bytes = Buffer.concat(parts as Buffer[]);
      const disposition = ctx.query.get('inline') === 'true' ? 'inline' : 'attachment';
      return {
        status: 200,
        headers: {
          'Content-Type': item.mime ?? 'application/octet-stream',
          'Content-Disposition': `${disposition}; filename*=UTF-8''${encodeURIComponent(item.fileName ?? 'pano')}`,
        },
        body: bytes,
      };
    });

    router.delete('/api/sync/clipboard/:id', (ctx) => {
      const { user } = caller(ctx);
      const item = owned(ctx, user.id);
      const data = section(service);
      data.items = data.items.filter((i) => i !== item);
      service.hub.push(user.username, 'ClipboardRemoved', [{ id: item.id, deviceId: item.deviceId }]);
      return no_content();
    });
  },
};
