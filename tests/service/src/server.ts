// The HTTP(S) server: records each request, applies installed faults, answers CORS, routes to the route
// families and hands WebSocket upgrades of the hub path to the notifications hub.

import { readFileSync } from 'node:fs';
import { STATUS_CODES, createServer as create_http_server, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import { createServer as create_https_server } from 'node:https';
import type { AddressInfo, Socket } from 'node:net';
import type { Duplex } from 'node:stream';
import { WebSocketServer } from 'ws';
import { Accounts } from './accounts.ts';
import { cors_headers, is_preflight, preflight_headers } from './cors.ts';
import { Faults, type FaultRule, type GeneratedBody } from './faults.ts';
import { HttpError, make_context, type Reply } from './http.ts';
import { NotificationsHub } from './hub/notifications_hub.ts';
import type { Options } from './options.ts';
import { Recorder } from './recorder.ts';
import { Router, type StreamHandler } from './router.ts';
import { ROUTE_FAMILIES } from './routes/index.ts';
import type { Service } from './service.ts';
import type { Store } from './store.ts';
import { VoiceServer } from './voice_server.ts';

export const HUB_PATH = '/hubs/notifications';

const MUTATING_METHODS = new Set(['POST', 'PUT', 'PATCH', 'DELETE']);

export interface RunningServer {
  port: number;
  service: Service;
  close(): Promise<void>;
}

function is_control(path: string): boolean {
  return path === '/__control' || path.startsWith('/__control/');
}

function encode_body(reply: Reply): { bytes: Buffer | null; type: string | null } {
  if (reply.body === undefined) return { bytes: null, type: null };
  if (Buffer.isBuffer(reply.body)) return { bytes: reply.body, type: 'application/octet-stream' };
  if (typeof reply.body === 'string') return { bytes: Buffer.from(reply.body, 'utf8'), type: 'text/plain; charset=utf-8' };
  return { bytes: Buffer.from(JSON.stringify(reply.body), 'utf8'), type: 'application/json; charset=utf-8' };
}

function send(res: ServerResponse, reply: Reply, extraHeaders: Record<string, string>): void {
  if (res.headersSent || res.destroyed) return;
  const { bytes, type } = encode_body(reply);
  const headers: Record<string, string> = { ...extraHeaders };
  if (type !== null) headers['Content-Type'] = type;
  Object.assign(headers, reply.headers ?? {});
  headers['Content-Length'] = String(bytes?.length ?? 0);
  res.writeHead(reply.status, headers);
  res.end(bytes ?? undefined);
}

// Sends the head and the body as a part of a longer, chunked answer that never ends by itself: a transfer
// that stalls in the middle of its body. The answer goes when the client closes its connection.
function send_and_hold(res: ServerResponse, reply: Reply, extraHeaders: Record<string, string>): void {
  const { bytes, type } = encode_body(reply);
  const headers: Record<string, string> = { ...extraHeaders };
  if (type !== null) headers['Content-Type'] = type;
  Object.assign(headers, reply.headers ?? {});
  res.writeHead(reply.status, headers);
  if (bytes) res.write(bytes);
  res.socket?.once('close', () => res.destroy());
}

// Streams a generated body in pieces, waiting for the socket to drain, so that a gigabyte never sits in
// memory. Ends early when the client goes away.
function send_generated(res: ServerResponse, status: number, body: GeneratedBody, extraHeaders: Record<string, string>): void {
  const piece = 64 * 1024;
  const head = body.kind === 'deep' ? (body.wrap === null ? '' : `{${JSON.stringify(body.wrap)}:`) : '';
  const tail = body.kind === 'deep' ? (body.wrap === null ? '' : '}') : '';
  const total = head.length + tail.length + (body.kind === 'deep' ? 2 * body.size : body.size);
  res.writeHead(status, { ...extraHeaders, 'Content-Type': 'application/json; charset=utf-8', 'Content-Length': String(total) });
  const parts: Array<[string, number]> =
    body.kind === 'deep' ? [[head, 1], ['[', body.size], [']', body.size], [tail, 1]] : [[' ', body.size]];
  let part = 0;
  let left = parts[0]![1];
  const next = (): void => {
    while (part < parts.length && !res.destroyed) {
      const [text, count] = parts[part]!;
      if (text.length === 0 || left === 0) {
        part += 1;
        left = part < parts.length ? parts[part]![1] : 0;
        continue;
      }
      const n = Math.min(left, Math.max(1, Math.floor(piece / text.length)));
      left -= n;
      if (text.length === 1 && count > 1) {
        if (!res.write(text.repeat(n))) return void res.once('drain', next);
      } else if (!res.write(text)) return void res.once('drain', next);
    }
    if (!res.destroyed) res.end();
  };
  res.socket?.once('close', () => res.destroy());
  next();
}

function error_reply(error: unknown): Reply {
  if (error instanceof HttpError) {
    return { status: error.status, body: { ...error.extra, error: error.message }, headers: error.headers };
  }
  process.stderr.write(`stand-in: handler failed: ${(error as Error).stack ?? String(error)}\n`);
  return { status: 500, body: { error: (error as Error).message ?? 'Sunucu hatası' } };
}

// Reads and drops what is left of a request body.
function drain(req: IncomingMessage): Promise<void> {
  if (req.readableEnded) return Promise.resolve();
  return new Promise((resolve) => {
    req.on('end', resolve);
    req.on('close', resolve);
    req.resume();
  });
}

function read_body(req: IncomingMessage): Promise<Buffer> {
  return new Promise((resolve, reject) => {
    const chunks: Buffer[] = [];
    req.on('data', (chunk: Buffer) => chunks.push(chunk));
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

export async function start_server(options: Options, store: Store): Promise<RunningServer> {
  const service: Service = {
    store,
    accounts: new Accounts(store),
    hub: new NotificationsHub(),
    hubs: new Map(),
    recorder: new Recorder(),
    faults: new Faults(),
    voice: new VoiceServer(),
  };
  const router = new Router();
  for (const family of ROUTE_FAMILIES) family.register(router, service);

  const stalls = new Set<NodeJS.Timeout>();
  const sockets = new Set<Socket>();
  let closing = false;

  // Resolves false when the request's socket went away during the stall or the server is closing.
  const stall = (ms: number, socket: Duplex): Promise<boolean> =>
    new Promise((resolve) => {
      const on_close = (): void => {
        clearTimeout(timer);
        stalls.delete(timer);
        resolve(false);
      };
      const timer = setTimeout(() => {
        stalls.delete(timer);
        socket.off('close', on_close);
        resolve(!socket.destroyed && !closing);
      }, ms);
      stalls.add(timer);
      socket.once('close', on_close);
    });

  const fault_reply = (rule: FaultRule & { status: number }): Reply => ({
    status: rule.status,
    body: rule.body,
    headers: rule.headers,
  });

  // Applies a matching fault: waits out its stall, then cuts the connection or answers its status.
  // True when the request is dealt with (a stall alone lets the real answer follow). A body not yet
  // read is read first, so that the answer does not reset the sender's connection.
  const apply_fault = async (
    rule: FaultRule | null,
    req: IncomingMessage,
    res: ServerResponse,
    cors: Record<string, string>,
  ): Promise<boolean> => {
    if (rule === null) return false;
    if (rule.stallMs > 0 && !(await stall(rule.stallMs, req.socket))) return true;
    if (rule.cut && rule.answerStallMs === 0) {
      req.socket.destroy();
      return true;
    }
    if (rule.status === null) return false;
    await drain(req);
    if (rule.generate !== null) send_generated(res, rule.status, rule.generate, cors);
    else (rule.hold ? send_and_hold : send)(res, fault_reply({ ...rule, status: rule.status }), cors);
    return true;
  };

  const on_request = async (req: IncomingMessage, res: ServerResponse): Promise<void> => {
    const method = (req.method ?? 'GET').toUpperCase();
    const url = new URL(req.url ?? '/', 'http://stand-in');
    if (!is_preflight(method, req.headers)) {
      const streamed = router.match(method, url.pathname);
      if (streamed.kind === 'stream') {
        await on_stream(req, res, method, url, streamed);
        return;
      }
    }
    const body = await read_body(req);
    const control = is_control(url.pathname);
    const preflight = is_preflight(method, req.headers);
    const cors = cors_headers(req.headers);

    let rule: FaultRule | null = null;
    if (!control) {
      service.recorder.record(method, url, req.headers, body, req.socket);
      rule = service.faults.take(method, url.pathname, preflight);
      if (await apply_fault(rule, req, res, cors)) return;
    }

    if (preflight) {
      send(res, { status: 204 }, preflight_headers(req.headers));
      return;
    }

    const match = router.match(method, url.pathname);
    if (match.kind !== 'found') {
      send(res, { status: 404, body: { error: 'Bulunamadı' } }, cors);
      return;
    }
    const ctx = make_context(method, url, req.headers, body);
    ctx.params = match.params;
    let reply: Reply;
    try {
      reply = await match.handler(ctx);
    } catch (error) {
      reply = error_reply(error);
    }
    if (MUTATING_METHODS.has(method)) {
      try {
        store.save();
      } catch (error) {
        reply = { status: 500, body: { error: `state could not be saved: ${(error as Error).message}` } };
      }
    }
    if (rule !== null && rule.answerStallMs > 0) {
      if (!(await stall(rule.answerStallMs, req.socket))) return;
      if (rule.cut) {
        req.socket.destroy();
        return;
      }
    }
    send(res, reply, cors);
  };

  // A streamed route: recorded without its body; a fault is applied before the body is read, so a
  // stall holds the sender back (the connection's buffers fill) and a status answers at once.
  const on_stream = async (
    req: IncomingMessage,
    res: ServerResponse,
    method: string,
    url: URL,
    match: { stream: StreamHandler; params: Record<string, string> },
  ): Promise<void> => {
    const cors = cors_headers(req.headers);
    service.recorder.record(method, url, req.headers, Buffer.alloc(0), req.socket);
    if (await apply_fault(service.faults.take(method, url.pathname, false), req, res, cors)) return;
    try {
      await match.stream({ req, res, url, params: match.params, headers: cors });
    } catch (error) {
      // The rest of the body is read first: an answer before it would reset the sender's connection.
      await drain(req);
      send(res, error_reply(error), cors);
    }
  };

  const handler = (req: IncomingMessage, res: ServerResponse): void => {
    on_request(req, res).catch((error: unknown) => send(res, error_reply(error), {}));
  };

  let server: Server;
  if (options.https !== null) {
    server = create_https_server({ cert: readFileSync(options.https.cert), key: readFileSync(options.https.key) }, handler);
  } else {
    server = create_http_server(handler);
  }
  // Every TCP socket (TLS ones too) is tracked, so that stopping does not wait for idle keep-alive clients.
  server.on('connection', (socket: Socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });

  const wss = new WebSocketServer({ noServer: true });
  const write_raw = (socket: Duplex, status: number, reply: Reply, cors: Record<string, string>): void => {
    const { bytes, type } = encode_body(reply);
    const lines = [`HTTP/1.1 ${status} ${STATUS_CODES[status] ?? ''}`];
    for (const [name, value] of Object.entries({ ...cors, ...(type ? { 'Content-Type': type } : {}), ...(reply.headers ?? {}) })) {
      lines.push(`${name}: ${value}`);
    }
    lines.push(`Content-Length: ${bytes?.length ?? 0}`, 'Connection: close', '', '');
    socket.end(Buffer.concat([Buffer.from(lines.join('\r\n'), 'latin1'), bytes ?? Buffer.alloc(0)]));
  };

  const on_upgrade = async (req: IncomingMessage, socket: Duplex, head: Buffer): Promise<void> => {
    const url = new URL(req.url ?? '/', 'http://stand-in');
    service.recorder.record('GET', url, req.headers, Buffer.alloc(0), req.socket);
    const hub = url.pathname === HUB_PATH ? service.hub : service.hubs.get(url.pathname);
    if (hub === undefined) {
      write_raw(socket, 404, { status: 404, body: { error: 'Bulunamadı' } }, {});
      return;
    }
    const rule = service.faults.take('GET', url.pathname, false);
    if (rule !== null) {
      if (rule.stallMs > 0 && !(await stall(rule.stallMs, socket))) return;
      if (rule.cut) {
        socket.destroy();
        return;
      }
      if (rule.status !== null) {
        write_raw(socket, rule.status, fault_reply({ ...rule, status: rule.status }), cors_headers(req.headers));
        return;
      }
    }
    // An unknown or frozen token opens an anonymous connection, as a hub that allows anonymous users does.
    const user = service.accounts.user_for_token(url.searchParams.get('access_token'));
    const hubUser = user !== undefined && user.frozen === null ? { id: user.id, username: user.username } : null;
    wss.handleUpgrade(req, socket, head, (ws) => hub.accept(ws, hubUser));
  };
  server.on('upgrade', (req: IncomingMessage, socket: Duplex, head: Buffer) => {
    on_upgrade(req, socket, head).catch(() => socket.destroy());
  });

  await new Promise<void>((resolve, reject) => {
    server.once('error', reject);
    server.listen(options.port, options.host, () => {
      server.off('error', reject);
      resolve();
    });
  });
  const port = (server.address() as AddressInfo).port;
  // The voice server listens on the same loopback address, on a UDP port of its own (GET /__control/voice).
  await service.voice.start(options.host, options.voicePort);

  const close = async (): Promise<void> => {
    closing = true;
    for (const timer of stalls) clearTimeout(timer);
    stalls.clear();
    service.hub.close_all();
    for (const hub of service.hubs.values()) hub.close_all();
    wss.close();
    const closed = new Promise<void>((resolve) => server.close(() => resolve()));
    server.closeAllConnections();
    for (const socket of sockets) socket.destroy();
    await closed;
    await service.voice.close();
    store.save();
  };

  return { port, service, close };
}
