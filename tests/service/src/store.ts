// The stand-in's persistent state: one JSON document split into named sections, one per route family.
// With a state folder the document is written to "state.json" there after every change (temporary file,
// then rename, mode 0600 because it holds password hashes); without one it lives in memory only.
// Byte contents too large for the document (the sync's blocks) are kept as files of their own under
// "bytes/" in the same folder, each written once under its name and never changed.

import { chmodSync, existsSync, mkdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const STATE_FILE = 'state.json';
const BYTES_FOLDER = 'bytes';
const BYTES_NAME = /^[0-9A-Za-z_-]+$/;

export class Store {
  private readonly sections: Record<string, unknown>;
  // Without a state folder: the byte contents by kind and name.
  private readonly memoryBytes = new Map<string, Buffer>();

  private constructor(
    private readonly dir: string | null,
    sections: Record<string, unknown>,
  ) {
    this.sections = sections;
  }

  static in_memory(): Store {
    return new Store(null, {});
  }

  // Throws when the folder cannot be made or an existing state file is not a JSON object: starting with
  // an empty state would silently throw away the accounts a second run is meant to find.
  static open(dir: string): Store {
    mkdirSync(dir, { recursive: true, mode: 0o700 });
    let sections: Record<string, unknown> = {};
    let text: string | null = null;
    try {
      text = readFileSync(join(dir, STATE_FILE), 'utf8');
    } catch (error) {
      if ((error as NodeJS.ErrnoException).code !== 'ENOENT') throw error;
    }
    if (text !== null) {
      const parsed: unknown = JSON.parse(text);
      if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) {
        throw new Error(`${join(dir, STATE_FILE)} does not hold a JSON object`);
      }
      sections = parsed as Record<string, unknown>;
    }
    return new Store(dir, sections);
  }

  // The section's live object; created by make() the first time. Callers mutate it in place and the
  // server saves after every request that may have changed something.
  section<T extends object>(name: string, make: () => T): T {
    let value = this.sections[name];
    if (typeof value !== 'object' || value === null) {
      value = make();
      this.sections[name] = value;
    }
    return value as T;
  }

  // Byte contents by kind (a folder of its own) and name; both are plain names ([0-9A-Za-z_-]).
  put_bytes(kind: string, name: string, bytes: Buffer): void {
    const file = this.bytes_file(kind, name);
    if (file === null) {
      this.memoryBytes.set(`${kind}/${name}`, Buffer.from(bytes));
      return;
    }
    if (existsSync(file)) return;
    mkdirSync(join(this.dir!, BYTES_FOLDER, kind), { recursive: true, mode: 0o700 });
    const temporary = `${file}.${process.pid}.tmp`;
    writeFileSync(temporary, bytes, { mode: 0o600 });
    renameSync(temporary, file);
  }

  get_bytes(kind: string, name: string): Buffer | undefined {
    const file = this.bytes_file(kind, name);
    if (file === null) return this.memoryBytes.get(`${kind}/${name}`);
    try {
      return readFileSync(file);
    } catch (error) {
      if ((error as NodeJS.ErrnoException).code === 'ENOENT') return undefined;
      throw error;
    }
  }

  has_bytes(kind: string, name: string): boolean {
    const file = this.bytes_file(kind, name);
    return file === null ? this.memoryBytes.has(`${kind}/${name}`) : existsSync(file);
  }

  private bytes_file(kind: string, name: string): string | null {
    if (!BYTES_NAME.test(kind) || !BYTES_NAME.test(name)) throw new Error(`not a plain name: ${kind}/${name}`);
    return this.dir === null ? null : join(this.dir, BYTES_FOLDER, kind, name);
  }

  save(): void {
    if (this.dir === null) return;
    const target = join(this.dir, STATE_FILE);
    const temporary = `${target}.${process.pid}.tmp`;
    writeFileSync(temporary, JSON.stringify(this.sections, null, 1), { mode: 0o600 });
    chmodSync(temporary, 0o600);
    renameSync(temporary, target);
  }
}
