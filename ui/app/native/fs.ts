// Scoped file access (below home, downloads, documents and desktop). The plain web has no local files:
// every operation rejects there.
import { invoke, invokeRaw, NO_SHELL_TEXT, type FileStat } from './bridge'
import { isNativeShell } from './shell'
import { base64ToBytes } from '../util/base64'

export type { FileStat }

function requireShell(op: string): void {
  if (!isNativeShell()) throw `${NO_SHELL_TEXT}: fs|${op}`
}

export async function exists(path: string): Promise<boolean> {
  requireShell('exists')
  return invoke('fs|exists', { path })
}

export async function stat(path: string): Promise<FileStat> {
  requireShell('stat')
  return invoke('fs|stat', { path })
}

export async function readFile(path: string): Promise<Uint8Array<ArrayBuffer>> {
  requireShell('read_file')
  return base64ToBytes(await invoke('fs|read_file', { path }))
}

export async function readTextFile(path: string): Promise<string> {
  requireShell('read_text_file')
  return invoke('fs|read_text_file', { path })
}

export async function writeFile(path: string, data: Uint8Array | ArrayBuffer | Blob): Promise<void> {
  requireShell('write_file')
  // Header values carry Latin-1 only; the shell decodes the percent-encoded path.
  await invokeRaw('fs|write_file', data, { 'x-path': encodeURIComponent(path) })
}

export async function writeTextFile(path: string, text: string): Promise<void> {
  requireShell('write_text_file')
  await invoke('fs|write_text_file', { path, text })
}

export async function mkdir(path: string, options: { recursive?: boolean } = {}): Promise<void> {
  requireShell('mkdir')
  await invoke('fs|mkdir', { path, ...options })
}

export async function remove(path: string, options: { recursive?: boolean } = {}): Promise<void> {
  requireShell('remove')
  await invoke('fs|remove', { path, ...options })
}

export interface OpenOptions {
  create?: boolean
  truncate?: boolean
  append?: boolean
  /** Creates the file and fails when one is already there. */
  createNew?: boolean
}

/** A file open for writing; `close` must be called when done. */
export interface FileHandle {
  readonly rid: number
  /** Writes the bytes and answers how many were written. */
  write(data: Uint8Array | ArrayBuffer | Blob): Promise<number>
  close(): Promise<void>
}

/** Renames a file; never replaces one that is already at `to` (rejects instead). */
export async function rename(from: string, to: string): Promise<void> {
  requireShell('rename')
  await invoke('fs|rename', { from, to })
}

/**
 * Makes the folder the download folder: one below the usual folders, or one the user picked in the
 * folder dialog, which file access then reaches (it and below it). Rejects with the reason otherwise.
 */
export async function admitDownloadDir(path: string): Promise<void> {
  requireShell('admit_download_dir')
  await invoke('fs|admit_download_dir', { path })
}

export async function open(path: string, options: OpenOptions = {}): Promise<FileHandle> {
  requireShell('open')
  const { rid } = await invoke('fs|open', { path, ...options })
  return {
    rid,
    write: (data) => invokeRaw('fs|write', data, { 'x-rid': String(rid) }),
    close: async () => {
      await invoke('fs|close', { rid })
    },
  }
}
