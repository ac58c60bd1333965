// The typed map of native commands and shell service operations: each name maps to its arguments and its
// answer, so a misspelt command or argument key is a compile error. Areas add their commands by merging
// into `CommandMap` from their own module:
//
//   declare module '../app/native/commands' {
//     interface CommandMap { sync_status: { args: void; answer: SyncStatus } }
//   }
//
// Every entry must match a native row (its name and the argument keys the row declares, optional ones
// with `?`), and every native row needs its entry: tests/native/shell/call_tables_test.cpp compares this
// map, as `node ui/scripts/command-map.mjs` prints it, with the command table and the service table.
// docs/bridge.md ("One table per kind of call") explains the rows.

/** Bytes that travel as a raw call's body. */
export type RawBody = Uint8Array | ArrayBuffer | Blob

/** `SysDeps`, the answer of `sysdeps_check` (snake_case keys as the native side sends them). */
export interface SysDeps {
  ok: boolean
  missing: string[]
  distro: string
  install_cmd: string | null
  can_install: boolean
}

export interface PingResult {
  host: string
  port: number
  sent: number
  received: number
  timesMs: number[]
  avgMs: number | null
  minMs: number | null
  maxMs: number | null
}

export interface DnsRecord {
  type: 'A' | 'AAAA' | 'MX' | 'TXT' | 'NS' | 'CNAME'
  value: string
}

export interface HttpResult {
  ok: boolean
  status: number
  statusText: string
  headers: [string, string][]
  elapsedMs: number
  finalUrl: string
  serverIp: string | null
}

export interface ArchiveEntry {
  name: string
  size: number
  isDir: boolean
}

export interface DeploymentSettings {
  apiOrigin: string
  makerDomain: string
  supportEmail: string
  downloadPage: string
}

export type BaseDir = 'home' | 'download' | 'document' | 'desktop' | 'appData' | 'appCache' | 'temp'

export interface FileFilter {
  name: string
  extensions: string[]
}

export interface OpenDialogOptions {
  title?: string
  multiple?: boolean
  directory?: boolean
  defaultPath?: string
  filters?: FileFilter[]
}

export interface SaveDialogOptions {
  title?: string
  defaultPath?: string
  filters?: FileFilter[]
}

export interface FileStat {
  isFile: boolean
  isDirectory: boolean
  isSymlink: boolean
  size: number
  mtimeMs: number
}

export type HeaderPairs = [string, string][]

export interface FetchHead {
  /** 0 when the body came with the head (`body`): there is nothing to read. */
  rid: number
  status: number
  statusText: string
  url: string
  headers: HeaderPairs
  /** The whole body as Base64 text, when the call asked for it whole and it was small enough. */
  body?: string
}

export interface UpdateInfo {
  rid: number
  version: string
  currentVersion: string
  date: string
  body: string
}

type NoArgs = { args: void }
type Path = { path: string }
type StorePath = { path: string }
type StoreKey = { path: string; key: string }

export interface CommandMap {
  // Shell commands.
  app_show: NoArgs & { answer: null }
  app_quit: NoArgs & { answer: null }
  app_platform: NoArgs & { answer: string }
  app_hostname: NoArgs & { answer: string }
  app_restart: NoArgs & { answer: null }
  dbg_log: { args: { msg: string }; answer: null }
  android_move_to_back: NoArgs & { answer: null }
  android_manufacturer: NoArgs & { answer: string }
  android_open_app_settings: NoArgs & { answer: null }
  android_notif_request: NoArgs & { answer: null }
  android_notif_granted: NoArgs & { answer: boolean }
  android_battery_status: NoArgs & { answer: boolean }
  android_battery_exempt: NoArgs & { answer: null }
  android_bg_service: { args: { enable: boolean }; answer: null }
  android_storage_request: NoArgs & { answer: null }
  android_storage_granted: NoArgs & { answer: boolean }

