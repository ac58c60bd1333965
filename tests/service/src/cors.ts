// CORS for the application's page. Only the page's own origin and loopback pages (a development server,
// a plain-web test page) are answered; other sites get no CORS headers, so a web page the user happens to
// visit cannot read the stand-in's accounts through the user's browser.

import type { IncomingHttpHeaders } from 'node:http';

export const PAGE_ORIGIN = 'zemlor://localhost';

const EXPOSED_HEADERS = 'X-Auth-Reason, Retry-After, Content-Range, Content-Length, Content-Disposition';

export function is_allowed_origin(origin: string): boolean {
  if (origin === PAGE_ORIGIN) return true;
  let url: URL;
  try {
    url = new URL(origin);
  } catch {
    return false;
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return false;
  return url.hostname === 'localhost' || url.hostname === '127.0.0.1' || url.hostname === '[::1]';
}

function one(value: string | string[] | undefined): string | undefined {
  return Array.isArray(value) ? value[0] : value;
}

// Headers for an ordinary answer; empty when the request named no allowed origin.
export function cors_headers(headers: IncomingHttpHeaders): Record<string, string> {
  const origin = one(headers.origin);
  if (origin === undefined || !is_allowed_origin(origin)) return {};
  return {
    'Access-Control-Allow-Origin': origin,
    'Access-Control-Allow-Credentials': 'true',
    'Access-Control-Expose-Headers': EXPOSED_HEADERS,
    Vary: 'Origin',
  };
}

export function is_preflight(method: string, headers: IncomingHttpHeaders): boolean {
  return method === 'OPTIONS' && one(headers['access-control-request-method']) !== undefined;
}

// Headers for a preflight answer: the requested method and headers are allowed as asked.
export function preflight_headers(headers: IncomingHttpHeaders): Record<string, string> {
  const base = cors_headers(headers);
  if (Object.keys(base).length === 0) return {};
  const allowed: Record<string, string> = {
    ...base,
    'Access-Control-Allow-Methods': one(headers['access-control-request-method']) ?? 'GET',
    'Access-Control-Max-Age': '600',
  };
  const requested = one(headers['access-control-request-headers']);
  if (requested !== undefined && requested.trim() !== '') allowed['Access-Control-Allow-Headers'] = requested;
  return allowed;
}
