// The stand-in's persistent state: one JSON document split into named sections, one per route family.
// With a state folder the document is written to "state.json" there after every change (temporary file,
// then rename, mode 0600 because it holds password hashes); without one it lives in memory only.

import { chmodSync, mkdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const STATE_FILE = 'state.json';

export class Store {
  private readonly sections: Record<string, unknown>;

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

  save(): void {
    if (this.dir === null) return;
    const target = join(this.dir, STATE_FILE);
    const temporary = `${target}.${process.pid}.tmp`;
    writeFileSync(temporary, JSON.stringify(this.sections, null, 1), { mode: 0o600 });
    chmodSync(temporary, 0o600);
    renameSync(temporary, target);
  }
}