  // System dependencies, network tools, archive tool.
  sysdeps_check: NoArgs & { answer: SysDeps }
  sysdeps_install: NoArgs & { answer: string }
  net_ip_info: { args: { query: string }; answer: unknown }
  net_tcp_ping: { args: { host: string; port: number; count: number }; answer: PingResult }
  net_dns: { args: { name: string }; answer: DnsRecord[] }
  net_http: { args: { url: string; method: string }; answer: HttpResult }
  archive_list: { args: { path: string }; answer: ArchiveEntry[] }
  archive_extract: { args: { path: string; dest: string }; answer: number }
  archive_create: { args: { format: string; output: string; items: string[] }; answer: null }

  // Clipboard write, used by copyText inside the shell.
  clip_write_text: { args: { text: string }; answer: null }

  // Shell services.
  'app|name': NoArgs & { answer: string }
  'app|version': NoArgs & { answer: string }
  'app|identifier': NoArgs & { answer: string }
  'app|settings': NoArgs & { answer: DeploymentSettings }

  'window|is_visible': NoArgs & { answer: boolean }
  'window|is_focused': NoArgs & { answer: boolean }
  'window|is_minimized': NoArgs & { answer: boolean }
  'window|is_fullscreen': NoArgs & { answer: boolean }
  'window|is_maximized': NoArgs & { answer: boolean }
  'window|show': NoArgs & { answer: null }
  'window|hide': NoArgs & { answer: null }
  'window|set_focus': NoArgs & { answer: null }
  'window|unminimize': NoArgs & { answer: null }
  'window|toggle_maximize': NoArgs & { answer: null }
  'window|set_fullscreen': { args: { fullscreen: boolean }; answer: null }
  'window|title': NoArgs & { answer: string }
  'window|scale_factor': NoArgs & { answer: number }

  'path|join': { args: { parts: string[] }; answer: string }
  'path|basename': { args: { path: string; ext?: string }; answer: string }
  'path|dirname': { args: Path; answer: string }
  'path|extname': { args: Path; answer: string }
  'path|normalize': { args: Path; answer: string }
  'path|is_absolute': { args: Path; answer: boolean }
  'path|resolve': { args: { parts: string[] }; answer: string }
  'path|base_dir': { args: { dir: BaseDir }; answer: string }

  'store|load': { args: StorePath; answer: null }
  'store|get': { args: StoreKey; answer: { exists: boolean; value: unknown } }
  // A value left out (undefined) is stored as null.
  'store|set': { args: StoreKey & { value?: unknown }; answer: null }
  'store|has': { args: StoreKey; answer: boolean }
  'store|delete': { args: StoreKey; answer: boolean }
  'store|clear': { args: StorePath; answer: null }
  'store|reset': { args: StorePath; answer: null }
  'store|reload': { args: StorePath; answer: null }
  'store|save': { args: StorePath; answer: null }
  'store|keys': { args: StorePath; answer: string[] }
  'store|values': { args: StorePath; answer: unknown[] }
  'store|entries': { args: StorePath; answer: [string, unknown][] }
  'store|length': { args: StorePath; answer: number }

  'dialog|open': { args: OpenDialogOptions; answer: string | string[] | null }
  'dialog|save': { args: SaveDialogOptions; answer: string | null }
  'dialog|message': { args: { title?: string; message: string; kind?: 'info' | 'warning' | 'error' }; answer: null }

  'opener|open_url': { args: { url: string }; answer: null }
  'opener|open_path': { args: Path; answer: null }

  'notification|is_permission_granted': NoArgs & { answer: boolean }
  'notification|request_permission': NoArgs & { answer: 'granted' | 'denied' }
  'notification|notify': { args: { title: string; body?: string }; answer: null }

