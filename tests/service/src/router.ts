// Method + path pattern routing. A pattern is a path whose segments may be ":name" placeholders;
// placeholders match one non-empty segment and arrive URL-decoded in ctx.params.

import type { Reply, RequestContext } from './http.ts';

export type Handler = (ctx: RequestContext) => Reply | Promise<Reply>;

interface Route {
  method: string;
  segments: string[];
  handler: Handler;
}

export type Match = { kind: 'found'; handler: Handler; params: Record<string, string> } | { kind: 'none' };

function split(path: string): string[] {
  return path.split('/').filter((segment) => segment !== '');
}

export class Router {
  private readonly routes: Route[] = [];

  add(method: string, pattern: string, handler: Handler): void {
    this.routes.push({ method: method.toUpperCase(), segments: split(pattern), handler });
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
      if (matched) return { kind: 'found', handler: route.handler, params };
    }
    return { kind: 'none' };
  }
}
