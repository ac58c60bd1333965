// Test helpers: start the real stand-in as a child process on 127.0.0.1, talk to it, stop it.

import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { WebSocket } from 'ws';

export const SERVICE_DIR = join(dirname(fileURLToPath(import.meta.url)), '..');
const START_DEADLINE_MS = 20_000;
const STOP_DEADLINE_MS = 10_000;

export interface RunningService {
  port: number;
  base: string;
  process: ChildProcess;
  stdout(): string;
  stderr(): string;
  // Sends the signal (SIGTERM by default) and gives the exit code (null when it had to be killed).
  stop(signal?: NodeJS.Signals): Promise<number | null>;
}

export function temp_dir(prefix: string): { path: string; remove(): void } {
  const path = mkdtempSync(join(tmpdir(), `${prefix}-`));
  return { path, remove: () => rmSync(path, { recursive: true, force: true }) };
}

// Resolves once the child printed "LISTENING <port>"; rejects when it exits first or the deadline passes.
export function start_service(args: string[] = [], scheme: 'http' | 'https' = 'http'): Promise<RunningService> {
  // Through the launcher that scripts use, so that it is tested too.
  const child = spawn(join(SERVICE_DIR, 'stand-in'), args, {
    cwd: SERVICE_DIR,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stdout = '';
  let stderr = '';
  child.stderr!.on('data', (chunk: Buffer) => (stderr += chunk.toString()));
  const exited = new Promise<number | null>((resolve) => child.once('exit', (code) => resolve(code)));

  return new Promise((resolve, reject) => {
    const deadline = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`stand-in did not print LISTENING within ${START_DEADLINE_MS} ms; stderr:\n${stderr}`));
    }, START_DEADLINE_MS);
    child.once('exit', (code) => {
      clearTimeout(deadline);
      reject(new Error(`stand-in exited with ${code} before listening; stdout: ${stdout}; stderr:\n${stderr}`));
    });
    child.stdout!.on('data', (chunk: Buffer) => {
      stdout += chunk.toString();
      const match = /^LISTENING (\d+)\n/.exec(stdout);
      if (match === null) return;
      clearTimeout(deadline);
      const port = Number(match[1]);
      resolve({
        port,
        base: `${scheme}://127.0.0.1:${port}`,
        process: child,
        stdout: () => stdout,
        stderr: () => stderr,
        async stop(signal: NodeJS.Signals = 'SIGTERM') {
          if (child.exitCode !== null || child.signalCode !== null) return child.exitCode;
          child.kill(signal);
          const timer = setTimeout(() => child.kill('SIGKILL'), STOP_DEADLINE_MS);
          const code = await exited;
          clearTimeout(timer);
          return code;
        },
      });
    });
  });
}

export interface Answer {
  status: number;
  headers: Headers;
  body: any;
  text: string;
}

export async function call(
  service: RunningService,
  method: string,
  path: string,
  options: { body?: unknown; token?: string; headers?: Record<string, string> } = {},
): Promise<Answer> {
  const headers: Record<string, string> = { ...(options.headers ?? {}) };
  if (options.body !== undefined) headers['Content-Type'] = 'application/json';
  if (options.token !== undefined) headers.Authorization = `Bearer ${options.token}`;
  const response = await fetch(service.base + path, {
    method,
    headers,
    body: options.body === undefined ? undefined : JSON.stringify(options.body),
  });
  const text = await response.text();
  let body: unknown = undefined;
  if (text !== '') {
    try {
      body = JSON.parse(text);
    } catch {
      body = text;
    }
  }
  return { status: response.status, headers: response.headers, body, text };
}

export async function create_user(service: RunningService, fields: Record<string, unknown>): Promise<any> {
  const answer = await call(service, 'POST', '/__control/users', { body: { email: `${String(fields.username)}@example.com`, ...fields } });
  if (answer.status !== 201) throw new Error(`user not created: ${answer.status} ${answer.text}`);
  return answer.body;
}

export async function sign_in(service: RunningService, username: string, password: string): Promise<string> {
  const answer = await call(service, 'POST', '/api/auth/login', { body: { username, password } });
  if (typeof answer.body?.token !== 'string') throw new Error(`sign-in failed: ${answer.status} ${answer.text}`);
  return answer.body.token;
}

// A raw hub client: WebSocket plus SignalR JSON framing, with a queue of received messages.
export class HubClient {
  private readonly messages: Record<string, unknown>[] = [];
  private waiters: (() => void)[] = [];
  closed = false;

  private constructor(readonly socket: WebSocket) {
    socket.on('message', (data) => {
      const text = data.toString();
      for (const part of text.split('\u001e')) {
        if (part !== '') this.messages.push(JSON.parse(part) as Record<string, unknown>);
      }
      this.wake();
    });
    socket.on('close', () => {
      this.closed = true;
      this.wake();
    });
  }

  private wake(): void {
    const waiters = this.waiters;
    this.waiters = [];
    for (const waiter of waiters) waiter();
  }

  static open(url: string, options: { ca?: Buffer } = {}): Promise<HubClient> {
    return new Promise((resolve, reject) => {
      const socket = new WebSocket(url, { ca: options.ca });
      socket.once('open', () => resolve(new HubClient(socket)));
      socket.once('error', reject);
    });
  }

  // Opens a connection and completes the handshake.
  static async connect(service: RunningService, token?: string, options: { ca?: Buffer; path?: string } = {}): Promise<HubClient> {
    const scheme = service.base.startsWith('https') ? 'wss' : 'ws';
    const query = token === undefined ? '' : `?access_token=${encodeURIComponent(token)}`;
    const client = await HubClient.open(`${scheme}://127.0.0.1:${service.port}${options.path ?? '/hubs/notifications'}${query}`, options);
    client.send({ protocol: 'json', version: 1 });
    const handshake = await client.next(() => true);
    if (Object.keys(handshake).length !== 0) throw new Error(`handshake refused: ${JSON.stringify(handshake)}`);
    return client;
  }

  send(message: object): void {
    this.socket.send(JSON.stringify(message) + '\u001e');
  }

  // Removes and gives the first received message that matches; rejects after the deadline or on close.
  async next(matches: (message: Record<string, unknown>) => boolean, deadlineMs = 10_000): Promise<Record<string, unknown>> {
    const until = Date.now() + deadlineMs;
    for (;;) {
      const index = this.messages.findIndex(matches);
      if (index >= 0) return this.messages.splice(index, 1)[0]!;
      if (this.closed) throw new Error('hub connection closed while waiting');
      const left = until - Date.now();
      if (left <= 0) throw new Error('no matching hub message before the deadline');
      await new Promise<void>((resolve) => {
        const timer = setTimeout(resolve, left);
        this.waiters.push(() => {
          clearTimeout(timer);
          resolve();
        });
      });
    }
  }

  wait_closed(deadlineMs = 10_000): Promise<void> {
    if (this.closed) return Promise.resolve();
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('hub connection still open after the deadline')), deadlineMs);
      this.socket.once('close', () => {
        clearTimeout(timer);
        resolve();
      });
    });
  }

  close(): void {
    this.socket.terminate();
  }
}

// Polls until check() gives a value other than undefined; rejects after the deadline.
export async function poll<T>(check: () => Promise<T | undefined>, what: string, deadlineMs = 10_000): Promise<T> {
  const until = Date.now() + deadlineMs;
  for (;;) {
    const value = await check();
    if (value !== undefined) return value;
    if (Date.now() > until) throw new Error(`gave up waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}
