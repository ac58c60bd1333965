// How a tree node's sync state on this device reads and looks.
import type { NodeState } from './syncRecords'

export const syncStateLabels: Record<NodeState, string> = {
  synced: 'Eşit',
  cloud: 'Bulutta',
  local: 'Yerelde',
  pending: 'Bekliyor',
  conflict: 'Çakışma',
  error: 'Hata',
}

export const syncStateIcons: Record<NodeState, string> = {
  synced: 'pi pi-check-circle',
  cloud: 'pi pi-cloud',
  local: 'pi pi-desktop',
  pending: 'pi pi-clock',
  conflict: 'pi pi-exclamation-triangle',
  error: 'pi pi-times-circle',
}

/** A file name with `tag` put before its last extension, or at the end when it has none. */
export function withTag(name: string, tag: string): string {
  const at = name.lastIndexOf('.')
  return at > 0 ? `${name.slice(0, at)}${tag}${name.slice(at)}` : `${name}${tag}`
}
