// @vitest-environment node
import { describe, expect, it } from 'vitest'
import {
  breadcrumbs,
  childPath,
  FALLBACK_LOCAL_NAME,
  joinRemote,
  localBaseName,
  localFileName,
  parentOf,
  parentPath,
  sizeText,
  sortEntries,
} from './sftpApi'

describe('remote paths', () => {
  it.each([
    ['/', '/'],
    ['', '/'],
    ['/home', '/'],
    ['/home/user/', '/home'],
    ['/home/user', '/home'],
    ['rel', '/'],
  ])('the parent of %j is %j', (path, parent) => {
    expect(parentOf(path)).toBe(parent)
  })

  it('joins, splits into crumbs and takes local base names', () => {
    expect(joinRemote('/', 'a')).toBe('/a')
    expect(joinRemote('/srv', 'a')).toBe('/srv/a')
    expect(breadcrumbs({ text: '/a/b' })).toEqual([
      { label: '/', path: { text: '/' } },
      { label: 'a', path: { text: '/a' } },
      { label: 'b', path: { text: '/a/b' } },
    ])
    expect(breadcrumbs({ text: '/' })).toEqual([{ label: '/', path: { text: '/' } }])
    expect(localBaseName('/home/u/rapor.pdf')).toBe('rapor.pdf')
    expect(localBaseName('C:\\Users\\u\\a.txt')).toBe('a.txt')
    expect(localBaseName('/tmp/')).toBe('/tmp/')
  })
})

describe('remote paths with names that are not UTF-8', () => {
  // "/a\xff/b" and its folders: a path stays bytes only while a name in it needs them.
  const deep = childPath(childPath({ text: '/' }, 'a\uFFFD', '61ff'), 'b')

  it('puts the bytes of a folder and a name together', () => {
    expect(childPath({ text: '/' }, 'x')).toEqual({ text: '/x' })
    expect(childPath({ text: '/' }, 'a\uFFFD', '61ff')).toEqual({ text: '/a\uFFFD', raw: '2f61ff' })
    expect(deep).toEqual({ text: '/a\uFFFD/b', raw: '2f61ff2f62' })
    expect(childPath({ text: '/ç' }, 'a\uFFFD', '61ff')).toEqual({ text: '/ç/a\uFFFD', raw: '2fc3a72f61ff' })
  })

  it.each([
    [deep, { text: '/a\uFFFD', raw: '2f61ff' }],
    [{ text: '/a\uFFFD/', raw: '2f61ff2f' }, { text: '/' }],
    [{ text: '/ok/b\uFFFD', raw: '2f6f6b2f62ff' }, { text: '/ok' }],
  ])('the parent of %j is %j', (path, parent) => {
    expect(parentPath(path)).toEqual(parent)
  })

  it('makes crumbs that lead to each folder by its bytes', () => {
    expect(breadcrumbs(deep)).toEqual([
      { label: '/', path: { text: '/' } },
      { label: 'a\uFFFD', path: { text: '/a\uFFFD', raw: '2f61ff' } },
      { label: 'b', path: { text: '/a\uFFFD/b', raw: '2f61ff2f62' } },
    ])
  })
})

describe('listing', () => {
  it.each([
    [0, ''],
    [1023, '1023 B'],
    [1536, '1.5 KB'],
    [2048, '2 KB'],
    [5 * 1024 ** 3, '5 GB'],
  ])('a file of %i bytes shows %j', (size, text) => {
    expect(sizeText({ is_dir: false, size })).toBe(text)
  })

  it('shows no size for directories and puts them first, names in Turkish order ignoring case', () => {
    expect(sizeText({ is_dir: true, size: 4096 })).toBe('')
    const e = (name: string, is_dir = false) => ({ name, is_dir, size: 1, mtime: 0, permissions: 0 })
    expect(sortEntries([e('zeytin'), e('Çarşı'), e('belge', true), e('ılık'), e('Ağaç', true), e('cam')]).map((x) => x.name)).toEqual([
      'Ağaç', 'belge', 'cam', 'Çarşı', 'ılık', 'zeytin',
    ])
  })
})

describe('localFileName', () => {
  it.each([
    ['rapor.pdf', 'rapor.pdf'],
    ['.bashrc', '.bashrc'],
    ['../../etc/passwd', '.._.._etc_passwd'],
    ['/etc/passwd', '_etc_passwd'],
    ['a\\b', 'a_b'],
    ['line\nbreak', 'line_break'],
    ['.', FALLBACK_LOCAL_NAME],
    ['..', FALLBACK_LOCAL_NAME],
    ['', FALLBACK_LOCAL_NAME],
  ])('%j lands as %j', (remote, local) => {
    expect(localFileName(remote)).toBe(local)
  })

  it('cuts a long name to 255 bytes without splitting a character', () => {
    const name = localFileName('ş'.repeat(200))
    expect(new TextEncoder().encode(name).length).toBeLessThanOrEqual(255)
    expect(name).toBe('ş'.repeat(127))
  })
})
