// Command-line options of the stand-in. Parsing never exits: it returns the options or the reason they
// are unusable, so main can print one line and leave with a non-zero code.

import { isIP } from 'node:net';

export interface Options {
  port: number;
  host: string;
  // The voice server's UDP port; 0 picks a free one.
  voicePort: number;
  stateDir: string | null;
  https: { cert: string; key: string } | null;
  demo: boolean;
}

export type ParseResult = { ok: true; options: Options } | { ok: false; error: string };

export const USAGE =
  'usage: main.ts [--port N] [--voice-port N] [--host 127.0.0.1] [--state-dir DIR] [--https --cert FILE --key FILE] [--demo]';

// Only loopback addresses: the stand-in answers anyone who reaches it, and it holds test accounts.
export function is_loopback(host: string): boolean {
  if (host === '::1') return true;
  return isIP(host) === 4 && host.startsWith('127.');
}

export function parse_options(argv: readonly string[]): ParseResult {
  const options: Options = { port: 0, voicePort: 0, host: '127.0.0.1', stateDir: null, https: null, demo: false };
  let https = false;
  let cert: string | null = null;
  let key: string | null = null;

  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i]!;
    const value = (): string | null => {
      const next = argv[i + 1];
      if (next === undefined || next.startsWith('--')) return null;
      i++;
      return next;
    };
    switch (arg) {
      case '--port': {
        const text = value();
        const port = text === null ? NaN : Number(text);
        if (!Number.isInteger(port) || port < 0 || port > 65535) {
          return { ok: false, error: `--port needs a number from 0 to 65535, got ${text ?? 'nothing'}` };
        }
        options.port = port;
        break;
      }
      case '--voice-port': {
        const text = value();
        const port = text === null ? NaN : Number(text);
        if (!Number.isInteger(port) || port < 0 || port > 65535) {
          return { ok: false, error: `--voice-port needs a number from 0 to 65535, got ${text ?? 'nothing'}` };
        }
        options.voicePort = port;
        break;
      }
      case '--host': {
        const text = value();
        if (text === null || !is_loopback(text)) {
          return { ok: false, error: `--host must be a loopback address (127.x.x.x or ::1), got ${text ?? 'nothing'}` };
        }
        options.host = text;
        break;
      }
      case '--state-dir': {
        const text = value();
        if (text === null || text === '') return { ok: false, error: '--state-dir needs a folder' };
        options.stateDir = text;
        break;
      }
      case '--https':
        https = true;
        break;
      case '--cert':
        cert = value();
        if (cert === null) return { ok: false, error: '--cert needs a file' };
        break;
      case '--key':
        key = value();
        if (key === null) return { ok: false, error: '--key needs a file' };
        break;
      case '--demo':
        options.demo = true;
        break;
      default:
        return { ok: false, error: `unknown option ${arg}` };
    }
  }

  if (https) {
    if (cert === null || key === null) return { ok: false, error: '--https needs --cert and --key' };
    options.https = { cert, key };
  } else if (cert !== null || key !== null) {
    return { ok: false, error: '--cert and --key need --https' };
  }
  return { ok: true, options };
}
