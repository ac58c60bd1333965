// The layout of the terminal stage: a binary tree of splits whose leaves are panes. Every operation
// answers a new tree and shares the sub-trees it did not touch.

export type SplitDir = 'row' | 'col'

export interface LeafNode {
  kind: 'leaf'
  paneId: string
}

export interface SplitNode {
  kind: 'split'
  /** "row": a left of b; "col": a above b. */
  dir: SplitDir
  /** The share of a in the split's width ("row") or height ("col"). */
  ratio: number
  a: PaneLayoutTree
  b: PaneLayoutTree
}

export type PaneLayoutTree = LeafNode | SplitNode

/** A rectangle in percent of the stage. */
export interface Rect {
  x: number
  y: number
  w: number
  h: number
}

export interface PaneSlot {
  id: string
  rect: Rect
}

export interface Divider {
  node: SplitNode
  dir: SplitDir
  bounds: Rect
  position: Rect
}

export const MIN_RATIO = 0.1
export const MAX_RATIO = 0.9

export function makeLeaf(paneId: string): LeafNode {
  return { kind: 'leaf', paneId }
}

/** Replaces the leaf of `targetId` by a split of it and a new pane (b, or a when `before`). */
export function splitLeaf(
  tree: PaneLayoutTree,
  targetId: string,
  dir: SplitDir,
  newId: string,
  before = false,
): PaneLayoutTree {
  if (tree.kind === 'leaf') {
    if (tree.paneId !== targetId) return tree
    const fresh = makeLeaf(newId)
    return { kind: 'split', dir, ratio: 0.5, a: before ? fresh : tree, b: before ? tree : fresh }
  }
  const a = splitLeaf(tree.a, targetId, dir, newId, before)
  const b = splitLeaf(tree.b, targetId, dir, newId, before)
  return a === tree.a && b === tree.b ? tree : { ...tree, a, b }
}

/** Removes the leaf of `id`; a split left with one child becomes that child; null for the lone leaf. */
export function removeLeaf(tree: PaneLayoutTree, id: string): PaneLayoutTree | null {
  if (tree.kind === 'leaf') return tree.paneId === id ? null : tree
  const a = removeLeaf(tree.a, id)
  const b = removeLeaf(tree.b, id)
  if (a === null) return b
  if (b === null) return a
  return a === tree.a && b === tree.b ? tree : { ...tree, a, b }
}

export function listPaneIds(tree: PaneLayoutTree): string[] {
  return tree.kind === 'leaf' ? [tree.paneId] : [...listPaneIds(tree.a), ...listPaneIds(tree.b)]
}

/** Exchanges two panes' places. */
export function swapLeaves(tree: PaneLayoutTree, first: string, second: string): PaneLayoutTree {
  if (tree.kind === 'leaf') {
    if (tree.paneId === first) return makeLeaf(second)
    if (tree.paneId === second) return makeLeaf(first)
    return tree
  }
  const a = swapLeaves(tree.a, first, second)
  const b = swapLeaves(tree.b, first, second)
  return a === tree.a && b === tree.b ? tree : { ...tree, a, b }
}

/** The panes' rectangles and the dividers (a split's before its children's), the stage being 100 × 100. */
export function computeLayout(tree: PaneLayoutTree): { panes: PaneSlot[]; dividers: Divider[] } {
  const panes: PaneSlot[] = []
  const dividers: Divider[] = []
  const walk = (node: PaneLayoutTree, r: Rect) => {
    if (node.kind === 'leaf') {
      panes.push({ id: node.paneId, rect: r })
      return
    }
    if (node.dir === 'row') {
      const n = r.w * node.ratio
      dividers.push({ node, dir: 'row', bounds: r, position: { x: r.x + n, y: r.y, w: 0, h: r.h } })
      walk(node.a, { x: r.x, y: r.y, w: n, h: r.h })
      walk(node.b, { x: r.x + n, y: r.y, w: r.w - n, h: r.h })
    } else {
      const n = r.h * node.ratio
      dividers.push({ node, dir: 'col', bounds: r, position: { x: r.x, y: r.y + n, w: r.w, h: 0 } })
      walk(node.a, { x: r.x, y: r.y, w: r.w, h: n })
      walk(node.b, { x: r.x, y: r.y + n, w: r.w, h: r.h - n })
    }
  }
  walk(tree, { x: 0, y: 0, w: 100, h: 100 })
  return { panes, dividers }
}

export const clampRatio = (v: number): number => Math.min(MAX_RATIO, Math.max(MIN_RATIO, v))

export type DropZone = 'left' | 'right' | 'top' | 'bottom' | 'center'

/** The zone of a pane under the pointer, from its position relative to the pane (0..1 each way). */
export function zoneAt(x: number, y: number): DropZone {
  if (x < 0.25) return 'left'
  if (x > 0.75) return 'right'
  if (y < 0.25) return 'top'
  if (y > 0.75) return 'bottom'
  return 'center'
}

/** How a side zone splits a pane: its direction and whether the new pane comes first. */
export function zoneSplit(zone: Exclude<DropZone, 'center'>): { dir: SplitDir; before: boolean } {
  return { dir: zone === 'left' || zone === 'right' ? 'row' : 'col', before: zone === 'left' || zone === 'top' }
}
