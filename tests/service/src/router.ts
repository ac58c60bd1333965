// Method + path pattern routing. A pattern is a path whose segments may be ":name" placeholders;
// placeholders match one non-empty segment and arrive URL-decoded in ctx.params.

import type { IncomingMessage, ServerResponse } from 'node:http';
import type { Reply, RequestContext } from './http.ts';

export type Handler = (ctx: RequestContext) => Reply | Promise<Reply>;

// A route that reads the request body and writes the answer itself, for bodies too large to hold in
// memory (uploads) and answers streamed from disk (downloads). `headers` are the CORS headers to send.
export interface StreamContext {
  req: IncomingMessage;
  res: ServerResponse;
  url: URL;
  params: Record<string, string>;
  headers: Record<string, string>;
}
export type StreamHandler = (ctx: StreamContext) => Promise<void>;

interface Route {
  method: string;
  segments: string[];
  handler: Handler | null;
  stream: StreamHandler | null;
}

export type Match =
  | { kind: 'found'; handler: Handler; params: Record<string, string> }
  | { kind: 'stream'; stream: StreamHandler; params: Record<string, string> }
  | { kind: 'none' };

function split(path: string): string[] {
  return path.split('/').filter((segment) => segment !== '');
}

export class Router {
  private readonly routes: Route[] = [];

  add(method: string, pattern: string, handler: Handler): void {
    this.routes.push({ method: method.toUpperCase(), segments: split(pattern), handler, stream: null });
  }

  stream(method: string, pattern: string, stream: StreamHandler): void {
    this.routes.push({ method: method.toUpperCase(), segments: split(pattern), handler: null, stream });
  }

  get(pattern: string, handler: Handler): void {
    this.add('GET', pattern, handler);
  }
  post(pattern: string, handler: Handler): void {
    this.add('POST', pattern, handler);
  }
  put(pattern: string, handler: Handler): void {
    this.add('PUT', pattern, handler);
  }
  patch(pattern: string, handler: Handler): void {
    this.add('PATCH', pattern, handler);
  }
  delete(pattern: string, handler: Handler): void {
    this.add('DELETE', pattern, handler);
  }

  match(method: string, path: string): Match {
    const wanted = split(path);
    for (const route of this.routes) {
      if (route.method !== method || route.segments.length !== wanted.length) continue;
      const params: Record<string, string> = {};
      let matched = true;
      for (let i = 0; i < wanted.length && matched; i++) {
        const pattern = route.segments[i]!;
        const segment = wanted[i]!;
        if (pattern.startsWith(':')) {
          try {
            params[pattern.slice(1)] = decodeURIComponent(segment);
          } catch {
            matched = false;
          }
        } else {
          matched = pattern === segment;
        }
      }
      if (matched && route.stream !== null) return { kind: 'stream', stream: route.stream, params };
      if (matched && route.handler !== null) return { kind: 'found', handler: route.handler, params };
    }
    return { kind: 'none' };
  }
}
