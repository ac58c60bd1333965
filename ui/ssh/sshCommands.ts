// The SSH terminals' and SFTP sessions' native commands as the page calls them. Sessions are keyed by
// the id the page chooses; a terminal's output arrives as `ssh://output` events.

/** A remote directory entry (snake_case keys, as the native side sends them). */
export interface FileEntry {
  name: string
  /** The name's bytes in hex, only when they are not UTF-8 (`name` then has U+FFFD in their place). */
  nameRaw?: string
  is_dir: boolean
  size: number
  mtime: number
  permissions: number
}

interface Session {
  sessionId: string
}

interface Login {
  host: string
  port: number
  username: string
  password?: string | null
  privateKey?: string | null
}

declare module '../app/native/commands' {
  interface CommandMap {
    ssh_connect: { args: Session & Login & { cols: number; rows: number }; answer: null }
    ssh_write: { args: Session & { data: string }; answer: null }
    ssh_resize: { args: Session & { cols: number; rows: number }; answer: null }
    /**
     * The terminal has written `bytes` more of the session's output. The native side keeps only a
     * window of output unacknowledged and holds the rest at the server until then.
     */
    ssh_ack: { args: Session & { bytes: number }; answer: null }
    ssh_close: { args: Session; answer: null }
    ssh_read_key_file: { args: { path: string }; answer: string }
    sftp_connect: { args: Session & Login; answer: null }
    sftp_realpath: { args: Session & { path: string; pathRaw?: string }; answer: string }
    sftp_list: { args: Session & { path: string; pathRaw?: string }; answer: FileEntry[] }
    /** `transferId`, when given, names the download for `sftp_cancel`. */
    sftp_download: { args: Session & { remotePath: string; remotePathRaw?: string; localPath: string; transferId?: string }; answer: null }
    sftp_upload: { args: Session & { localPath: string; remotePath: string; remotePathRaw?: string }; answer: null }
    sftp_mkdir: { args: Session & { path: string; pathRaw?: string }; answer: null }
    sftp_remove: { args: Session & { path: string; pathRaw?: string; isDir: boolean }; answer: null }
    sftp_rename: { args: Session & { from: string; fromRaw?: string; to: string; toRaw?: string }; answer: null }
    /** Stops the download started under `transferId`: it ends and leaves no partial file. */
    sftp_cancel: { args: { transferId: string }; answer: null }
    sftp_close: { args: Session; answer: null }
  }
  /** `OutputPayload`: one piece of a terminal's output, its bytes as numbers 0 to 255. */
  interface EventMap {
    'ssh://output': { session_id: string; data: number[] }
    /** The id of a terminal session that ended. */
    'ssh://closed': string
  }
}
