// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { fileName, formatSize, parentFolder } from './paths'

describe('formatSize', () => {
  it.each([
    [0, '0 B'],
    [1, '1.0 B'],
    [512, '512.0 B'],
    [1023, '1023.0 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [5 * 1024 ** 3, '5.0 GB'],
    [1024 ** 5 * 3, '3.0 PB'],
    [1024 ** 6, '1024.0 PB'],
  ])('writes %d bytes as %s', (size, text) => {
    expect(formatSize(size)).toBe(text)
  })
})

describe('fileName and parentFolder', () => {
  it.each([
    ['/home/ada/photos.zip', 'photos.zip', '/home/ada'],
    ['C:\\Users\\ada\\arsiv.tar.gz', 'arsiv.tar.gz', 'C:\\Users\\ada'],
    ['/arsiv.zip', 'arsiv.zip', '/'],
    ['arsiv.zip', 'arsiv.zip', ''],
    ['/home/ada/dir/', '', '/home/ada/dir'],
  ])('splits %s', (path, name, parent) => {
    expect(fileName(path)).toBe(name)
    expect(parentFolder(path)).toBe(parent)
  })
})