  'fs|exists': { args: Path; answer: boolean }
  'fs|stat': { args: Path; answer: FileStat }
  'fs|open': {
    args: { path: string; create?: boolean; truncate?: boolean; append?: boolean; createNew?: boolean }
    answer: { rid: number }
  }
  'fs|rename': { args: { from: string; to: string }; answer: null }
  'fs|admit_download_dir': { args: { path: string }; answer: null }
  'fs|write_fetched': { args: { rid: number; request: number }; answer: { written: number; done: boolean } }
  'fs|write': { args: RawBody; answer: number }
  'fs|close': { args: { rid: number }; answer: null }
  'fs|read_file': { args: Path; answer: string }
  'fs|read_text_file': { args: Path; answer: string }
  'fs|write_file': { args: RawBody; answer: null }
  'fs|write_text_file': { args: { path: string; text: string }; answer: null }
  'fs|mkdir': { args: { path: string; recursive?: boolean }; answer: null }
  'fs|remove': { args: { path: string; recursive?: boolean }; answer: null }

  'http|fetch': { args: { method: string; url: string; headers: HeaderPairs; body?: string; whole?: boolean }; answer: FetchHead }
  'http|fetch_read_body': { args: { rid: number }; answer: { chunk: string; done: boolean } }
  'http|fetch_read': { args: RawBody; answer: Uint8Array }
  'http|fetch_cancel': { args: { rid: number }; answer: null }

  'download|start': { args: DownloadStart; answer: DownloadOutcome }
  'download|cancel': { args: { id: number }; answer: null }
  'download|make_folder': { args: { folder: string; rel: string }; answer: null }

  'process|exit': { args: { code: number }; answer: never }
  'process|restart': NoArgs & { answer: never }

  'updater|check': { args: { timeoutMs?: number }; answer: UpdateInfo | null }
  'updater|download_and_install': { args: { rid: number }; answer: null }
  'updater|download': { args: { rid: number }; answer: null }
  'updater|install': { args: { rid: number }; answer: null }

  'deep_link|get_current': NoArgs & { answer: string[] | null }
}

/**
 * A download into the download folder, run by the shell (`rel` is the file below `folder`): with
 * `validator` and `total` the file goes on from where it ends when the answer is the rest of that
 * same file; `placeAs` renames the finished file to that name or its first free numbered form.
 */
export interface DownloadStart {
  id: number
  url: string
  headers: HeaderPairs
  folder: string
  rel: string
  makeFolders?: boolean
  validator?: string
  total?: number
  placeAs?: string
}

/** How a download of the shell ended. */
export type DownloadOutcome =
  | { done: true; loaded: number; total: number; path?: string }
  | { aborted: true; loaded: number }
  | { broke: true; loaded: number; error: string }
  | { error: string; status?: number; refused?: boolean; noSpace?: boolean }

/** Payloads of the native events, by event name; areas merge theirs in the same way. */
export interface EventMap {
  'updater://progress':
    | { rid: number; event: 'Started'; contentLength: number | null }
    | { rid: number; event: 'Progress'; chunkLength: number }
    | { rid: number; event: 'Finished' }
  'deep-link://new-url': string[]
  'download://head': { id: number; validator: string | null; total: number; append: boolean }
  'download://progress': { id: number; loaded: number; total: number }
}

export type CommandName = keyof CommandMap
export type ArgsOf<K extends CommandName> = CommandMap[K]['args']
export type AnswerOf<K extends CommandName> = CommandMap[K]['answer']

/** Commands whose payload is a JSON object (or nothing). */
export type JsonCommand = {
  [K in CommandName]: ArgsOf<K> extends RawBody ? never : K
}[CommandName]

/** Commands whose payload is raw bytes. */
export type RawCommand = {
  [K in CommandName]: ArgsOf<K> extends RawBody ? K : never
}[CommandName]

/** The argument list of `invoke`: none for a command without arguments, optional when every key is. */
export type ArgsParam<K extends CommandName> = [ArgsOf<K>] extends [void]
  ? [args?: undefined]
  : object extends ArgsOf<K>
    ? [args?: ArgsOf<K>]
    : [args: ArgsOf<K>]

export type EventName = keyof EventMap | (string & {})
export type PayloadOf<E extends string> = E extends keyof EventMap ? EventMap[E] : unknown
