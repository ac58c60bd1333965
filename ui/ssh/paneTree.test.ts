// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { computeLayout, listPaneIds, makeLeaf, removeLeaf, splitLeaf, swapLeaves, zoneAt, type PaneLayoutTree } from './paneTree'

const split = (dir: 'row' | 'col', a: PaneLayoutTree, b: PaneLayoutTree, ratio = 0.5): PaneLayoutTree => ({ kind: 'split', dir, ratio, a, b })

describe('pane layout tree', () => {
  it('splits a leaf with the new pane after it, or before it, and shares untouched sub-trees', () => {
    const left = makeLeaf('L')
    const tree = split('row', left, makeLeaf('R'))
    const after = splitLeaf(tree, 'R', 'col', 'N')
    expect(after).toEqual(split('row', left, split('col', makeLeaf('R'), makeLeaf('N'))))
    expect((after as { a: unknown }).a).toBe(left)
    expect(splitLeaf(tree, 'R', 'col', 'N', true)).toEqual(split('row', left, split('col', makeLeaf('N'), makeLeaf('R'))))
    expect(splitLeaf(tree, 'missing', 'row', 'N')).toBe(tree)
  })

  it('removes a leaf, letting its sibling take the split’s place, and answers null for the last one', () => {
    const tree = split('row', makeLeaf('A'), split('col', makeLeaf('B'), makeLeaf('C')))
    expect(removeLeaf(tree, 'B')).toEqual(split('row', makeLeaf('A'), makeLeaf('C')))
    expect(removeLeaf(tree, 'A')).toEqual(split('col', makeLeaf('B'), makeLeaf('C')))
    expect(removeLeaf(makeLeaf('A'), 'A')).toBeNull()
    expect(listPaneIds(tree)).toEqual(['A', 'B', 'C'])
    expect(listPaneIds(swapLeaves(tree, 'A', 'C'))).toEqual(['C', 'B', 'A'])
  })

  it('lays out rows and columns in percent, a split’s divider before its children’s', () => {
    const inner = split('col', makeLeaf('B'), makeLeaf('C'), 0.25)
    const tree = split('row', makeLeaf('A'), inner, 0.4)
    const { panes, dividers } = computeLayout(tree)
    expect(panes).toEqual([
      { id: 'A', rect: { x: 0, y: 0, w: 40, h: 100 } },
      { id: 'B', rect: { x: 40, y: 0, w: 60, h: 25 } },
      { id: 'C', rect: { x: 40, y: 25, w: 60, h: 75 } },
    ])
    expect(dividers.map((d) => [d.dir, d.position, d.bounds])).toEqual([
      ['row', { x: 40, y: 0, w: 0, h: 100 }, { x: 0, y: 0, w: 100, h: 100 }],
      ['col', { x: 40, y: 25, w: 60, h: 0 }, { x: 40, y: 0, w: 60, h: 100 }],
    ])
    expect(dividers[1]!.node).toBe(inner)
  })

  it.each([
    [0.1, 0.5, 'left'],
    [0.9, 0.1, 'right'],
    [0.5, 0.2, 'top'],
    [0.5, 0.8, 'bottom'],
    [0.5, 0.5, 'center'],
    [0.25, 0.25, 'center'],
  ])('a pointer at %s, %s is the %s zone', (x, y, zone) => {
    expect(zoneAt(x, y)).toBe(zone)
  })
})
