// The device session's native commands as the page calls them: the sync state, the configuration with
// its device key masked, the device's registration, and the layout of synced folders and mirrors.

/** A folder of this device that syncs; `relPath` is the name the service knows it by. */
export interface SyncRoot {
  localPath: string
  relPath: string
  kind: 'dir' | 'file'
  mode: 'rw' | 'ro'
  enabled: boolean
}

/** A mirrored folder of another device of the same user; an empty `sourcePath` is the whole device. */
export interface SyncMirror {
  sourceDeviceId: number
  sourcePath: string
  enabled: boolean
}

/** A mirrored folder that another user shares with this one. */
export interface SyncShareMirror {
  shareId: number
  ownerUsername: string
  deviceId: number
  deviceSlug: string
  path: string
  kind: string
  mode: string
  enabled: boolean
}

export interface SyncTransfer {
  name: string
  progress: number
  dir: string
}

export interface SyncStatus {
  state: 'idle' | 'syncing' | 'paused' | 'error' | 'offline'
  queued: number
  transferring: SyncTransfer | null
  lastSyncAt: string | null
  error: string | null
  lastSeq: number
}

/** `config.json` as the page may see it: the device key is "***" once there is one. */
export interface SyncConfigView {
  deviceId: number | null
  deviceKey: string | null
  slug: string | null
  name: string | null
  roots: SyncRoot[]
  mirrors: SyncMirror[]
  mirrorRoot: string | null
  lastSeq: number
  paused: boolean
  clipAutoSend: boolean
  clipAutoReceive: boolean
  clipAutoReceiveFrom: number[]
  clipMaxMb: number
  clipSendText: boolean
  clipSendImage: boolean
  clipSendFile: boolean
  shareMirrors: SyncShareMirror[]
}

/** A file changed on two devices at once, as this device recorded it; an id the service did not give is 0. */
export interface ConflictInfo {
  nodeId: number
  path: string
  deviceId: number
  versionId: number
  headVersionId: number
  at: string
}

interface SignedIn {
  token: string
  api: string
}

declare module '../app/native/commands' {
  interface CommandMap {
    sync_status: { args: void; answer: SyncStatus }
    sync_config: { args: void; answer: SyncConfigView }
    sync_fingerprint: { args: void; answer: string }
    sync_resume: { args: SignedIn; answer: unknown }
    sync_register: {
      args: SignedIn & {
        name: string
        platform: string
        replaceDeviceId?: number | null
        roots: SyncRoot[]
        mirrorRoot?: string | null
      }
      answer: unknown
    }
    sync_rekey: { args: SignedIn & { deviceId: number }; answer: unknown }
    sync_unlink: { args: void; answer: null }
    sync_local_path: { args: { deviceId: number; path: string }; answer: string | null }
    sync_set_mirrors: { args: { mirrors: SyncMirror[]; mirrorRoot?: string | null }; answer: null }
    sync_apply_mirrors: { args: { mirrors: SyncMirror[] }; answer: boolean }
    sync_set_share_mirrors: { args: { mirrors: SyncShareMirror[] }; answer: null }
    sync_set_roots: { args: { roots: SyncRoot[] }; answer: null }
    sync_set_mirror_root: { args: { root?: string | null; moveExisting: boolean }; answer: unknown }
    sync_default_mirror_root: { args: void; answer: string }
    sync_open_device_folder: { args: { deviceId: number }; answer: string }
    // The engine: started with the signed-in token, steered and asked for its conflicts.
    sync_start: { args: SignedIn; answer: SyncStatus }
    sync_stop: { args: void; answer: null }
    sync_pause: { args: { paused: boolean }; answer: null }
    /** A new scan; confirmRoot sends the deletions held back for that root (its local path). */
    sync_rescan: { args: { confirmRoot?: string }; answer: null }
    sync_pull_now: { args: void; answer: null }
    sync_conflicts: { args: void; answer: ConflictInfo[] }
    sync_conflict_done: { args: { nodeId: number }; answer: null }
    /** One chosen version into its local place; answers the local path. */
    sync_download: { args: { deviceId: number; path: string; versionId: number; hash: string }; answer: string }
  }

  interface EventMap {
    'sync:status': SyncStatus
    'sync:changed': Record<string, never>
    'sync:conflict': ConflictInfo
    'sync:error': { message: string }
  }
}
