// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { buildKeyTree, changesKeys, profileLine, replyText, splitCommandLine, splitKeyEntries, typeBadge } from './redisApi'

describe('buildKeyTree', () => {
  it('makes a key both a leaf and a folder, children in order of first appearance', () => {
    expect(buildKeyTree(['a:b:c', 'a:b:d', 'a', 'z'])).toEqual([
      {
        name: 'a',
        fullKey: 'a',
        children: [
          {
            name: 'b',
            children: [
              { name: 'c', children: [], fullKey: 'a:b:c' },
              { name: 'd', children: [], fullKey: 'a:b:d' },
            ],
          },
        ],
      },
      { name: 'z', children: [], fullKey: 'z' },
    ])
  })

  it('keeps empty segments as nodes with an empty name', () => {
    expect(buildKeyTree(['x:', '::'])).toEqual([
      { name: 'x', children: [{ name: '', children: [], fullKey: 'x:' }] },
      { name: '', children: [{ name: '', children: [{ name: '', children: [], fullKey: '::' }] }] },
    ])
  })
})

describe('splitCommandLine', () => {
  it.each([
    ['SET "a b" c', ['SET', 'a b', 'c']],
    ["SET 'x''y'", ['SET', 'x', 'y']],
    ['GET "abc', ['GET', '"abc']],
    ['SET k ""', ['SET', 'k', '']],
    ['  HGETALL   h  ', ['HGETALL', 'h']],
    ["SET k 'it\"s'", ['SET', 'k', 'it"s']],
    ['', []],
  ])('%j gives %j', (line, args) => {
    expect(splitCommandLine(line)).toEqual(args)
  })
})

describe('console helpers', () => {
  it.each([
    [null, 'null'],
    ['OK', 'OK'],
    [42, '42'],
    [true, 'true'],
    [['a', 'b'], '[\n  "a",\n  "b"\n]'],
    [{ f: 'v' }, '{\n  "f": "v"\n}'],
  ])('reply %j reads %j', (reply, text) => {
    expect(replyText(reply)).toBe(text)
  })

  it.each([
    ['keys *', false],
    ['GET a', false],
    ['setex a 10 b', true],
    ['DEL a', true],
    ['  FLUSHALL', true],
    ['hset h f v', true],
  ])('%j rescans: %s', (line, rescan) => {
    expect(changesKeys(line)).toBe(rescan)
  })

  it('badges known types in upper case and unknown ones as empty', () => {
    expect(['string', 'list', 'set', 'hash', 'zset', 'stream', 'constructor', undefined].map(typeBadge)).toEqual([
      'STR', 'LIST', 'SET', 'HASH', 'ZSET', '', '', '',
    ])
  })

  it('describes a profile by db or by its cluster nodes', () => {
    expect(profileLine({ host: 'r', port: 6380, db: 3 })).toBe('r:6380 · db 3')
    expect(profileLine({ host: 'r' })).toBe('r:6379 · db 0')
    expect(profileLine({ host: 'c', port: 7000, cluster: true, nodes: ['c2:7001', ' '] })).toBe('c:7000 · cluster · 2 düğüm')
  })
})

describe('splitKeyEntries', () => {
  it('keeps the texts in listing order and the bytes of keys that are not UTF-8; a repeated text keeps the first', () => {
    expect(
      splitKeyEntries(['a', { key: 'b\uFFFD', keyRaw: '62ff' }, { key: 'b\uFFFD', keyRaw: '62fe' }, { key: 'a', keyRaw: '61' }, 'c']),
    ).toEqual({ keys: ['a', 'b\uFFFD', 'c'], raw: { 'b\uFFFD': '62ff' } })
    expect(splitKeyEntries([])).toEqual({ keys: [], raw: {} })
  })
})
