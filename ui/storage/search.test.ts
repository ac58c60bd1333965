// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest'
import { fakeStorageService, ok } from './fakeStorageService'
import { ownFilesSource, sharedSource } from './search'

afterEach(() => vi.restoreAllMocks())

describe('the storage search groups of the top bar', () => {
  it('links folders and files into the file manager with the keys it follows', async () => {
    fakeStorageService().on(
      'GET /storage/search?q=rap&limit=8',
      ok({
        results: [
          { type: 'folder', id: 4, name: 'Raporlar', folderPath: '' },
          { type: 'file', id: 9, name: 'rapor.pdf', fileId: 'a/b', contentType: 'application/pdf', parentFolderId: 4, parentFolderName: 'Raporlar' },
          { type: 'file', id: 10, name: 'kök.txt', fileId: 'c', parentFolderId: null },
        ],
      }),
    )
    const hits = await ownFilesSource.run(' rap ')
    expect(hits.map((h) => [h.label, h.parent, h.to])).toEqual([
      ['Raporlar', 'Dosyalarım', '/storage/files?folder=4'],
      ['rapor.pdf', 'Raporlar', '/storage/files?folder=4&file=a%2Fb'],
      ['kök.txt', 'Dosyalarım', '/storage/files?folder=&file=c'],
    ])
  })

  it('an answer without a list is no hits; shares match with Turkish folding and link to their page', async () => {
    fakeStorageService()
      .on('GET /storage/search?q=sirket&limit=8', ok({ results: null }))
      .on('GET /friend-shares/shared-with-me?includeHidden=false', ok({ shares: [{ id: 5, ownerId: 1, ownerUsername: 'ayşe', itemType: 'folder', itemName: 'Şirket Belgeleri' }] }))
    expect(await ownFilesSource.run('sirket')).toEqual([])
    const shared = await sharedSource.run('sirket')
    expect(shared.map((h) => [h.label, h.parent, h.to])).toEqual([['Şirket Belgeleri', 'ayşe', '/storage/shared?share=5']])
  })
})
