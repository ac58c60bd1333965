// The folder sync's devices: a signed-in user registers the machine it runs on, finds it again by its
// fingerprint, takes a known registration over with a new key, and publishes the device's folders and
// mirrors. A device authenticates with "X-Sync-Device" and "X-Sync-Key" besides the bearer token; keys
// are stored only as hashes.

import type { IncomingHttpHeaders } from 'node:http';
import { hash_token, random_token, type UserRecord } from '../accounts.ts';
import { HttpError, json, text_field, type RequestContext } from '../http.ts';
import type { RouteFamily, Service } from '../service.ts';

export interface RootRecord {
  localPath: string;
  relPath: string;
  kind: string;
  mode: string;
  enabled: boolean;
}

export interface MirrorRecord {
  sourceDeviceId: number;
  sourcePath: string;
  enabled: boolean;
}

export interface DeviceRecord {
  id: number;
  userId: number;
  name: string;
  platform: string;
  slug: string;
  fingerprint: string;
  keyHash: string;
  roots: RootRecord[];
  mirrors: MirrorRecord[];
  createdAt: string;
  // The last request the device itself authenticated (absent until its first one).
  lastSeenAt?: string;
  // "revoked" once the user demoted the device; absent while it is active.
  status?: string;
  // The device this one took the place of when it registered.
  replacedDeviceId?: number | null;
}

interface DevicesSection {
  nextDeviceId: number;
  devices: DeviceRecord[];
}

export function devices_section(service: Service): DevicesSection {
  return service.store.section<DevicesSection>('syncDevices', () => ({ nextDeviceId: 1, devices: [] }));
}

// The device as the service's answers carry it (never its key).
export function device_view(device: DeviceRecord): Record<string, unknown> {
  return {
    id: device.id,
    name: device.name,
    platform: device.platform,
    slug: device.slug,
    createdAt: device.createdAt,
    lastSeenAt: device.lastSeenAt ?? null,
    status: device.status ?? 'active',
    replacedDeviceId: device.replacedDeviceId ?? null,
  };
}

// A slug from the name: lower-case ASCII letters and digits joined by "-", unique among the user's devices.
function make_slug(data: DevicesSection, userId: number, name: string, except: number | null): string {
  const base =
    name
      .normalize('NFKD')
      .replace(/[\u0300-\u036f]/g, '')
      .replace(/ı/g, 'i')
      .toLowerCase()
      .replace(/[^a-z0-9]+/g, '-')
      .replace(/^-+|-+$/g, '') || 'device';
  const taken = new Set(data.devices.filter((d) => d.userId === userId && d.id !== except).map((d) => d.slug));
  let slug = base;
  for (let n = 2; taken.has(slug); n++) slug = `${base}-${n}`;
  return slug;
}

function device_id_param(ctx: RequestContext): number {
  const id = Number(ctx.params.id);
  if (!Number.isSafeInteger(id)) throw new HttpError(400, 'Geçersiz cihaz');
  return id;
}

function owned_device(data: DevicesSection, user: UserRecord, id: number): DeviceRecord {
  const device = data.devices.find((d) => d.id === id && d.userId === user.id);
  if (device === undefined) throw new HttpError(404, 'Cihaz bulunamadı');
  return device;
}

// The calling device when the request names one; its key must match. Absent headers mean the page itself.
export function calling_device(data: DevicesSection, user: UserRecord, headers: IncomingHttpHeaders): DeviceRecord | null {
  const idText = headers['x-sync-device'];
  const key = headers['x-sync-key'];
  if (idText === undefined && key === undefined) return null;
  if (typeof idText !== 'string' || typeof key !== 'string') throw new HttpError(401, 'Cihaz anahtarı geçersiz');
  const device = data.devices.find((d) => String(d.id) === idText && d.userId === user.id);
  if (device === undefined || device.keyHash !== hash_token(key)) throw new HttpError(401, 'Cihaz anahtarı geçersiz');
  device.lastSeenAt = new Date().toISOString();
  return device;
}

function fingerprint_field(body: Record<string, unknown>): string {
  const fingerprint = text_field(body, 'fingerprint');
  if (fingerprint === undefined || !/^[0-9a-f]{64}$/.test(fingerprint)) throw new HttpError(400, 'fingerprint gerekli');
  return fingerprint;
}

