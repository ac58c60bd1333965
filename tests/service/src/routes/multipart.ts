// A streaming reader of multipart/form-data bodies: text fields are collected, the first file part is
// handed to a sink piece by piece (with the sink's back-pressure), so that a large upload never sits in
// memory. Further file parts are counted and dropped.

import type { Readable } from 'node:stream';
import { HttpError } from '../http.ts';

export interface FileSink {
  // false: wait for onDrain before writing more
  write(bytes: Buffer): boolean;
  onDrain(go: () => void): void;
  end(): Promise<void>;
}

export interface FilePart {
  name: string;
  fileName: string;
  contentType: string;
  size: number;
}

export interface Parts {
  fields: [string, string][];
  files: FilePart[];
}

type State = 'preamble' | 'boundary' | 'headers' | 'body' | 'done';

export class MultipartReader {
  private readonly delimiter: Buffer;

  constructor(
    boundary: string,
    private readonly openSink: () => FileSink,
  ) {
    this.delimiter = Buffer.from(`\r\n--${boundary}`, 'latin1');
  }

  async read(body: Readable): Promise<Parts> {
    const parts: Parts = { fields: [], files: [] };
    // A leading CRLF lets the first boundary be found like every later one.
    let pending: Buffer = Buffer.from('\r\n', 'latin1');
    const at: { state: State } = { state: 'preamble' };
    let field: { name: string; chunks: Buffer[] } | null = null;
    let file: FilePart | null = null;
    let sink: FileSink | null = null;
    let sinkUsed = false;

    const emit = async (bytes: Buffer): Promise<void> => {
      if (bytes.length === 0) return;
      if (field !== null) field.chunks.push(bytes);
      if (file !== null) {
        file.size += bytes.length;
        if (sink !== null && !sink.write(bytes)) await new Promise<void>((resolve) => sink!.onDrain(resolve));
      }
    };
    const endPart = async (): Promise<void> => {
      if (field !== null) parts.fields.push([field.name, Buffer.concat(field.chunks).toString('utf8')]);
      if (file !== null) parts.files.push(file);
      if (sink !== null) await sink.end();
      field = null;
      file = null;
      sink = null;
    };

    const step = async (): Promise<boolean> => {
      switch (at.state) {
        case 'preamble': {
          const found = pending.indexOf(this.delimiter);
          if (found < 0) {
            pending = pending.subarray(Math.max(0, pending.length - this.delimiter.length));
            return false;
          }
          pending = pending.subarray(found + this.delimiter.length);
          at.state = 'boundary';
          return true;
        }
        case 'boundary': {
          if (pending.length < 2) return false;
          const next = pending.subarray(0, 2).toString('latin1');
          if (next === '--') {
            at.state = 'done';
            return false;
          }
          const eol = pending.indexOf('\r\n');
          if (eol < 0) return false;
          pending = pending.subarray(eol + 2);
          at.state = 'headers';
          return true;
        }
        case 'headers': {
          const end = pending.indexOf('\r\n\r\n');
          if (end < 0) {
            if (pending.length > 16 * 1024) throw new HttpError(400, 'Geçersiz çok parçalı gövde');
            return false;
          }
          const lines = pending.subarray(0, end).toString('utf8').split('\r\n');
          pending = pending.subarray(end + 4);
          let name = '';
          let fileName: string | null = null;
          let contentType = '';
          for (const line of lines) {
            const colon = line.indexOf(':');
            if (colon < 0) continue;
            const key = line.slice(0, colon).trim().toLowerCase();
            const value = line.slice(colon + 1).trim();
            if (key === 'content-disposition') {
              name = decodeQuoted(/\bname="([^"]*)"/i.exec(value)?.[1] ?? '');
              const fn = /\bfilename="([^"]*)"/i.exec(value);
              if (fn) fileName = decodeQuoted(fn[1]!);
            } else if (key === 'content-type') {
              contentType = value;
            }
          }
          if (fileName === null) {
            field = { name, chunks: [] };
          } else {
            file = { name, fileName, contentType, size: 0 };
            if (!sinkUsed) {
              sink = this.openSink();
              sinkUsed = true;
            }
          }
          at.state = 'body';
          return true;
        }
        case 'body': {
          const found = pending.indexOf(this.delimiter);
          if (found < 0) {
            const keep = this.delimiter.length - 1;
            if (pending.length > keep) {
              await emit(pending.subarray(0, pending.length - keep));
              pending = pending.subarray(pending.length - keep);
            }
            return false;
          }
          await emit(pending.subarray(0, found));
          pending = pending.subarray(found + this.delimiter.length);
          await endPart();
          at.state = 'boundary';
          return true;
        }
        case 'done':
          return false;
      }
    };

    for await (const chunk of body as AsyncIterable<Buffer>) {
      if (at.state === 'done') continue; // the epilogue is read and dropped
      pending = pending.length === 0 ? chunk : Buffer.concat([pending, chunk]);
      while (await step()) {
        // one state after the other while the buffer allows
      }
    }
    if (at.state !== 'done') {
      await endPart().catch(() => {});
      throw new HttpError(400, 'Çok parçalı gövde eksik bitti');
    }
    return parts;
  }
}

// Browsers write '"' as %22 and line ends as %0D%0A inside quoted names.
function decodeQuoted(text: string): string {
  return text.replace(/%22/g, '"').replace(/%0D/g, '\r').replace(/%0A/g, '\n');
}
