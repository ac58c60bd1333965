// The game manager on the service: projects, members, versions, error codes, warnings, maintenance and
// the public game endpoints' addresses. Every answer wraps its payload in `data`.
import { API_BASE, apiClient, type ApiResult } from '../app/api/client'
import { shellHttp } from '../app/native/services'
import { isNativeShell } from '../app/platform'

export const PERMISSION_FLAGS = [
  'canViewVersions', 'canEditVersions', 'canAddVersions',
  'canViewErrors', 'canEditErrors', 'canAddErrors',
  'canViewWarnings', 'canEditWarnings', 'canAddWarnings',
  'canViewMaintenance', 'canEditMaintenance',
  'canViewLanguages', 'canEditLanguages',
  'canViewPlatforms', 'canEditPlatforms',
  'canUseApiTester',
] as const
export type PermissionFlag = (typeof PERMISSION_FLAGS)[number]
export type Flags = Record<PermissionFlag, boolean>

export interface Project extends Partial<Flags> {
  id: number
  name: string
  description?: string | null
  domain?: string | null
  isActive?: boolean
  isOwner?: boolean
  role?: string | null
  apiKey?: string | null
  languages?: string[]
  platforms?: string[]
  createdAt?: string | null
  versionCount?: number
  errorCount?: number
  memberCount?: number
  maintenanceEnabled?: boolean
  canAddMembers?: boolean
}

export type Messages = Record<string, { title: string; description: string }>

export interface VersionRow {
  version: string
  domain: string
  port: number
  isDomain: boolean
  lang: string
  description: string
}

export interface PlatformRecord {
  id: number
  platform: string
  updatedAt?: string | null
  versions: VersionRow[]
}

export interface MessageRecord {
  id: number
  code?: string
  title?: string
  severity?: string
  isActive: boolean
  messages: Messages
  platforms: string[] | null
  defaultLanguage?: string | null
}

export interface Maintenance {
  isEnabled: boolean
  messages: Messages
  variables: Record<string, string>
  defaultLanguage: string
  bypassIps: string[]
}

export interface Member extends Partial<Flags> {
  id: number
  userId: number
  username?: string | null
  avatarFileId?: number | string | null
  role: string
  invitedAt?: string | null
}

export interface FriendCandidate {
  userId: number
  username: string
  avatarFileId?: number | string | null
}

type Wrapped<T> = Promise<ApiResult<{ data?: T }>>
const P = (id: number) => `/gamemanager/projects/${id}`

export const gameManagerApi = {
  projects: (): Wrapped<Project[]> => apiClient.get('/gamemanager/projects'),
  project: (id: number): Wrapped<Project> => apiClient.get(P(id)),
  create: (body: { name: string; description?: string; domain?: string }): Wrapped<Project> => apiClient.post('/gamemanager/projects', body),
  update: (id: number, body: { name: string; description: string; domain: string; isActive: boolean }): Wrapped<Project> => apiClient.put(P(id), body),
  remove: (id: number): Wrapped<null> => apiClient.del(P(id)),
  regenerateKey: (id: number): Wrapped<{ apiKey?: string }> => apiClient.post(`${P(id)}/regenerate-key`),
  setLanguages: (id: number, languages: string[]): Wrapped<Project> => apiClient.put(`${P(id)}/languages`, { languages }),
  setPlatforms: (id: number, platforms: string[]): Wrapped<Project> => apiClient.put(`${P(id)}/platforms`, { platforms }),
  members: (id: number): Wrapped<Member[]> => apiClient.get(`${P(id)}/members`),
  availableFriends: (id: number, search?: string): Wrapped<FriendCandidate[]> =>
    apiClient.get(`${P(id)}/available-friends${search ? `?search=${encodeURIComponent(search)}` : ''}`),
  addMember: (id: number, body: Record<string, unknown>): Wrapped<Member> => apiClient.post(`${P(id)}/members`, body),
  updateMember: (id: number, memberId: number, body: Record<string, unknown>): Wrapped<Member> => apiClient.put(`${P(id)}/members/${memberId}`, body),
  removeMember: (id: number, memberId: number): Wrapped<null> => apiClient.del(`${P(id)}/members/${memberId}`),
  versions: (id: number): Wrapped<PlatformRecord[]> => apiClient.get(`${P(id)}/versions`),
  createVersion: (id: number, body: { platform: string; versions: VersionRow[] }): Wrapped<PlatformRecord> => apiClient.post(`${P(id)}/versions`, body),
  updateVersion: (id: number, recordId: number, versions: VersionRow[]): Wrapped<PlatformRecord> => apiClient.put(`${P(id)}/versions/${recordId}`, { versions }),
  deleteVersion: (id: number, recordId: number): Wrapped<null> => apiClient.del(`${P(id)}/versions/${recordId}`),
  errors: (id: number): Wrapped<MessageRecord[]> => apiClient.get(`${P(id)}/errors`),
  createError: (id: number, body: Record<string, unknown>): Wrapped<MessageRecord> => apiClient.post(`${P(id)}/errors`, body),
  updateError: (id: number, errorId: number, body: Record<string, unknown>): Wrapped<MessageRecord> => apiClient.put(`${P(id)}/errors/${errorId}`, body),
  deleteError: (id: number, errorId: number): Wrapped<null> => apiClient.del(`${P(id)}/errors/${errorId}`),
  warnings: (id: number): Wrapped<MessageRecord[]> => apiClient.get(`${P(id)}/warnings`),
  createWarning: (id: number, body: Record<string, unknown>): Wrapped<MessageRecord> => apiClient.post(`${P(id)}/warnings`, body),
  updateWarning: (id: number, warningId: number, body: Record<string, unknown>): Wrapped<MessageRecord> => apiClient.put(`${P(id)}/warnings/${warningId}`, body),
  deleteWarning: (id: number, warningId: number): Wrapped<null> => apiClient.del(`${P(id)}/warnings/${warningId}`),
  maintenance: (id: number): Wrapped<Maintenance> => apiClient.get(`${P(id)}/maintenance`),
  setMaintenance: (id: number, body: Maintenance): Wrapped<Maintenance> => apiClient.put(`${P(id)}/maintenance`, body),
  /**
   * The API tester's GET of a public game endpoint (`url` carries the key): inside the shell through its
   * HTTP service, else the page's fetch. Answers the status and the body's text; rejects as they do.
   */
  async testEndpoint(url: string, signal: AbortSignal): Promise<{ status: number; text: string }> {
    const init = { method: 'GET', signal }
    const response = isNativeShell() ? await shellHttp.fetch(url, init) : await fetch(url, init)
    return { status: response.status, text: await response.text() }
  },
}

/** The address of a public game endpoint with its parameters in the order given. */
export function publicUrl(endpoint: string, params: [string, string][]): string {
  return `${API_BASE}/gamemanager/${endpoint}?${params.map(([k, v]) => `${encodeURIComponent(k)}=${encodeURIComponent(v)}`).join('&')}`
}