function array_body(ctx: RequestContext): Record<string, unknown>[] {
  const value = ctx.json();
  if (!Array.isArray(value) || !value.every((item) => typeof item === 'object' && item !== null && !Array.isArray(item))) {
    throw new HttpError(400, 'Liste bekleniyordu');
  }
  return value as Record<string, unknown>[];
}

function root_record(item: Record<string, unknown>): RootRecord {
  const { localPath, relPath, kind, mode, enabled } = item;
  if (typeof localPath !== 'string' || typeof relPath !== 'string' || typeof kind !== 'string' || typeof mode !== 'string' || typeof enabled !== 'boolean') {
    throw new HttpError(400, 'Geçersiz klasör');
  }
  return { localPath, relPath, kind, mode, enabled };
}

function mirror_record(item: Record<string, unknown>): MirrorRecord {
  const { sourceDeviceId, sourcePath, enabled } = item;
  if (!Number.isSafeInteger(sourceDeviceId) || typeof sourcePath !== 'string' || typeof enabled !== 'boolean') {
    throw new HttpError(400, 'Geçersiz ayna');
  }
  return { sourceDeviceId: sourceDeviceId as number, sourcePath, enabled };
}

export const syncDevices: RouteFamily = {
  name: 'sync_devices',
  register(router, service) {
    const { accounts } = service;
    const data = (): DevicesSection => devices_section(service);

    router.get('/api/sync/devices', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      calling_device(data(), user, ctx.headers);
      return json(200, data().devices.filter((d) => d.userId === user.id).map(device_view));
    });

    router.post('/api/sync/devices/resume', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      const fingerprint = fingerprint_field(ctx.object());
      const device = data().devices.find((d) => d.userId === user.id && d.fingerprint === fingerprint);
      return json(200, device === undefined ? { found: false, device: null } : { found: true, device: device_view(device) });
    });

    router.post('/api/sync/devices', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      const body = ctx.object();
      const name = text_field(body, 'name')?.trim() ?? '';
      if (name === '') throw new HttpError(400, 'Cihaz adı gerekli');
      const platform = text_field(body, 'platform') ?? '';
      const fingerprint = fingerprint_field(body);
      const replace = body.replaceDeviceId;
      if (replace !== undefined && replace !== null && !Number.isSafeInteger(replace)) throw new HttpError(400, 'replaceDeviceId bir sayı olmalı');
      const key = random_token();
      const sections = data();
      let device: DeviceRecord;
      if (typeof replace === 'number') {
        // The new registration takes the old device's place: same id and folders, new name, machine and key.
        device = owned_device(sections, user, replace);
        Object.assign(device, { name, platform, fingerprint, keyHash: hash_token(key), slug: make_slug(sections, user.id, name, device.id), replacedDeviceId: replace });
      } else {
        device = {
          id: sections.nextDeviceId++,
          userId: user.id,
          name,
          platform,
          slug: make_slug(sections, user.id, name, null),
          fingerprint,
          keyHash: hash_token(key),
          roots: [],
          mirrors: [],
          createdAt: new Date().toISOString(),
        };
        sections.devices.push(device);
      }
      return json(201, { device: device_view(device), deviceKey: key });
    });

    router.post('/api/sync/devices/:id/rekey', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      const fingerprint = fingerprint_field(ctx.object());
      const device = owned_device(data(), user, device_id_param(ctx));
      const key = random_token();
      device.keyHash = hash_token(key);
      device.fingerprint = fingerprint;
      return json(200, { device: device_view(device), deviceKey: key });
    });

    router.get('/api/sync/devices/:id/roots', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      calling_device(data(), user, ctx.headers);
      return json(200, owned_device(data(), user, device_id_param(ctx)).roots);
    });

    router.put('/api/sync/devices/:id/roots', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      const device = owned_device(data(), user, device_id_param(ctx));
      const caller = calling_device(data(), user, ctx.headers);
      if (caller === null || caller.id !== device.id) throw new HttpError(403, 'Bu cihazın klasörlerini yalnızca kendisi değiştirebilir');
      device.roots = array_body(ctx).map(root_record);
      return json(200, { ok: true });
    });

    router.get('/api/sync/devices/:id/mirrors', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      calling_device(data(), user, ctx.headers);
      return json(200, owned_device(data(), user, device_id_param(ctx)).mirrors);
    });

    router.put('/api/sync/devices/:id/mirrors', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      calling_device(data(), user, ctx.headers);
      const device = owned_device(data(), user, device_id_param(ctx));
      device.mirrors = array_body(ctx).map(mirror_record);
      return json(200, { ok: true });
    });
  },
};
