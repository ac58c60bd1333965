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
}

export class Recorder {
  private entries: RecordedRequest[] = [];

  record(method: string, url: URL, headers: IncomingHttpHeaders, body: string): void {
    this.entries.push({
      at: new Date().toISOString(),
      method,
      path: url.pathname,
      query: Object.fromEntries(url.searchParams),
      headers,
      body,
    });
  }

  list(): readonly RecordedRequest[] {
    return this.entries;
  }

  clear(): void {
    this.entries = [];
  }
}
