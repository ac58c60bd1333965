// The archive view's door to the native archive tool. The commands run on the native main thread, so
// the window waits while one runs.
import { invoke, type ArchiveEntry } from '../app/native/bridge'

export type { ArchiveEntry }

/** The formats an archive can be created in. */
export type CreateFormat = 'zip' | 'tar.gz'

export const archiveApi = {
  list: (path: string): Promise<ArchiveEntry[]> => invoke('archive_list', { path }),
  /** The number of extracted entries, or 0 when the format gives no count. */
  extract: (path: string, dest: string): Promise<number> => invoke('archive_extract', { path, dest }),
  create: (format: CreateFormat, output: string, items: string[]): Promise<null> =>
    invoke('archive_create', { format, output, items }),
}
