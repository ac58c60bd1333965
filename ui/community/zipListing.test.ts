// @vitest-environment node
import JSZip from 'jszip'
import { describe, expect, it } from 'vitest'
import { listZip } from './zipListing'

async function archive(): Promise<Uint8Array> {
  const zip = new JSZip()
  zip.file('zeta.txt', 'z'.repeat(1000))
  zip.file('Ağaç/çiçek.txt', 'ç')
  zip.folder('ılık')
  zip.file('büyük.bin', new Uint8Array(5 * 1024 * 1024), { compression: 'DEFLATE' })
  zip.file('alfa.txt', 'a')
  return zip.generateAsync({ type: 'uint8array', compression: 'DEFLATE' })
}

describe('listZip', () => {
  it('lists folders first, then files, each in the Turkish order, with the directory sizes', async () => {
    const entries = await listZip(await archive())
    expect(entries.map((e) => [e.path, e.isFolder, e.size])).toEqual([
      ['Ağaç/', true, 0],
      ['ılık/', true, 0],
      ['Ağaç/çiçek.txt', false, 2],
      ['alfa.txt', false, 1],
      ['büyük.bin', false, 5 * 1024 * 1024],
      ['zeta.txt', false, 1000],
    ])
  })

  it('reads only the directory: an entry whose compressed data is garbage still lists with its size', async () => {
    const bytes = await archive()
    // The 5 MiB of zeros deflate to a few KiB of data; overwrite the middle of the archive's data area.
    const corrupt = bytes.slice()
    const start = Math.floor(corrupt.length / 4)
    for (let i = start; i < start + 200; i++) corrupt[i] = 0xff
    const entries = await listZip(corrupt)
    expect(entries.find((e) => e.path === 'büyük.bin')?.size).toBe(5 * 1024 * 1024)
  })

  it('refuses what is not a ZIP archive', async () => {
    await expect(listZip(new TextEncoder().encode('bu bir zip değil'))).rejects.toThrow()
  })
})
