// The device agent and the assistant.
//
// Device agent: a signed-in desktop registers the device it runs on with the notifications hub (its sync
// registration: id and key), so jobs for that device reach that connection as `DeviceAgentJob`. The
// agent settings of each device (switched on, all connections or a list) are saved here; widening them
// is taken only from the device itself (its "X-Sync-Device" / "X-Sync-Key"), narrowing from anywhere.
// Job records keep every status body the device posted, byte for byte. The tests play the assistant
// through `/__control/agent/jobs`, which hands a job over without looking at the settings, so that the
// device's own check can be tested.
//
// Assistant: `/api/ai/agent` answers from a per-user script of steps set through
// `/__control/assistant/script` (a final "Tamam." when the script is empty), and keeps the conversations;
// scheduled tasks and pending actions are seeded through the control endpoints.

import type { IncomingHttpHeaders } from 'node:http';
import { hash_token, type UserRecord } from '../accounts.ts';
import { HttpError, json, no_content, text_field, type RequestContext } from '../http.ts';
import type { RouteFamily, Service } from '../service.ts';
import { parse_multipart } from './notes.ts';
import { devices_section, type DeviceRecord } from './sync_devices.ts';

interface AgentSettings {
  enabled: boolean;
  allowAll: boolean;
  connectionIds: number[];
}

interface JobPost {
  at: string;
  body: string;
}

interface JobRecord {
  jobId: string;
  userId: number;
  deviceId: number;
  kind: string;
  connectionId: number | null;
  connectionName: string | null;
  timeoutSeconds: number | null;
  args: unknown;
  status: string;
  error: string | null;
  result: unknown;
  createdAt: string;
  posts: JobPost[];
}

interface ScriptStep {
  http?: number;
  retryAfter?: number;
  error?: string;
  answer?: Record<string, unknown>;
}

interface ConversationMessage {
  role: string;
  content: string;
  createdAt: string;
}

interface Conversation {
  id: number;
  userId: number;
  title: string;
  updatedAt: string;
  messages: ConversationMessage[];
}

interface AgentSection {
  settings: Record<string, AgentSettings>;
  lastSeen: Record<string, string>;
  jobs: JobRecord[];
  nextJob: number;
  scripts: Record<string, ScriptStep[]>;
  conversations: Conversation[];
  nextConversation: number;
  tasks: Record<string, unknown>[];
  runs: Record<string, unknown>[];
  pending: Record<string, unknown>[];
  files: { id: number; userId: number; fileName: string; contentType: string; size: number }[];
  nextFile: number;
}

const OFF: AgentSettings = { enabled: false, allowAll: false, connectionIds: [] };

function calling_device(devices: DeviceRecord[], user: UserRecord, headers: IncomingHttpHeaders): DeviceRecord | null {
  const idText = headers['x-sync-device'];
  const key = headers['x-sync-key'];
  if (typeof idText !== 'string' || typeof key !== 'string') return null;
  const device = devices.find((d) => String(d.id) === idText && d.userId === user.id);
  if (device === undefined || device.keyHash !== hash_token(key)) throw new HttpError(401, 'Cihaz anahtarı geçersiz');
  return device;
}

function settings_body(body: Record<string, unknown>): AgentSettings {
  const { enabled, allowAllConnections, connectionIds } = body;
  if (typeof enabled !== 'boolean' || typeof allowAllConnections !== 'boolean') throw new HttpError(400, 'Geçersiz ayar');
  if (!Array.isArray(connectionIds) || !connectionIds.every((id) => Number.isSafeInteger(id))) {
    throw new HttpError(400, 'connectionIds bir sayı listesi olmalı');
  }
  return { enabled, allowAll: allowAllConnections, connectionIds: [...new Set(connectionIds as number[])] };
}

function widens(next: AgentSettings, current: AgentSettings): boolean {
  return (
    (next.enabled && !current.enabled) ||
    (next.allowAll && !current.allowAll) ||
    next.connectionIds.some((id) => !current.connectionIds.includes(id))
  );
}

function id_param(ctx: RequestContext, name = 'id'): number {
  const id = Number(ctx.params[name]);
  if (!Number.isSafeInteger(id)) throw new HttpError(400, 'Geçersiz kimlik');
  return id;
}

function job_view(job: JobRecord): Record<string, unknown> {
  const { jobId, kind, connectionName, args, status, error, createdAt } = job;
  return { jobId, kind, connectionName, args, status, error, createdAt };
}

