// Every request the stand-in received (control requests excepted), in arrival order, so that tests can
// check what the client really sent.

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
}

export class Recorder {
  private entries: RecordedRequest[] = [];

  record(method: string, url: URL, headers: IncomingHttpHeaders, body: Buffer): void {
    this.entries.push({
      at: new Date().toISOString(),
      method,
      path: url.pathname,
      query: Object.fromEntries(url.searchParams),
      headers,
      body: body.toString('utf8'),
      bodyBase64: body.toString('base64'),
    });
  }

  list(): readonly RecordedRequest[] {
    return this.entries;
  }

  clear(): void {
    this.entries = [];
  }
}
