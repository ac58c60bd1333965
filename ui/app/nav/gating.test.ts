// @vitest-environment node
import { afterEach, describe, expect, it } from 'vitest'
import { platform } from '../platform'
import { filterNavigation, isParentDisabled, isPathDisabled, isPlatformHidden, labelForPath } from './gating'
import { navigationTree, sectionOfPath, matchPage } from './navigationTree'

afterEach(() => {
  platform.value = 'web'
})

const section = (id: string) => navigationTree.find((s) => s.id === id)!
const visiblePaths = (disabled: string[]) => filterNavigation(disabled).flatMap((s) => s.pages.map((p) => p.path))

describe('the tree', () => {
  it('has eight sections with eighteen pages', () => {
    expect(navigationTree.map((s) => s.id)).toEqual(['home', 'sharing', 'storage', 'server', 'media', 'tools', 'community', 'gamemanager'])
    expect(navigationTree.flatMap((s) => s.pages)).toHaveLength(18)
  })

  it.each([
    ['/server/redis', '/server/redis', 'server'],
    ['/media/watch-party/AB12', '/media/watch-party', 'media'],
    ['/storage/files?x', null, null],
    ['/storage/filesx', null, null],
    ['/profile', null, null],
  ])('matchPage(%s) is %s in %s', (path, page, sectionId) => {
    const match = matchPage(path)
    expect(match ? [match.page.path, match.section.id] : [null, null]).toEqual([page, sectionId])
  })

  it('takes the section of a path by plain prefix, first in table order', () => {
    expect(sectionOfPath('/storage/sync')?.id).toBe('storage')
    expect(sectionOfPath('/gamemanager/42')?.id).toBe('gamemanager')
    expect(sectionOfPath('/profile')).toBeNull()
  })
})

describe('isPathDisabled', () => {
  it.each([
    ['/home', ['home', '/home'], false],
    ['/server/ssh', ['/server/ssh'], true],
    ['/server/ssh/tab', ['/server/ssh'], true],
    ['/server/redis', ['server'], true],
    ['/server/redis', ['/server/ssh'], false],
    ['/media/watch-party/AB12', ['/media/watch-party'], true],
    ['/media/watch-party/AB12', ['media'], true],
    ['/profile', ['/profile'], true],
    ['/profile', ['server', '/profile/x'], false],
    ['/profile/ayse', ['/profile'], false],
  ])('%s with %j is %s', (path, list, disabled) => {
    expect(isPathDisabled(path, new Set(list))).toBe(disabled)
  })
})

describe('isParentDisabled and filterNavigation', () => {
  it('hides the Server section once all four of its pages are off by path', () => {
    platform.value = 'desktop'
    const four = ['/server/ssh', '/server/database', '/server/redis', '/server/mail']
    expect(isParentDisabled(section('server'), four.slice(0, 3))).toBe(false)
    expect(isParentDisabled(section('server'), four)).toBe(true)
    expect(filterNavigation(four).map((s) => s.id)).not.toContain('server')
    expect(isParentDisabled(section('home'), ['home', '/home'])).toBe(false)
  })

  it('offers the native pages only on their platforms', () => {
    platform.value = 'web'
    expect(visiblePaths([])).not.toEqual(expect.arrayContaining(['/server/ssh']))
    expect(visiblePaths([]).filter((p) => p.startsWith('/server'))).toEqual(['/server/mail'])
    expect(filterNavigation([]).map((s) => s.id)).not.toContain('tools')
    platform.value = 'android'
    expect(visiblePaths([])).toContain('/storage/sync')
    expect(visiblePaths([])).not.toContain('/storage/clipboard')
    expect(visiblePaths([])).not.toContain('/community/voice')
    platform.value = 'desktop'
    expect(visiblePaths([])).toHaveLength(18)
  })

  it('drops a disabled section but never the home page', () => {
    platform.value = 'desktop'
    expect(filterNavigation(['server', 'home', '/home']).map((s) => s.id)).toEqual([
      'home',
      'sharing',
      'storage',
      'media',
      'tools',
      'community',
      'gamemanager',
    ])
  })

  it.each([
    ['web', '/server/ssh', true],
    ['web', '/server/mail', false],
    ['web', '/tools/network/x', true],
    ['desktop', '/tools/network', false],
    ['android', '/community/voice', true],
    ['web', '/profile', false],
  ] as const)('on %s isPlatformHidden(%s) is %s', (where, path, hidden) => {
    platform.value = where
    expect(isPlatformHidden(path)).toBe(hidden)
  })

  it('labels a path by its section and page, or by itself', () => {
    expect(labelForPath('/server/redis')).toBe('Sunucu — Redis')
    expect(labelForPath('/media/watch-party/X')).toBe('Medya — Party ile İzle')
    expect(labelForPath('/profile')).toBe('/profile')
  })
})
