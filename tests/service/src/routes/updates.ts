// The update check of the web UI, and the update manifest with the package files it names, all as the
// tests set them. Files are served with byte ranges so that resumed downloads can be tested.

import { HttpError, json, no_content, type Reply, type RequestContext } from '../http.ts';
import type { RouteFamily } from '../service.ts';

const MANIFEST_NAME = 'latest.json';
const FILE_NAME = /^[A-Za-z0-9._-]+$/;

interface UpdatesSection {
  check: Record<string, unknown>;
  manifest: Record<string, unknown> | null;
  // File name → contents in Base64.
  files: Record<string, string>;
}

// Parses "bytes=START-" or "bytes=START-END" (one range) against the size; null means unsatisfiable,
// undefined means no usable Range header (the whole file is sent).
export function parse_range(header: string | undefined, size: number): { start: number; end: number } | null | undefined {
  if (header === undefined) return undefined;
  const match = /^bytes=(\d*)-(\d*)$/.exec(header.trim());
  if (match === null) return undefined;
  const [, startText, endText] = match as unknown as [string, string, string];
  if (startText === '' && endText === '') return undefined;
  let start: number;
  let end: number;
  if (startText === '') {
    // A suffix range: the last N bytes.
    const length = Number(endText);
    if (length === 0) return null;
    start = Math.max(0, size - length);
    end = size - 1;
  } else {
    start = Number(startText);
    end = endText === '' ? size - 1 : Math.min(Number(endText), size - 1);
  }
  if (start >= size || start > end) return null;
  return { start, end };
}

function serve_file(ctx: RequestContext, name: string, contents: Buffer): Reply {
  const headers: Record<string, string> = {
    'Content-Type': 'application/octet-stream',
    'Content-Disposition': `attachment; filename="${name}"`,
    'Accept-Ranges': 'bytes',
  };
  const range = parse_range(ctx.headers.range, contents.length);
  if (range === null) {
    return { status: 416, headers: { ...headers, 'Content-Range': `bytes */${contents.length}` } };
  }
  if (range === undefined) return { status: 200, headers, body: contents };
  return {
    status: 206,
    headers: { ...headers, 'Content-Range': `bytes ${range.start}-${range.end}/${contents.length}` },
    body: contents.subarray(range.start, range.end + 1),
  };
}

function object_or_null(value: unknown, key: string): Record<string, unknown> | null {
  if (value === null) return null;
  if (typeof value !== 'object' || Array.isArray(value)) throw new HttpError(400, `${key} must be an object`);
  return value as Record<string, unknown>;
}

export const updates: RouteFamily = {
  name: 'updates',
  register(router, { store }) {
    const data = store.section<UpdatesSection>('updates', () => ({
      check: { updateAvailable: false },
      manifest: null,
      files: {},
    }));

    router.get('/api/app/updates/check', () => json(200, data.check));

    // The manifest lives at the API host's root; the same files are offered below /api as well, for a
    // client configured with the API base instead of the origin.
    for (const prefix of ['', '/api']) {
      router.get(`${prefix}/updates/${MANIFEST_NAME}`, () => {
        if (data.manifest === null) throw new HttpError(404, 'Bulunamadı');
        return json(200, data.manifest);
      });
      router.get(`${prefix}/updates/:name`, (ctx) => {
        const name = ctx.params.name!;
        const encoded = Object.hasOwn(data.files, name) ? data.files[name] : undefined;
        if (encoded === undefined) throw new HttpError(404, 'Bulunamadı');
        return serve_file(ctx, name, Buffer.from(encoded, 'base64'));
      });
    }

    router.post('/__control/update', (ctx) => {
      const body = ctx.object();
      const check = 'check' in body ? object_or_null(body.check, 'check') : undefined;
      const manifest = 'manifest' in body ? object_or_null(body.manifest, 'manifest') : undefined;
      const files = 'files' in body ? object_or_null(body.files, 'files') : undefined;
      const nextFiles = { ...data.files };
      for (const [name, contents] of Object.entries(files ?? {})) {
        if (!FILE_NAME.test(name) || name === '.' || name === '..' || name === MANIFEST_NAME) {
          throw new HttpError(400, `bad file name ${name}`);
        }
        if (contents === null) {
          delete nextFiles[name];
        } else if (typeof contents === 'string') {
          nextFiles[name] = contents;
        } else {
          throw new HttpError(400, `file ${name} must be Base64 text or null`);
        }
      }
      if (check !== undefined) data.check = check ?? { updateAvailable: false };
      if (manifest !== undefined) data.manifest = manifest;
      data.files = nextFiles;
      return no_content();
    });
  },
};
