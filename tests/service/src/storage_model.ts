// The storage both the storage family and the friend-share family work on: each user's folders and
// files (bodies in a scratch folder of this process, removed at exit), the trash, public links,
// friendships and the shares between friends. One model per running service, held in memory only.

import { createHash, randomBytes } from 'node:crypto';
import { mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { HttpError } from './http.ts';
import type { Service } from './service.ts';

export interface StoredFile {
  id: number;
  fileId: string;
  userId: number;
  folderId: number | null;
  name: string;
  contentType: string;
  size: number;
  sha256: string;
  etag: string;
  disk: string;
  createdAt: string;
  deletedAt: string | null;
}

export interface Folder {
  id: number;
  userId: number;
  name: string;
  parentId: number | null;
  createdAt: string;
  deletedAt: string | null;
}

export interface ShareLink {
  code: string;
  fileId: string;
  passwordHash: string | null;
  expiresAt: number | null;
  maxDownloads: number | null;
  downloads: number;
  tokens: Set<string>;
}

export interface FriendShare {
  id: number;
  ownerId: number;
  friendId: number;
  itemType: 'file' | 'folder';
  // The shared file entry's id or the shared folder's id.
  itemId: number;
  canView: boolean;
  canDownload: boolean;
  canAdd: boolean;
  canDelete: boolean;
  syncMode: 'ro' | 'rw' | null;
  hidden: boolean;
  createdAt: string;
}

export interface StorageOptions {
  ignoreRange: boolean; // answer 200 with the whole file to a Range request
  rateBytesPerSec: number; // 0: as fast as the connection takes it
  failFolders: number[]; // listings of these folders answer 500
}

// A quota this large reads as "no limit" in the client.
export const UNLIMITED_BYTES = 2 ** 50;

export class StorageModel {
  readonly scratch: string;
  readonly files = new Map<string, StoredFile>();
  readonly folders = new Map<number, Folder>();
  readonly links = new Map<string, ShareLink>();
  readonly shares = new Map<number, FriendShare>();
  // Friendships, both ways: "<low id>:<high id>".
  readonly friendships = new Set<string>();
  // Storage limits by user id; a user without one has no limit.
  readonly quotas = new Map<number, number>();
  readonly options: StorageOptions = { ignoreRange: false, rateBytesPerSec: 0, failFolders: [] };
  private nextId = 1;

  constructor() {
    this.scratch = mkdtempSync(join(tmpdir(), 'stand-in-storage-'));
    process.once('exit', () => rmSync(this.scratch, { recursive: true, force: true }));
  }

  newId(): number {
    return this.nextId++;
  }

  // Live entries only: an entry below a deleted folder counts as deleted too.
  folderLive(id: number | null): boolean {
    for (let at = id; at !== null; ) {
      const folder = this.folders.get(at);
      if (folder === undefined || folder.deletedAt !== null) return false;
      at = folder.parentId;
    }
    return true;
  }

  fileLive(file: StoredFile): boolean {
    return file.deletedAt === null && this.folderLive(file.folderId);
  }

  // What the user keeps and may keep: the quota answer and the usage figures both read it, so that the
  // file manager and the profile tell the same limit.
  usage(userId: number): { usedBytes: number; totalBytes: number; fileCount: number; folderCount: number } {
    const files = [...this.files.values()].filter((f) => f.userId === userId && this.fileLive(f));
    return {
      usedBytes: files.reduce((sum, f) => sum + f.size, 0),
      totalBytes: this.quotas.get(userId) ?? UNLIMITED_BYTES,
      fileCount: files.length,
      folderCount: [...this.folders.values()].filter((f) => f.userId === userId && this.folderLive(f.id)).length,
    };
  }

  newFileId(): string {
    return randomBytes(9).toString('base64url');
  }

  diskPath(fileId: string): string {
    return join(this.scratch, fileId);
  }

  // The user's live folder, or a 404; null stands for the root.
  folderOf(userId: number, id: number | null): Folder | null {
    if (id === null) return null;
    const folder = this.folders.get(id);
    if (folder === undefined || folder.userId !== userId || folder.deletedAt !== null) throw new HttpError(404, 'Klasör bulunamadı');
    return folder;
  }

  // The user's live file by its stored-file id, or a 404.
  fileOf(userId: number, fileId: string): StoredFile {
    const file = this.files.get(fileId);
    if (file === undefined || file.userId !== userId || file.deletedAt !== null) throw new HttpError(404, 'Dosya bulunamadı');
    return file;
  }

  fileByEntry(id: number): StoredFile | undefined {
    return [...this.files.values()].find((f) => f.id === id);
  }

  // Folders along a "/"-separated path below the root, created when missing.
  folderPath(userId: number, path: string): number | null {
    let parent: number | null = null;
    for (const name of path.split('/').filter((part) => part !== '')) {
      const found = [...this.folders.values()].find(
        (f) => f.userId === userId && f.parentId === parent && f.name === name && f.deletedAt === null,
      );
      parent = found !== undefined ? found.id : this.addFolder(userId, name, parent).id;
    }
    return parent;
  }

  addFolder(userId: number, name: string, parentId: number | null): Folder {
    const folder: Folder = { id: this.newId(), userId, name, parentId, createdAt: new Date().toISOString(), deletedAt: null };
    this.folders.set(folder.id, folder);
    return folder;
  }

  addFile(fields: Omit<StoredFile, 'id' | 'size' | 'etag' | 'createdAt' | 'deletedAt'>): StoredFile {
    const file = this.finish({ ...fields, id: this.newId(), size: 0, etag: '', createdAt: new Date().toISOString(), deletedAt: null });
    this.files.set(file.fileId, file);
    return file;
  }

  // Reads the stored size and derives the validator from the content.
  finish(file: StoredFile): StoredFile {
    const size = statSync(file.disk).size;
    file.size = size;
    file.etag = `"${file.sha256.slice(0, 32)}-${size}"`;
    return file;
  }

  // The live children of a folder (null: the root) of a user.
  children(userId: number, folderId: number | null): { folders: Folder[]; files: StoredFile[] } {
    return {
      folders: [...this.folders.values()].filter((f) => f.userId === userId && f.parentId === folderId && f.deletedAt === null),
      files: [...this.files.values()].filter((f) => f.userId === userId && f.folderId === folderId && f.deletedAt === null),
    };
  }

  // True when `folderId` is `ancestor` or lies below it.
  isWithin(folderId: number | null, ancestor: number): boolean {
    for (let at = folderId; at !== null; at = this.folders.get(at)?.parentId ?? null) {
      if (at === ancestor) return true;
    }
    return false;
  }

  // Friendships made through the friends routes count too; set by the friend-share family.
  otherFriends: ((a: number, b: number) => boolean) | null = null;

  areFriends(a: number, b: number): boolean {
    return this.friendships.has(a < b ? `${a}:${b}` : `${b}:${a}`) || (this.otherFriends?.(a, b) ?? false);
  }

  befriend(a: number, b: number): void {
    this.friendships.add(a < b ? `${a}:${b}` : `${b}:${a}`);
  }

  // The share through which `userId` reaches the file, the best rights first; null when none does.
  shareReaching(userId: number, file: StoredFile): FriendShare | null {
    let best: FriendShare | null = null;
    for (const share of this.shares.values()) {
      if (share.friendId !== userId || share.ownerId !== file.userId || !share.canView) continue;
      const reaches =
        share.itemType === 'file' ? share.itemId === file.id : file.folderId !== null && this.isWithin(file.folderId, share.itemId);
      if (reaches && (best === null || (share.canDownload && !best.canDownload))) best = share;
    }
    return best;
  }

  // What `userId` may do with a stored file: read it (preview, view) and download it.
  access(userId: number, fileId: string): { file: StoredFile; canDownload: boolean } {
    const file = this.files.get(fileId);
    if (file === undefined || file.deletedAt !== null) throw new HttpError(404, 'Dosya bulunamadı');
    if (file.userId === userId) return { file, canDownload: true };
    const share = this.shareReaching(userId, file);
    if (share === null) throw new HttpError(404, 'Dosya bulunamadı');
    return { file, canDownload: share.canDownload };
  }
}

export function sha256Hex(bytes: Buffer | string): string {
  return createHash('sha256').update(bytes).digest('hex');
}

const models = new WeakMap<Service, StorageModel>();

/** The one storage model of this running service, made on first use. */
export function storageModel(service: Service): StorageModel {
  let model = models.get(service);
  if (model === undefined) {
    model = new StorageModel();
    models.set(service, model);
  }
  return model;
}
