// The signed-in user's account on the service: profile, avatar, password, e-mail, deletion, the activity
// log, two-factor sign-in and login sessions. A thin layer over `apiClient`; avatar addresses come
// from the frame's `avatarUrl`.
import { apiClient, type ApiResult } from '../app/api/client'
import { avatarUrl } from '../app/api/avatar'

export { avatarUrl }

export type FileId = number | string

export interface AccountRecord {
  id?: number
  username: string
  bio?: string | null
  email?: string | null
  avatarFileId?: FileId | null
  badge?: string | null
  isAdmin?: boolean
  isProfilePublic?: boolean
  allowGroupInvites?: boolean
  allowWorkspaceInvites?: boolean
  twoFactorEnabled?: boolean
  createdAt?: string | null
  lastLoginAt?: string | null
}

export interface PublicProfile {
  id: number
  username: string
  avatarFileId?: FileId | null
  badge?: string | null
  bio?: string | null
  createdAt?: string | null
  lastLoginAt?: string | null
  email?: string | null
}

export interface ProfileFields {
  username: string
  bio: string
  isProfilePublic: boolean
  allowGroupInvites: boolean
  allowWorkspaceInvites: boolean
}

export interface ActivityEntry {
  action: string
  ipAddress?: string | null
  createdAt?: string | null
}

export interface TwoFactorState {
  enabled: boolean
  recoveryCodesLeft?: number | null
}

export interface TwoFactorSetup {
  otpauthUrl: string
  secret: string
  issuer: string
  account: string
}

export interface LoginSession {
  id: number
  deviceName?: string | null
  platform?: string | null
  isCurrent?: boolean
  isFrozen?: boolean
  online?: boolean
  lastSeenAt?: string | null
  ip?: string | null
  userAgent?: string | null
  syncDevice?: { name?: string | null; status?: string | null } | null
}

export const accountApi = {
  me: (): Promise<ApiResult<AccountRecord>> => apiClient.get('/auth/me'),
  update: (profile: ProfileFields): Promise<ApiResult> => apiClient.put('/auth/profile', profile),
  publicProfile: (username: string): Promise<ApiResult<PublicProfile>> => apiClient.get(`/auth/profile/${encodeURIComponent(username)}`),
  activity: (page = 1, pageSize = 30): Promise<ApiResult<ActivityEntry[]>> => apiClient.get(`/auth/activity?page=${page}&pageSize=${pageSize}`),
  uploadAvatar: (file: File): Promise<ApiResult> => {
    const form = new FormData()
    form.append('file', file)
    return apiClient.upload('/auth/avatar', form)
  },
  deleteAvatar: (): Promise<ApiResult> => apiClient.del('/auth/avatar'),
  avatarUrl,
  changePassword: (currentPassword: string, newPassword: string): Promise<ApiResult> =>
    apiClient.post('/auth/change-password', { currentPassword, newPassword }),
  changeEmail: (newEmail: string, password: string): Promise<ApiResult<{ requiresVerification?: boolean }>> =>
    apiClient.put('/auth/email', { newEmail, password }),
  deleteAccount: (password: string, code?: string): Promise<ApiResult> =>
    apiClient.post('/auth/delete-account', code === undefined ? { password } : { password, code }),
  sessions: (): Promise<ApiResult<LoginSession[]>> => apiClient.get('/auth/sessions'),
  revokeSession: (id: number): Promise<ApiResult> => apiClient.post(`/auth/sessions/${id}/revoke`),
  freezeSession: (id: number): Promise<ApiResult> => apiClient.post(`/auth/sessions/${id}/freeze`),
  unfreezeSession: (id: number): Promise<ApiResult> => apiClient.post(`/auth/sessions/${id}/unfreeze`),
  deleteSession: (id: number): Promise<ApiResult> => apiClient.del(`/auth/sessions/${id}`),
  revokeOtherSessions: (): Promise<ApiResult> => apiClient.post('/auth/sessions/revoke-others'),
  twoFactor: (): Promise<ApiResult<TwoFactorState>> => apiClient.get('/auth/2fa'),
  twoFactorSetup: (): Promise<ApiResult<TwoFactorSetup>> => apiClient.post('/auth/2fa/setup'),
  twoFactorEnable: (code: string): Promise<ApiResult<{ recoveryCodes?: string[] }>> => apiClient.post('/auth/2fa/enable', { code }),
  twoFactorDisable: (password: string, code: string): Promise<ApiResult> => apiClient.post('/auth/2fa/disable', { password, code }),
  twoFactorRecoveryCodes: (code: string): Promise<ApiResult<{ recoveryCodes?: string[] }>> =>
    apiClient.post('/auth/2fa/recovery-codes', { code }),
}


/** The usage figures' REST object of the usage panel. */
export const usageApi = {
  get: (month?: string): Promise<ApiResult<UsageRecord>> => apiClient.get(month ? `/usage?month=${encodeURIComponent(month)}` : '/usage'),
}

export interface SizeCount {
  count?: number | null
  bytes?: number | null
  text?: string | null
}

export interface UsageRecord {
  storage?: { bytes?: number | null; text?: string | null; files?: number | null; percent?: number | null; quotaMb?: number | null; trashFiles?: number | null; trashBytes?: number | null; trashText?: string | null }
  sync?: {
    storedBytes?: number | null
    storedText?: string | null
    logicalBytes?: number | null
    logicalText?: string | null
    devices?: number | null
    files?: number | null
    versions?: number | null
    historyBytes?: number | null
    historyText?: string | null
    uniqueBlocks?: number | null
  }
  month?: {
    from?: string | null
    to?: string | null
    uploads?: SizeCount | null
    downloads?: SizeCount | null
    sync?: { commits?: number | null; bytes?: number | null; text?: string | null } | null
    transferBytes?: number | null
    transferText?: string | null
  }
  shares?: { activeLinks?: number | null; linkDownloads?: number | null; guestFiles?: number | null; guestBytes?: number | null; guestText?: string | null; friendSyncShares?: number | null }
  clipboard?: { items?: number | null; bytes?: number | null; text?: string | null }
}
