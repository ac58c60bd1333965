// Every request the stand-in received (control requests excepted), in arrival order, so that tests can
// check what the client really sent. A body is kept once, as its bytes, and turned into text and Base64
// only when the record is read; the bodies of block uploads are never kept (no test reads them, and a
// benchmark sends gigabytes of them), only their length.

import type { IncomingHttpHeaders } from 'node:http';

export interface RecordedRequest {
  at: string;
  method: string;
  path: string;
  query: Record<string, string>;
  headers: IncomingHttpHeaders;
  body: string;
  // The body's exact bytes, for bodies that are not UTF-8 or where every byte matters.
  bodyBase64: string;
  // The body's length in bytes, also for a body that was not kept.
  bodyLength: number;
  // The TCP connection it came over, numbered from 1 in the order the connections were first seen, so
  // that tests can tell requests kept on one connection from requests on several.
  connection: number;
}

interface Entry {
  at: string;
  method: string;
  path: string;
  query: Record<string, string>;
  headers: IncomingHttpHeaders;
  body: Buffer;
  length: number;
  connection: number;
}

// Requests whose bodies are not kept: method and path prefix.
const UNKEPT_BODIES: readonly [string, string][] = [['PUT', '/api/sync/blocks/']];

export function keeps_body(method: string, path: string): boolean {
  return !UNKEPT_BODIES.some(([m, prefix]) => m === method && path.startsWith(prefix));
}

export class Recorder {
  private entries: Entry[] = [];
  private connections = new WeakMap<object, number>();
  private connectionsSeen = 0;

  record(method: string, url: URL, headers: IncomingHttpHeaders, body: Buffer, socket: object): void {
    const kept = keeps_body(method, url.pathname);
    let connection = this.connections.get(socket);
    if (connection === undefined) {
      connection = ++this.connectionsSeen;
      this.connections.set(socket, connection);
    }
    this.entries.push({
      at: new Date().toISOString(),
      method,
      path: url.pathname,
      query: Object.fromEntries(url.searchParams),
      headers,
      body: kept ? body : Buffer.alloc(0),
      length: body.length,
      connection,
    });
  }

  list(): RecordedRequest[] {
    return this.entries.map(({ body, length, ...rest }) => ({
      ...rest,
      body: body.toString('utf8'),
      bodyBase64: body.toString('base64'),
      bodyLength: length,
    }));
  }

  clear(): void {
    this.entries = [];
  }
}
