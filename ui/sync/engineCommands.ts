// The sync engine's native commands as the page calls them: start and stop the engine with the signed-in
// token and the service origin, pause it, ask it to rescan or pull, and read and settle the conflicts it
// recorded. The engine reports through the events `sync:status` (a SyncStatus), `sync:changed` ({}),
// `sync:conflict` (a SyncConflict) and `sync:error` ({message}).

import type { SyncStatus } from './syncCommands'

/** A conflict as this device recorded it; an id the service did not give is 0. */
export interface SyncConflict {
  nodeId: number
  path: string
  deviceId: number
  versionId: number
  headVersionId: number
  at: string
}

declare module '../app/native/commands' {
  interface CommandMap {
    sync_start: { args: { token: string; api: string }; answer: SyncStatus }
    sync_stop: { args: void; answer: null }
    sync_pause: { args: { paused: boolean }; answer: null }
    sync_rescan: { args: void; answer: null }
    sync_pull_now: { args: void; answer: null }
    sync_conflicts: { args: void; answer: SyncConflict[] }
    sync_conflict_done: { args: { nodeId: number }; answer: null }
  }
}
