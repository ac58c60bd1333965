// Friends and the shares between them: the friends list the sharing dialog reads, sharing a file or a
// folder with friends under four permissions (and an optional sync mode for folders), the owner's
// access list, and the friend's side: the shares with them (hidden ones on request), a shared
// folder's contents and tree, and, where the share allows it, uploads, new folders and deletions.
// Friendships are made through the control endpoint; the files live in the storage model.

import { HttpError, json } from '../http.ts';
import type { Router, StreamContext } from '../router.ts';
import type { RouteFamily, Service } from '../service.ts';
import { storageModel, type FriendShare } from '../storage_model.ts';
import { describeFile, describeFolder, receiveUpload, sendJson } from './storage.ts';

export const friendShares: RouteFamily = {
  name: 'friend-shares',
  register(router: Router, service: Service) {
    const { accounts, hub } = service;
    const model = storageModel(service);
    // The friends family keeps the account's friendships; a share between friends made there is allowed.
    const social = () =>
      service.store.section<{ nextId: number; friendships: { id: number; a: number; b: number; createdAt: string }[] }>('social', () => ({
        nextId: 1,
        requests: [],
        friendships: [],
        messages: [],
      }) as never);
    model.otherFriends = (a, b) => social().friendships.some((f) => (f.a === a && f.b === b) || (f.a === b && f.b === a));

    const flag = (value: unknown, fallback: boolean): boolean => (typeof value === 'boolean' ? value : fallback);

    const ownShare = (userId: number, id: string | undefined): FriendShare => {
      const share = model.shares.get(Number(id));
      if (share === undefined || share.ownerId !== userId) throw new HttpError(404, 'Paylaşım bulunamadı');
      return share;
    };

    const incomingShare = (userId: number, id: string | undefined): FriendShare => {
      const share = model.shares.get(Number(id));
      if (share === undefined || share.friendId !== userId || !share.canView) throw new HttpError(404, 'Paylaşım bulunamadı');
      return share;
    };

    // A folder of the share: its own root (null) or a folder below the shared folder.
    const folderInShare = (share: FriendShare, raw: unknown): number => {
      if (share.itemType !== 'folder') throw new HttpError(400, 'Bu paylaşım bir klasör değil');
      if (raw === undefined || raw === null || raw === '') return share.itemId;
      const id = Number(raw);
      const folder = model.folders.get(id);
      if (!Number.isInteger(id) || folder === undefined || folder.deletedAt !== null || !model.isWithin(id, share.itemId)) {
        throw new HttpError(404, 'Klasör bulunamadı');
      }
      return id;
    };

    const itemOf = (share: FriendShare): { name: string; fileId?: string; fileSize?: number; contentType?: string } | null => {
      if (share.itemType === 'file') {
        const file = model.fileByEntry(share.itemId);
        return file === undefined || file.deletedAt !== null ? null : { name: file.name, fileId: file.fileId, fileSize: file.size, contentType: file.contentType };
      }
      const folder = model.folders.get(share.itemId);
      return folder === undefined || folder.deletedAt !== null ? null : { name: folder.name };
    };

    // ---- friends -------------------------------------------------------------------------------------

    router.get('/api/friends', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      const friends = accounts
        .users()
        .filter((other) => other.id !== user.id && model.areFriends(user.id, other.id))
        .map((other) => ({
          id: other.id,
          friendId: other.id,
          username: other.username,
          avatarFileId: null,
          badge: null,
          isOnline: hub.list().some((c) => c.user?.id === other.id),
          unreadCount: 0,
        }));
      return json(200, { friends });
    });

    // ---- the owner's side ----------------------------------------------------------------------------

    router.post('/api/friend-shares', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      const body = ctx.object();
      const itemType = body.itemType;
      if (itemType !== 'file' && itemType !== 'folder') return json(400, { success: false, error: 'Geçersiz öğe türü' });
      let itemId: number;
      let itemName: string;
      if (itemType === 'file') {
        const file = model.fileByEntry(Number(body.fileId));
        if (file === undefined || file.userId !== user.id || file.deletedAt !== null) return json(404, { success: false, error: 'Dosya bulunamadı' });
        itemId = file.id;
        itemName = file.name;
      } else {
        const folder = model.folders.get(Number(body.folderId));
        if (folder === undefined || folder.userId !== user.id || folder.deletedAt !== null) return json(404, { success: false, error: 'Klasör bulunamadı' });
        itemId = folder.id;
        itemName = folder.name;
      }
      const friendIds = Array.isArray(body.friendIds) ? body.friendIds.map(Number) : [];
      if (friendIds.length === 0) return json(400, { success: false, error: 'En az bir arkadaş seç' });
      for (const id of friendIds) {
        if (!Number.isInteger(id) || !model.areFriends(user.id, id)) return json(403, { success: false, error: 'Yalnızca arkadaşlarınla paylaşabilirsin' });
      }
      const syncMode = body.syncMode === 'ro' || body.syncMode === 'rw' ? body.syncMode : null;
      if (body.syncMode !== undefined && syncMode === null) return json(400, { success: false, error: 'Geçersiz senkron kipi' });
      for (const friendId of friendIds) {
        const existing = [...model.shares.values()].find((s) => s.ownerId === user.id && s.friendId === friendId && s.itemType === itemType && s.itemId === itemId);
        if (existing !== undefined) continue;
        const share: FriendShare = {
          id: model.newId(),
          ownerId: user.id,
          friendId,
          itemType,
          itemId,
          canView: flag(body.canView, true),
          canDownload: flag(body.canDownload, true),
          canAdd: itemType === 'folder' && flag(body.canAdd, false),
          canDelete: itemType === 'folder' && flag(body.canDelete, false),
          syncMode: itemType === 'folder' ? syncMode : null,
          hidden: false,
          createdAt: new Date().toISOString(),
        };
        model.shares.set(share.id, share);
        const friend = accounts.find_by_id(friendId);
        if (friend !== undefined) {
          hub.push(friend.username, 'ReceiveFileShare', [{ ownerUsername: user.username, itemType, itemName, timestamp: share.createdAt }]);
        }
      }
      return json(200, { success: true });
    });

    router.get('/api/friend-shares/already-shared', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      const itemType = ctx.query.get('itemType');
      const itemId = Number(itemType === 'file' ? ctx.query.get('fileId') : ctx.query.get('folderId'));
      const sharedFriendIds = [...model.shares.values()]
        .filter((s) => s.ownerId === user.id && s.itemType === itemType && s.itemId === itemId)
        .map((s) => s.friendId);
      return json(200, { sharedFriendIds });
    });

    router.get('/api/friend-shares/access/:itemType/:id', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      const accessList = [...model.shares.values()]
        .filter((s) => s.ownerId === user.id && s.itemType === ctx.params.itemType && s.itemId === Number(ctx.params.id))
        .map((s) => ({
          shareId: s.id,
          username: accounts.find_by_id(s.friendId)?.username ?? '?',
          canView: s.canView,
          canDownload: s.canDownload,
          canAdd: s.canAdd,
          canDelete: s.canDelete,
        }));
      return json(200, { accessList });
    });

    router.put('/api/friend-shares/:shareId/permissions', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      const share = ownShare(user.id, ctx.params.shareId);
      const body = ctx.object();
      share.canView = flag(body.canView, share.canView);
      share.canDownload = flag(body.canDownload, share.canDownload);
      if (share.itemType === 'folder') {
        share.canAdd = flag(body.canAdd, share.canAdd);
        share.canDelete = flag(body.canDelete, share.canDelete);
      }
      return json(200, { success: true });
    });

    router.delete('/api/friend-shares/:shareId', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      model.shares.delete(ownShare(user.id, ctx.params.shareId).id);
      return json(200, { success: true });
    });

    // ---- the friend's side ---------------------------------------------------------------------------

    router.get('/api/friend-shares/shared-with-me', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      const includeHidden = ctx.query.get('includeHidden') === 'true';
      const shares = [];
      for (const share of model.shares.values()) {
        if (share.friendId !== user.id || !share.canView || (share.hidden && !includeHidden)) continue;
        const item = itemOf(share);
        if (item === null) continue;
        shares.push({
          id: share.id,
          ownerId: share.ownerId,
          ownerUsername: accounts.find_by_id(share.ownerId)?.username ?? '?',
          itemType: share.itemType,
          itemName: item.name,
          fileId: item.fileId,
          fileSize: item.fileSize,
          contentType: item.contentType,
          canDownload: share.canDownload,
          canAdd: share.canAdd,
          canDelete: share.canDelete,
          syncMode: share.syncMode,
        });
      }
      return json(200, { shares });
    });

    router.get('/api/friend-shares/:id/contents', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      const share = incomingShare(user.id, ctx.params.id);
      const folderId = folderInShare(share, ctx.query.get('subFolderId'));
      const { folders, files } = model.children(share.ownerId, folderId);
      return json(200, { items: [...folders.map(describeFolder), ...files.map(describeFile)] });
    });

    router.get('/api/friend-shares/:id/folders', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      const share = incomingShare(user.id, ctx.params.id);
      if (share.itemType !== 'folder') return json(200, { folders: [] });
      const folders = [...model.folders.values()]
        .filter((f) => f.id !== share.itemId && f.deletedAt === null && f.parentId !== null && model.isWithin(f.id, share.itemId))
        .map((f) => ({ id: f.id, name: f.name, parentId: f.parentId === share.itemId ? null : f.parentId }));
      return json(200, { folders });
    });

    for (const [verb, hidden] of [['hide', true], ['unhide', false]] as const) {
      router.post(`/api/friend-shares/:id/${verb}`, (ctx) => {
        const user = accounts.authenticate(ctx.headers);
        incomingShare(user.id, ctx.params.id).hidden = hidden;
        return json(200, { success: true });
      });
    }

    const notifyOwner = (share: FriendShare, actor: string, action: 'add' | 'delete', fileName: string): void => {
      const owner = accounts.find_by_id(share.ownerId);
      if (owner !== undefined) hub.push(owner.username, 'ReceiveSharedFolderUpdate', [{ actionByUsername: actor, action, fileName }]);
    };

    router.stream('POST', '/api/friend-shares/:id/upload', async ({ req, res, url, params, headers }: StreamContext) => {
      const user = accounts.authenticate(req.headers);
      const share = incomingShare(user.id, params.id);
      if (!share.canAdd) throw new HttpError(403, 'Bu klasöre ekleme izni yok');
      const folderId = folderInShare(share, url.searchParams.get('subFolderId'));
      // The file belongs to the owner: it counts against their storage.
      const { file } = await receiveUpload(model, req, share.ownerId, folderId);
      notifyOwner(share, user.username, 'add', file.name);
      sendJson(res, headers, 200, { success: true, file: describeFile(file) });
    });

    router.post('/api/friend-shares/:id/folders', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      const share = incomingShare(user.id, ctx.params.id);
      if (!share.canAdd) throw new HttpError(403, 'Bu klasöre ekleme izni yok');
      const body = ctx.object();
      const parentId = folderInShare(share, body.parentFolderId);
      const name = typeof body.folderName === 'string' ? body.folderName.trim() : '';
      if (name === '' || /[\\/]/.test(name)) throw new HttpError(400, 'Geçersiz ad');
      const folder = model.addFolder(share.ownerId, name, parentId);
      return json(200, { success: true, folder: describeFolder(folder) });
    });

    router.delete('/api/friend-shares/:id/files/:entryId', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      const share = incomingShare(user.id, ctx.params.id);
      if (!share.canDelete) throw new HttpError(403, 'Bu klasörde silme izni yok');
      const file = model.fileByEntry(Number(ctx.params.entryId));
      if (file === undefined || file.deletedAt !== null || file.folderId === null || share.itemType !== 'folder' || !model.isWithin(file.folderId, share.itemId)) {
        throw new HttpError(404, 'Dosya bulunamadı');
      }
      file.deletedAt = new Date().toISOString();
      notifyOwner(share, user.username, 'delete', file.name);
      return json(200, { success: true });
    });

    router.delete('/api/friend-shares/:id/folders/:folderId', (ctx) => {
      const user = accounts.authenticate(ctx.headers);
      const share = incomingShare(user.id, ctx.params.id);
      if (!share.canDelete) throw new HttpError(403, 'Bu klasörde silme izni yok');
      const id = folderInShare(share, ctx.params.folderId);
      if (id === share.itemId) throw new HttpError(403, 'Paylaşılan klasörün kendisi silinemez');
      model.folders.get(id)!.deletedAt = new Date().toISOString();
      return json(200, { success: true });
    });

    // ---- control -------------------------------------------------------------------------------------

    // Makes two users friends: {a, b} (user names).
    router.post('/__control/friends', (ctx) => {
      const body = ctx.object();
      const a = accounts.find_by_name(String(body.a ?? ''));
      const b = accounts.find_by_name(String(body.b ?? ''));
      if (a === undefined || b === undefined) throw new HttpError(404, 'no such user');
      model.befriend(a.id, b.id);
      // The friends list the page reads comes from the friends family.
      const data = social();
      if (!model.otherFriends!(a.id, b.id)) data.friendships.push({ id: data.nextId++, a: a.id, b: b.id, createdAt: new Date().toISOString() });
      return json(200, { ok: true });
    });

    router.get('/__control/friend-shares', () => json(200, [...model.shares.values()]));
  },
};
