import { afterEach, describe, expect, it } from 'vitest'
import { HOST_COLORS_KEY, hostColor, hostColorPalette, hostHash, reloadHostColors, setHostColor } from './hostColors'

afterEach(() => {
  localStorage.clear()
  reloadHostColors()
})

describe('host colours', () => {
  it('derives a colour from the host hash, the first one for an empty host', () => {
    expect(hostHash('localhost')).toBe(3_090_360_211)
    expect(hostHash('a')).toBe(97)
    const cases: [string, string][] = [
      ['localhost', '#38BDF8'],
      ['a', '#60A5FA'],
      ['', '#2DD4BF'],
    ]
    for (const [host, colour] of cases) expect(hostColor(host)).toBe(colour)
    expect(hostColorPalette).toHaveLength(12)
  })

  it('keeps the user\'s choice per exact host text in local storage, ignoring an empty host', () => {
    setHostColor('db.local', '#F97316')
    setHostColor('', '#C084FC')
    expect(hostColor('db.local')).toBe('#F97316')
    expect(hostColor('DB.local')).toBe(hostColorPalette[hostHash('DB.local') % 12])
    expect(hostColor('')).toBe('#2DD4BF')
    expect(JSON.parse(localStorage.getItem(HOST_COLORS_KEY)!)).toEqual({ 'db.local': '#F97316' })
  })

  it('reads a stored map once, uses hand-written colours as they are and survives a broken value', () => {
    localStorage.setItem(HOST_COLORS_KEY, JSON.stringify({ x: '#123456' }))
    reloadHostColors()
    expect(hostColor('x')).toBe('#123456')
    localStorage.setItem(HOST_COLORS_KEY, '{not json')
    reloadHostColors()
    expect(hostColor('x')).toBe(hostColorPalette[hostHash('x') % 12])
    setHostColor('y', '#4ADE80')
    expect(JSON.parse(localStorage.getItem(HOST_COLORS_KEY)!)).toEqual({ y: '#4ADE80' })
  })
})
