// Request and answer types shared by the router and every route family.

import type { IncomingHttpHeaders } from 'node:http';

export interface Reply {
  status: number;
  headers?: Record<string, string>;
  // A string or Buffer is sent as it is; anything else (including null) as JSON. Absent means no body.
  body?: unknown;
}

export class HttpError extends Error {
  constructor(
    readonly status: number,
    message: string,
    readonly extra: Record<string, unknown> = {},
    readonly headers: Record<string, string> = {},
  ) {
    super(message);
  }
}

export interface RequestContext {
  method: string;
  path: string;
  query: URLSearchParams;
  headers: IncomingHttpHeaders;
  params: Record<string, string>;
  bodyBytes: Buffer;
  bodyText: string;
  // The body parsed as JSON; an empty body is {}. Throws an HttpError 400 for anything that does not parse.
  json(): unknown;
  // The body as a JSON object; throws an HttpError 400 when it is not one.
  object(): Record<string, unknown>;
}

export function json(status: number, body: unknown, headers: Record<string, string> = {}): Reply {
  return { status, body, headers };
}

export function no_content(): Reply {
  return { status: 204 };
}

export function make_context(
  method: string,
  url: URL,
  headers: IncomingHttpHeaders,
  bodyBytes: Buffer,
): RequestContext {
  const bodyText = bodyBytes.toString('utf8');
  const parse = (): unknown => {
    if (bodyText.trim() === '') return {};
    try {
      return JSON.parse(bodyText) as unknown;
    } catch {
      throw new HttpError(400, 'Geçersiz istek gövdesi');
    }
  };
  return {
    method,
    path: url.pathname,
    query: url.searchParams,
    headers,
    params: {},
    bodyBytes,
    bodyText,
    json: parse,
    object() {
      const value = parse();
      if (typeof value !== 'object' || value === null || Array.isArray(value)) {
        throw new HttpError(400, 'Geçersiz istek gövdesi');
      }
      return value as Record<string, unknown>;
    },
  };
}

// Field readers for request bodies: absent or null gives the fallback, a value of the wrong type is a 400.
export function text_field(body: Record<string, unknown>, key: string): string | undefined {
  const value = body[key];
  if (value === undefined || value === null) return undefined;
  if (typeof value !== 'string') throw new HttpError(400, `"${key}" must be a text`);
  return value;
}

export function bool_field(body: Record<string, unknown>, key: string): boolean | undefined {
  const value = body[key];
  if (value === undefined || value === null) return undefined;
  if (typeof value !== 'boolean') throw new HttpError(400, `"${key}" must be true or false`);
  return value;
}

export function int_field(body: Record<string, unknown>, key: string): number | undefined {
  const value = body[key];
  if (value === undefined || value === null) return undefined;
  const number = typeof value === 'string' && value.trim() !== '' ? Number(value) : value;
  if (typeof number !== 'number' || !Number.isSafeInteger(number)) {
    throw new HttpError(400, `"${key}" must be a whole number`);
  }
  return number;
}
