// The workspace of the SSH page: the layout tree of its panes, the connection each pane opens, the
// active pane, and the operations that split, fill, move and close panes.
import { reactive, ref } from 'vue'
import type { ConnectionSpec } from './connectionSpec'
import {
  listPaneIds,
  makeLeaf,
  removeLeaf,
  splitLeaf,
  swapLeaves,
  zoneSplit,
  type DropZone,
  type PaneLayoutTree,
  type SplitDir,
} from './paneTree'

export const NARROW_WIDTH = 760

export function useSshWorkspace(isNarrow: () => boolean) {
  const first: string = crypto.randomUUID()
  const tree = ref<PaneLayoutTree>(makeLeaf(first))
  const specs = reactive<Record<string, ConnectionSpec | null>>({ [first]: null })
  const active = ref<string>(first)
  const listMode = ref(true)

  function split(paneId: string, dir: SplitDir, before = false): string {
    const id = crypto.randomUUID()
    specs[id] = null
    tree.value = splitLeaf(tree.value, paneId, dir, id, before)
    active.value = id
    return id
  }

  function place(paneId: string, spec: ConnectionSpec) {
    if (specs[paneId] == null) specs[paneId] = spec
    else specs[split(paneId, 'row')] = spec
  }

  function open(spec: ConnectionSpec) {
    listMode.value = false
    const target = active.value
    if (specs[target] == null) specs[target] = spec
    else specs[split(target, isNarrow() ? 'col' : 'row')] = spec
  }

  function dropAt(paneId: string, spec: ConnectionSpec, zone: DropZone) {
    if (zone === 'center') return place(paneId, spec)
    const { dir, before } = zoneSplit(zone)
    specs[split(paneId, dir, before)] = spec
  }

  function moveAt(source: string, target: string, zone: DropZone) {
    if (source === target || !(source in specs) || !(target in specs)) return
    if (zone === 'center') {
      tree.value = swapLeaves(tree.value, source, target)
    } else {
      const rest = removeLeaf(tree.value, source)
      if (!rest) return
      const { dir, before } = zoneSplit(zone)
      tree.value = splitLeaf(rest, target, dir, source, before)
    }
    active.value = source
  }

  function close(paneId: string) {
    const rest = removeLeaf(tree.value, paneId)
    delete specs[paneId]
    if (!rest) {
      const id = crypto.randomUUID()
      specs[id] = null
      tree.value = makeLeaf(id)
      active.value = id
      listMode.value = true
      return
    }
    tree.value = rest
    if (active.value === paneId) active.value = listPaneIds(rest)[0]!
  }

  const anyConnected = () => Object.values(specs).some((s) => s != null)

  return { tree, specs, active, listMode, split, place, open, dropAt, moveAt, close, anyConnected }
}

export type SshWorkspace = ReturnType<typeof useSshWorkspace>