export const agent: RouteFamily = {
  name: 'agent',
  register(router, service: Service) {
    const { hub, accounts, store } = service;
    const data = store.section<AgentSection>('agent', () => ({
      settings: {},
      lastSeen: {},
      jobs: [],
      nextJob: 1,
      scripts: {},
      conversations: [],
      nextConversation: 1,
      tasks: [],
      runs: [],
      pending: [],
      files: [],
      nextFile: 1,
    }));
    const devices = (): DeviceRecord[] => devices_section(service).devices;
    const settings_of = (id: number): AgentSettings => data.settings[String(id)] ?? OFF;
    const online = (device: DeviceRecord): boolean =>
      hub.list().some((c) => c.user?.id === device.userId && c.attributes.agentDeviceId === String(device.id));
    const device_view = (device: DeviceRecord): Record<string, unknown> => {
      const s = settings_of(device.id);
      return {
        deviceId: device.id,
        name: device.name,
        platform: device.platform,
        online: online(device),
        lastSeenAt: data.lastSeen[String(device.id)] ?? null,
        enabled: s.enabled,
        allowAll: s.allowAll,
        connectionIds: s.connectionIds,
      };
    };
    const user_named = (name: unknown): UserRecord => {
      const user = typeof name === 'string' ? accounts.find_by_name(name) : undefined;
      if (user === undefined) throw new HttpError(404, 'Kullanıcı bulunamadı');
      return user;
    };

    // ---- device agent -------------------------------------------------------------------------------

    hub.handle('RegisterAgentDevice', (connection, args) => {
      if (connection.user === null) throw new Error('Oturum gerekli');
      const [deviceId, deviceKey] = args;
      const device = devices().find((d) => String(d.id) === String(deviceId) && d.userId === connection.user!.id);
      if (device === undefined || typeof deviceKey !== 'string' || device.keyHash !== hash_token(deviceKey)) {
        throw new Error('device_revoked_or_unknown');
      }
      // The key is the device's secret: it is not kept on the connection.
      connection.attributes.agentDeviceId = String(device.id);
      data.lastSeen[String(device.id)] = new Date().toISOString();
      return null;
    });

    router.get('/api/device-agent/devices', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      return json(200, devices().filter((d) => d.userId === user.id).map(device_view));
    });

    router.put('/api/device-agent/devices/:id', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      const id = id_param(ctx);
      const device = devices().find((d) => d.id === id && d.userId === user.id);
      if (device === undefined) throw new HttpError(404, 'Cihaz bulunamadı');
      const next = settings_body(ctx.object());
      const caller = calling_device(devices(), user, ctx.headers);
      if (widens(next, settings_of(id)) && caller?.id !== id) throw new HttpError(403, 'device_required');
      data.settings[String(id)] = next;
      return json(200, device_view(device));
    });

    router.get('/api/device-agent/jobs', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      const deviceId = Number(ctx.query.get('deviceId'));
      const limit = Math.max(1, Math.min(200, Number(ctx.query.get('limit') ?? 50) || 50));
      const list = data.jobs.filter((j) => j.userId === user.id && j.deviceId === deviceId).reverse().slice(0, limit);
      return json(200, ctx.query.get('shape') === 'items' ? { items: list.map(job_view) } : list.map(job_view));
    });

    router.post('/api/device-agent/jobs/:jobId/result', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      const job = data.jobs.find((j) => j.jobId === ctx.params.jobId && j.userId === user.id);
      if (job === undefined) throw new HttpError(404, 'İş bulunamadı');
      const caller = calling_device(devices(), user, ctx.headers);
      if (caller === null || caller.id !== job.deviceId) throw new HttpError(403, 'device_required');
      job.posts.push({ at: new Date().toISOString(), body: ctx.bodyText });
      const body = ctx.object();
      const status = text_field(body, 'status');
      if (status === undefined) throw new HttpError(400, '"status" gerekli');
      job.status = status;
      if (status === 'done') job.result = body.result ?? null;
      if (status === 'error') job.error = typeof body.error === 'string' ? body.error : null;
      return json(200, { ok: true });
    });

    // The assistant's side, played by the tests: hand a job to the device's hub connections.
    router.post('/__control/agent/jobs', (ctx) => {
      const body = ctx.object();
      const user = user_named(body.username);
      const deviceId = Number(body.deviceId);
      const job: JobRecord = {
        jobId: typeof body.jobId === 'string' ? body.jobId : `job-${data.nextJob++}`,
        userId: user.id,
        deviceId,
        kind: String(body.kind ?? ''),
        connectionId: typeof body.connectionId === 'number' ? body.connectionId : null,
        connectionName: typeof body.connectionName === 'string' ? body.connectionName : null,
        timeoutSeconds: typeof body.timeoutSeconds === 'number' ? body.timeoutSeconds : null,
        args: body.args ?? {},
        status: 'queued',
        error: null,
        result: null,
        createdAt: new Date().toISOString(),
        posts: [],
      };
      data.jobs.push(job);
      const payload = {
        jobId: job.jobId,
        kind: job.kind,
        connectionId: job.connectionId,
        connectionName: job.connectionName,
        timeoutSeconds: job.timeoutSeconds,
        args: job.args,
      };
      let delivered = 0;
      if (body.deliver !== false) {
        for (const c of hub.list()) {
          if (c.user?.id !== user.id || c.attributes.agentDeviceId !== String(deviceId)) continue;
          delivered += hub.push_to((other) => other.id === c.id, 'DeviceAgentJob', [payload]);
        }
      }
      return json(201, { jobId: job.jobId, delivered });
    });

    router.get('/__control/agent/jobs/:jobId', (ctx) => {
      const job = data.jobs.find((j) => j.jobId === ctx.params.jobId);
      if (job === undefined) throw new HttpError(404, 'İş bulunamadı');
      return json(200, job);
    });

    router.post('/__control/agent/settings', (ctx) => {
      const body = ctx.object();
      user_named(body.username);
      data.settings[String(Number(body.deviceId))] = {
        enabled: body.enabled === true,
        allowAll: body.allowAll === true,
        connectionIds: Array.isArray(body.connectionIds) ? (body.connectionIds as number[]) : [],
      };
      return json(200, data.settings[String(Number(body.deviceId))]);
    });

    // ---- assistant ----------------------------------------------------------------------------------

    const own_conversation = (user: UserRecord, ctx: RequestContext): Conversation => {
      const id = id_param(ctx);
      const c = data.conversations.find((x) => x.id === id && x.userId === user.id);
      if (c === undefined) throw new HttpError(404, 'Konuşma bulunamadı');
      return c;
    };
    const add_message = (c: Conversation, role: string, content: string): void => {
      const at = new Date().toISOString();
      c.messages.push({ role, content, createdAt: at });
      c.updatedAt = at;
    };

    router.post('/__control/assistant/script', (ctx) => {
      const body = ctx.object();
      const user = user_named(body.username);
      data.scripts[String(user.id)] = Array.isArray(body.steps) ? (body.steps as ScriptStep[]) : [];
      return json(200, { steps: data.scripts[String(user.id)]!.length });
    });

    router.post('/api/ai/agent', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      const body = ctx.object();
      const step = (data.scripts[String(user.id)] ?? []).shift();
      if (step?.http !== undefined && step.http !== 200) {
        const headers: Record<string, string> = step.retryAfter !== undefined ? { 'Retry-After': String(step.retryAfter) } : {};
        return json(step.http, { error: step.error ?? 'Hata' }, headers);
      }
      let conversation =
        typeof body.conversationId === 'number'
          ? data.conversations.find((c) => c.id === body.conversationId && c.userId === user.id)
          : undefined;
      if (conversation === undefined) {
        const title = typeof body.message === 'string' ? body.message.slice(0, 40) : 'Yeni konuşma';
        conversation = { id: data.nextConversation++, userId: user.id, title, updatedAt: new Date().toISOString(), messages: [] };
        data.conversations.push(conversation);
      }
      if (typeof body.message === 'string') add_message(conversation, 'user', body.message);
      const answer: Record<string, unknown> = { ...(step?.answer ?? { status: 'final', message: 'Tamam.' }), conversationId: conversation.id };
      if (typeof answer.message === 'string' && answer.message !== '') add_message(conversation, 'assistant', answer.message);
      return json(200, answer);
    });

    router.get('/api/ai/conversations', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      return json(
        200,
        data.conversations
          .filter((c) => c.userId === user.id)
          .map(({ id, title, updatedAt, messages }) => ({ id, title, updatedAt, messageCount: messages.length })),
      );
    });
    router.get('/api/ai/conversations/:id', (ctx) => {
      const c = own_conversation(accounts.authenticate(ctx.headers), ctx);
      return json(200, { id: c.id, title: c.title, messages: c.messages });
    });
    router.patch('/api/ai/conversations/:id', (ctx) => {
      const c = own_conversation(accounts.authenticate(ctx.headers), ctx);
      const title = text_field(ctx.object(), 'title');
      if (title === undefined || title.trim() === '') throw new HttpError(400, '"title" gerekli');
      c.title = title.trim();
      return json(200, { id: c.id, title: c.title });
    });
    router.delete('/api/ai/conversations/:id', (ctx) => {
      const c = own_conversation(accounts.authenticate(ctx.headers), ctx);
      data.conversations = data.conversations.filter((x) => x !== c);
      return no_content();
    });

    const own_task = (user: UserRecord, ctx: RequestContext): Record<string, unknown> => {
      const id = id_param(ctx);
      const t = data.tasks.find((x) => x.id === id && x.userId === user.id);
      if (t === undefined) throw new HttpError(404, 'Görev bulunamadı');
      return t;
    };
    const public_task = ({ userId: _u, ...rest }: Record<string, unknown>): Record<string, unknown> => rest;
    router.post('/__control/assistant/tasks', (ctx) => {
      const body = ctx.object();
      const user = user_named(body.username);
      const tasks = Array.isArray(body.tasks) ? (body.tasks as Record<string, unknown>[]) : [];
      const runs = Array.isArray(body.runs) ? (body.runs as Record<string, unknown>[]) : [];
      const pending = Array.isArray(body.pending) ? (body.pending as Record<string, unknown>[]) : [];
      data.tasks = data.tasks.filter((t) => t.userId !== user.id).concat(tasks.map((t) => ({ ...t, userId: user.id })));
      data.runs = data.runs.filter((r) => r.userId !== user.id).concat(runs.map((r) => ({ ...r, userId: user.id })));
      data.pending = data.pending.filter((p) => p.userId !== user.id).concat(pending.map((p) => ({ ...p, userId: user.id })));
      return json(200, { tasks: tasks.length, runs: runs.length, pending: pending.length });
    });
    router.get('/api/ai/tasks', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      return json(200, data.tasks.filter((t) => t.userId === user.id).map(public_task));
    });
    router.put('/api/ai/tasks/:id', (ctx) => {
      const task = own_task(accounts.authenticate(ctx.headers), ctx);
      const body = ctx.object();
      if (typeof body.enabled === 'boolean') task.enabled = body.enabled;
      return json(200, public_task(task));
    });
    router.post('/api/ai/tasks/:id/run', (ctx) => {
      const task = own_task(accounts.authenticate(ctx.headers), ctx);
      if (task.lastStatus === 'running') throw new HttpError(409, 'Görev zaten çalışıyor');
      task.lastStatus = 'running';
      return json(202, { ok: true });
    });
    router.delete('/api/ai/tasks/:id', (ctx) => {
      const task = own_task(accounts.authenticate(ctx.headers), ctx);
      data.tasks = data.tasks.filter((t) => t !== task);
      return no_content();
    });
    router.get('/api/ai/tasks/:id/runs', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      const task = own_task(user, ctx);
      const limit = Number(ctx.query.get('limit') ?? 20) || 20;
      return json(200, data.runs.filter((r) => r.userId === user.id && r.taskId === task.id).slice(0, limit).map(public_task));
    });
    router.get('/api/ai/pending-actions', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      return json(200, data.pending.filter((p) => p.userId === user.id).map(public_task));
    });
    for (const verb of ['approve', 'reject'] as const) {
      router.post(`/api/ai/pending-actions/:id/${verb}`, (ctx) => {
        const user = accounts.authenticate(ctx.headers);
        const id = id_param(ctx);
        const action = data.pending.find((p) => p.id === id && p.userId === user.id);
        if (action === undefined) throw new HttpError(404, 'İşlem bulunamadı');
        if (action.status !== 'pending') throw new HttpError(409, 'İşlem zaten sonuçlandı');
        action.status = verb === 'approve' ? 'approved' : 'rejected';
        action.resolvedAt = new Date().toISOString();
        return json(200, public_task(action));
      });
    }

    router.post('/api/files/upload', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      const file = parse_multipart(ctx.bodyBytes, ctx.headers['content-type']).find((p) => p.name === 'file' && p.fileName !== null);
      if (!file) throw new HttpError(400, 'Dosya gerekli');
      const record = { id: data.nextFile++, userId: user.id, fileName: file.fileName!, contentType: file.contentType, size: file.data.length };
      data.files.push(record);
      return json(201, { id: record.id, fileName: record.fileName, contentType: record.contentType, size: record.size });
    });
  },
};
