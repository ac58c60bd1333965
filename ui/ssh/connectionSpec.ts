// What a terminal pane or an SFTP panel connects with, built from a saved profile or from the form, and
// the page-local tokens that drags carry in its place.
import { connectionData, type ConnectionProfile } from '../app/connections'

export interface ConnectionSpec {
  name?: string
  host: string
  port: number | string
  username: string
  password?: string
  privateKey?: string
}

export const DEFAULT_SSH_PORT = 22

/** The connection's port as a number; 22 when it gives 0 or is not a number. */
export function sshPort(port: unknown): number {
  const n = typeof port === 'number' ? port : Number(String(port ?? '').trim() || NaN)
  return Number.isFinite(n) && n !== 0 ? n : DEFAULT_SSH_PORT
}

const text = (v: unknown): string => (typeof v === 'string' ? v : v == null ? '' : String(v))

/** The profile's name followed by every member of its connection data (a JSON text is parsed first). */
export function specOfProfile(profile: ConnectionProfile): ConnectionSpec {
  const data = connectionData(profile.connectionData)
  return { name: profile.name, ...data, host: text(data.host), username: text(data.username), port: data.port as number } as ConnectionSpec
}

/** The arguments of `ssh_connect` and `sftp_connect` that name the server and the login. */
export function loginOf(spec: ConnectionSpec) {
  return {
    host: spec.host,
    port: sshPort(spec.port),
    username: spec.username,
    password: spec.password ? spec.password : null,
    privateKey: spec.privateKey ? spec.privateKey : null,
  }
}

export function specTitle(spec: ConnectionSpec): string {
  return spec.name || `${spec.username}@${spec.host}`
}

// Drag data can reach other programs, so a drag carries only a token made for it; the connection details (with its
// password or key) stays in this page and is looked up on drop. Unknown tokens resolve to nothing.
const dragSpecs = new Map<string, ConnectionSpec>()
const MAX_DRAG_TOKENS = 64

export function dragToken(spec: ConnectionSpec): string {
  const token = crypto.randomUUID()
  dragSpecs.set(token, spec)
  while (dragSpecs.size > MAX_DRAG_TOKENS) dragSpecs.delete(dragSpecs.keys().next().value!)
  return token
}

export function specOfToken(token: string): ConnectionSpec | undefined {
  return dragSpecs.get(token.trim())
}

export const CONN_DRAG_TYPE = 'application/x-ssh-conn'
export const PANE_DRAG_TYPE = 'application/x-ssh-pane'
