// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { parseModulesConfig } from './modulesConfig'

describe('parseModulesConfig', () => {
  it.each([
    ['an array, deduplicated, trimmed, without home', ['/server/ssh', ' /server/ssh ', 'home', '', '  ', '/home', 3, null], { disabled: ['/server/ssh'], message: '', updatedAt: null }],
    [
      'an object with a message and a time',
      { disabled: ['server'], message: '  Bakımdayız  ', updatedAt: '2025-03-10T10:00:00Z' },
      { disabled: ['server'], message: 'Bakımdayız', updatedAt: '2025-03-10T10:00:00Z' },
    ],
    ['an object with a blank message and a numeric time', { disabled: [], message: '   ', updatedAt: 5 }, { disabled: [], message: '', updatedAt: null }],
    ['an object whose list is not an array', { disabled: 'server' }, null],
    ['an object without the key', { message: 'x' }, null],
    ['a text', 'server', null],
    ['null', null, null],
  ])('%s', (_name, raw, parsed) => {
    expect(parseModulesConfig(raw)).toEqual(parsed)
  })
})
