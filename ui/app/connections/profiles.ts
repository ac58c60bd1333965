// Saved connection profiles on the service (`/connections`), one client per kind. The client keeps no
// copy: a view lists again after each save or delete.
import { apiClient, type ApiResult } from '../api/client'

export type ConnectionKind = 'database' | 'redis' | 'ssh'

export interface ConnectionProfile {
  id: string | number
  name: string
  connectionData: Record<string, unknown>
}

export interface ProfileApi {
  kind: ConnectionKind
  list(): Promise<ApiResult<unknown>>
  save(name: string, connectionData: Record<string, unknown>): Promise<ApiResult<unknown>>
  remove(id: ConnectionProfile['id']): Promise<ApiResult<unknown>>
}

export function connectionProfileApi(kind: ConnectionKind): ProfileApi {
  return {
    kind,
    list: () => apiClient.get(`/connections/type/${kind}`),
    save: (name, connectionData) => apiClient.post('/connections', { type: kind, name, connectionData }),
    remove: (id) => apiClient.del(`/connections/${encodeURIComponent(String(id))}`),
  }
}

export const dbProfileApi = connectionProfileApi('database')
export const redisProfileApi = connectionProfileApi('redis')
export const sshProfileApi = connectionProfileApi('ssh')

/** The service may send `connectionData` as a JSON text; either form reads as an object (else empty). */
export function connectionData(value: unknown): Record<string, unknown> {
  let data = value
  if (typeof data === 'string') {
    try {
      data = JSON.parse(data)
    } catch {
      return {}
    }
  }
  return data && typeof data === 'object' && !Array.isArray(data) ? (data as Record<string, unknown>) : {}
}

/** The profiles of a list answer; a failed call or an answer that is not a list gives none. */
export function profilesOf(result: ApiResult<unknown>): ConnectionProfile[] {
  if (!result.ok || !Array.isArray(result.data)) return []
  return result.data
    .filter((p): p is Record<string, unknown> => !!p && typeof p === 'object')
    .map((p) => ({
      id: p.id as ConnectionProfile['id'],
      name: typeof p.name === 'string' ? p.name : '',
      connectionData: connectionData(p.connectionData),
    }))
}

/** What a view opens: the profile's name beside every key of its connection data. */
export function flattenProfile(profile: ConnectionProfile): Record<string, unknown> {
  return { ...profile.connectionData, name: profile.name }
}

export function profileHost(profile: ConnectionProfile): string {
  const host = profile.connectionData.host
  return typeof host === 'string' ? host : ''
}
