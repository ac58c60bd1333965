import { describe, expect, it } from 'vitest'
import { breadcrumbs, FALLBACK_LOCAL_NAME, joinRemote, localBaseName, localFileName, parentOf, sizeText, sortEntries } from './sftpApi'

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
    expect(breadcrumbs('/a/b')).toEqual([
      { label: '/', path: '/' },
      { label: 'a', path: '/a' },
      { label: 'b', path: '/a/b' },
    ])
    expect(breadcrumbs('/')).toEqual([{ label: '/', path: '/' }])
    expect(localBaseName('/home/u/rapor.pdf')).toBe('rapor.pdf')
    expect(localBaseName('C:\\Users\\u\\a.txt')).toBe('a.txt')
    expect(localBaseName('/tmp/')).toBe('/tmp/')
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
