// Faults that tests install through the control endpoints: answer a route with a given status and body,
// stall before answering (before the route runs, or after it ran and before its answer goes), or cut
// the connection. Rules are tried in the order they were added; a rule with `times` is removed after it
// has matched that many requests.

import { HttpError } from './http.ts';

export interface FaultRule {
  method: string | null;
  path: string;
  status: number | null;
  body: unknown;
  headers: Record<string, string>;
  stallMs: number;
  // Let the route run (its effects are made and saved), then hold its answer this long: a client that
  // gives up or dies meanwhile never learns what the service did. With `cut` the connection is then cut
  // instead of answered.
  answerStallMs: number;
  cut: boolean;
  // Send the head and the body, then keep the answer open (no end) until the client goes away.
  hold: boolean;
  // Answer with a body made while it is sent, never held whole: `deep` JSON nested `size` levels deep
  // (arrays, inside {"items": …} when `wrap` names a member), or `huge` filler of `size` bytes.
  generate: GeneratedBody | null;
  remaining: number | null;
}

export interface GeneratedBody {
  kind: 'deep' | 'huge';
  size: number;
  wrap: string | null;
}

export class Faults {
  private rules: FaultRule[] = [];

  add(rule: FaultRule): void {
    this.rules.push(rule);
  }

  clear(): void {
    this.rules = [];
  }

  list(): readonly FaultRule[] {
    return this.rules;
  }

  // The rule for this request, counting the match. A rule without a method leaves CORS preflights alone,
  // so that a browser page sees the faulted answer of the real request instead of a failed preflight.
  take(method: string, path: string, preflight: boolean): FaultRule | null {
    const index = this.rules.findIndex((rule) => {
      if (rule.method === null ? preflight : rule.method !== method) return false;
      return rule.path.endsWith('*') ? path.startsWith(rule.path.slice(0, -1)) : path === rule.path;
    });
    if (index < 0) return null;
    const rule = this.rules[index]!;
    if (rule.remaining !== null) {
      rule.remaining -= 1;
      if (rule.remaining <= 0) this.rules.splice(index, 1);
    }
    return rule;
  }
}

export function parse_fault(body: Record<string, unknown>): FaultRule {
  const { method, path, status, headers, times, stallMs, answerStallMs, cut, hold, generate } = body;
  if (typeof path !== 'string' || !path.startsWith('/')) throw new HttpError(400, 'fault needs a path beginning with "/"');
  if (method !== undefined && method !== null && typeof method !== 'string') throw new HttpError(400, 'method must be a text');
  if (status !== undefined && status !== null && !(Number.isInteger(status) && (status as number) >= 100 && (status as number) <= 599)) {
    throw new HttpError(400, 'status must be an HTTP status from 100 to 599');
  }
  if (stallMs !== undefined && !(Number.isInteger(stallMs) && (stallMs as number) >= 0)) {
    throw new HttpError(400, 'stallMs must be a whole number of milliseconds');
  }
  if (answerStallMs !== undefined && !(Number.isInteger(answerStallMs) && (answerStallMs as number) >= 0)) {
    throw new HttpError(400, 'answerStallMs must be a whole number of milliseconds');
  }
  if (typeof answerStallMs === 'number' && answerStallMs > 0 && (status !== undefined || hold === true)) {
    throw new HttpError(400, 'answerStallMs holds the real answer: no status or hold beside it');
  }
  if (times !== undefined && times !== null && !(Number.isInteger(times) && (times as number) >= 1)) {
    throw new HttpError(400, 'times must be a whole number above 0');
  }
  if (cut !== undefined && typeof cut !== 'boolean') throw new HttpError(400, 'cut must be true or false');
  if (hold !== undefined && typeof hold !== 'boolean') throw new HttpError(400, 'hold must be true or false');
  if (hold === true && (typeof status !== 'number' || cut === true)) throw new HttpError(400, 'hold needs a status and no cut');
  let generated: GeneratedBody | null = null;
  if (generate !== undefined && generate !== null) {
    const g = generate as Record<string, unknown>;
    if (typeof g !== 'object' || (g.kind !== 'deep' && g.kind !== 'huge')) throw new HttpError(400, 'generate.kind must be "deep" or "huge"');
    if (!(Number.isInteger(g.size) && (g.size as number) >= 1)) throw new HttpError(400, 'generate.size must be a whole number above 0');
    if (g.wrap !== undefined && g.wrap !== null && typeof g.wrap !== 'string') throw new HttpError(400, 'generate.wrap must be a text');
    if (typeof status !== 'number' || cut === true || hold === true) throw new HttpError(400, 'generate needs a status and no cut or hold');
    generated = { kind: g.kind, size: g.size as number, wrap: typeof g.wrap === 'string' ? g.wrap : null };
  }
  const headerMap: Record<string, string> = {};
  if (headers !== undefined && headers !== null) {
    if (typeof headers !== 'object' || Array.isArray(headers)) throw new HttpError(400, 'headers must be an object');
    for (const [name, value] of Object.entries(headers)) {
      if (typeof value !== 'string') throw new HttpError(400, `header ${name} must be a text`);
      headerMap[name] = value;
    }
  }
  const rule: FaultRule = {
    method: typeof method === 'string' ? method.toUpperCase() : null,
    path,
    status: typeof status === 'number' ? status : null,
    body: body.body,
    headers: headerMap,
    stallMs: typeof stallMs === 'number' ? stallMs : 0,
    answerStallMs: typeof answerStallMs === 'number' ? answerStallMs : 0,
    cut: cut === true,
    hold: hold === true,
    generate: generated,
    remaining: typeof times === 'number' ? times : null,
  };
  if (rule.status === null && !rule.cut && rule.stallMs === 0 && rule.answerStallMs === 0) {
    throw new HttpError(400, 'fault needs a status, stallMs, answerStallMs or cut');
  }
  return rule;
}
