// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest'
import { tokenStore } from '../app/api/tokenStore'
import { fakeStorageService, ok } from './fakeStorageService'
import { detailSize, linkSize, tileSize } from './sizeText'
import { friendShareApi, shareLinkOf, storageApi } from './storageApi'

afterEach(() => vi.restoreAllMocks())

describe('storageApi and friendShareApi requests', () => {
  it.each([
    ['items at the root', () => storageApi.items(), 'GET', '/storage/items', undefined],
    ['items of a folder', () => storageApi.items(12), 'GET', '/storage/items?folderId=12', undefined],
    ['search asks 20 by default', () => storageApi.search('a b&c'), 'GET', '/storage/search?q=a%20b%26c&limit=20', undefined],
    ['a root folder sends its name alone', () => storageApi.createFolder('Yeni'), 'POST', '/storage/folders', { name: 'Yeni' }],
    ['a folder in a folder', () => storageApi.createFolder('Alt', 4), 'POST', '/storage/folders', { name: 'Alt', parentId: 4 }],
    ['rename a file by its stored id', () => storageApi.renameFile('f/1', 'x'), 'PUT', '/storage/files/f%2F1/rename', { newName: 'x' }],
    ['a link without options sends {}', () => storageApi.createShare(7), 'POST', '/storage/files/7/share', {}],
    ['restore', () => storageApi.restore('file', 3), 'POST', '/storage/trash/restore', { type: 'file', id: 3 }],
    ['purge', () => storageApi.purge('folder', 3), 'DELETE', '/storage/trash/folder/3', undefined],
    ['already shared: a folder', () => friendShareApi.alreadyShared('folder', 5), 'GET', '/friend-shares/already-shared?itemType=folder&folderId=5', undefined],
    ['already shared: a file', () => friendShareApi.alreadyShared('file', 5), 'GET', '/friend-shares/already-shared?itemType=file&fileId=5', undefined],
    ['shared with me leaves hidden out', () => friendShareApi.sharedWithMe(), 'GET', '/friend-shares/shared-with-me?includeHidden=false', undefined],
    ['shared with me with hidden', () => friendShareApi.sharedWithMe(true), 'GET', '/friend-shares/shared-with-me?includeHidden=true', undefined],
    ['hide sends no body', () => friendShareApi.hide(9), 'POST', '/friend-shares/9/hide', undefined],
    ['a folder at a share root names a null parent', () => friendShareApi.createFolderInShare(9, 'Y'), 'POST', '/friend-shares/9/folders', { folderName: 'Y', parentFolderId: null }],
    ['contents of a sub-folder', () => friendShareApi.shareContents(9, 2), 'GET', '/friend-shares/9/contents?subFolderId=2', undefined],
    ['permissions carry all four', () => friendShareApi.updatePermissions(3, { canView: true, canDownload: false, canAdd: true, canDelete: false }), 'PUT', '/friend-shares/3/permissions', { canView: true, canDownload: false, canAdd: true, canDelete: false }],
  ])('%s', async (_name, run, method, path, body) => {
    const service = fakeStorageService().on('*', ok({}))
    await run()
    expect(service.seen).toEqual([body === undefined ? { method, path } : { method, path, body }])
  })

  it('uploads the file as the one "file" part, with the folder in the query', async () => {
    const service = fakeStorageService().on('*', ok({ success: true }))
    const file = new File(['x'], 'a.txt', { type: 'text/plain' })
    await storageApi.upload(file, 3)
    await friendShareApi.uploadToShare(9, file)
    expect(service.seen.map((r) => [r.path, r.file?.name])).toEqual([['/storage/upload?folderId=3', 'a.txt'], ['/friend-shares/9/upload', 'a.txt']])
  })

  it('the preview address carries the token, empty while signed out', async () => {
    vi.spyOn(tokenStore, 'get').mockResolvedValueOnce(null).mockResolvedValueOnce('a b')
    expect(await storageApi.previewSrc('f1')).toMatch(/\/storage\/preview\/f1\?token=$/)
    expect(await storageApi.previewSrc('f1')).toMatch(/\/storage\/preview\/f1\?token=a%20b$/)
  })

  it('takes the link from inside share first, then the top level', () => {
    expect(shareLinkOf({ share: { shareUrl: 'in' }, url: 'top' })).toBe('in')
    expect(shareLinkOf({ share: {}, shareUrl: 'top' })).toBe('top')
    expect(shareLinkOf(undefined)).toBe('')
  })
})

describe('size texts', () => {
  it.each([
    [0, '', '0 B', '0 B'],
    [500, '500 B', '500 B', '500.0 B'],
    [1000, '1000 B', '1000 B', '1000.0 B'],
    [1536, '1.5 KB', '1.5 KB', '1.5 KB'],
    [1048576, '1 MB', '1 MB', '1.0 MB'],
    [1572864, '1.5 MB', '1.5 MB', '1.5 MB'],
    [1234567, '1.2 MB', '1.18 MB', '1.2 MB'],
    [2 ** 60, '1024 PB', '1024 PB', '1024.0 PB'],
  ])('%d bytes', (size, tile, detail, link) => {
    expect([tileSize(size), detailSize(size), linkSize(size)]).toEqual([tile, detail, link])
  })
})
