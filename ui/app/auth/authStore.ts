// The `auth` store: the bearer token, the signed-in user and the lock state, with every sign-in step.
// Actions never throw; each sign-in step answers an outcome that the views turn into a page or a text.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { apiClient, type ApiResult } from '../api/client'
import { kvStore, tokenStore, TRUST_TOKEN_KEY } from '../api/tokenStore'
import { deviceHeaders, getDeviceInfo } from '../util/deviceInfo'
import { UNREACHABLE_TEXT } from '../api/errors'
import { dropDrafts, watchSignedIn } from './keptDrafts'

export type LockReason = 'session_frozen' | 'account_frozen'
export type Badge = 'none' | 'bronze' | 'silver' | 'gold' | 'platinum'

export interface AuthUser {
  id: number
  username: string
  isAdmin: boolean
  badge: Badge | string
  email: string
  avatarFileId?: number | string | null
  twoFactorEnabled?: boolean
}

export type VerifyMethod = 'email' | 'ip'

export type AuthOutcome =
  | { kind: 'ok' }
  | { kind: '2fa'; pendingToken: string }
  | { kind: 'verify'; method: VerifyMethod; pendingUserId: number; maskedEmail: string }
  | { kind: 'error'; error: string; pendingToken?: string }

export type SimpleOutcome = { ok: true } | { ok: false; error: string }
export type ForgotOutcome = { ok: true; maskedEmail: string } | { ok: false; error: string }

export const LOGIN_FAILED_TEXT = 'Giriş başarısız'
export const UNEXPECTED_TEXT = 'Beklenmeyen yanıt'
export const CODE_FAILED_TEXT = 'Kod doğrulanamadı'
export const REGISTER_FAILED_TEXT = 'Kayıt başarısız'
export const VERIFY_FAILED_TEXT = 'Doğrulama başarısız'

interface SignInAnswer {
  requiresTwoFactor?: boolean
  pendingToken?: string
  requiresEmailVerification?: boolean
  requiresIpVerification?: boolean
  pendingUserId?: number
  maskedEmail?: string
  token?: string
  user?: Partial<AuthUser>
  trustToken?: string
}

function isLockReason(reason: unknown): reason is LockReason {
  return reason === 'session_frozen' || reason === 'account_frozen'
}

export const SESSION_ENDED_TEXT = 'Oturumunuz sonlandırıldı, lütfen yeniden giriş yapın'

/** The reasons the service gives in "X-Auth-Reason" for a session it ended, in the user's words. */
const ENDED_REASONS: Record<string, string> = {
  session_revoked: 'Oturumunuz başka bir cihazdan sonlandırıldı, lütfen yeniden giriş yapın',
  session_expired: 'Oturumunuzun süresi doldu, lütfen yeniden giriş yapın',
  password_changed: 'Şifreniz değiştirildi, lütfen yeniden giriş yapın',
}

/**
 * What the sign-in page says after the service ended the session: the text for its "X-Auth-Reason", a
 * reason the service wrote for people as it stands (a header carries it percent-encoded when it is not
 * ASCII), else the shared text.
 */
export function sessionEndedText(reason: string | undefined): string {
  let text = reason?.trim() ?? ''
  try {
    text = decodeURIComponent(text)
  } catch {
    // not percent-encoded: as it stands
  }
  if (Object.hasOwn(ENDED_REASONS, text)) return ENDED_REASONS[text]!
  return /\s/.test(text) ? text : SESSION_ENDED_TEXT
}

// Sign-in keeps the service's own words (its wait after too many tries among them); only no answer at
// all, whose error is the transport's English, reads as the shared text.
function errorOf(result: ApiResult<unknown>, fallback: string): string {
  if (!result.ok && result.status === 0) return UNREACHABLE_TEXT
  return (!result.ok && result.error) || fallback
}

function textOr(value: unknown, fallback: string): string {
  return typeof value === 'string' ? value : fallback
}

function userFrom(raw: Partial<AuthUser>, full: boolean): AuthUser {
  const user: AuthUser = {
    id: Number(raw.id),
    username: textOr(raw.username, ''),
    isAdmin: raw.isAdmin === true,
    badge: textOr(raw.badge, '') || 'none',
    email: textOr(raw.email, ''),
  }
  if (full) {
    user.avatarFileId = raw.avatarFileId ?? null
    user.twoFactorEnabled = raw.twoFactorEnabled === true
  }
  return user
}

function pendingTokenOf(body: unknown): string | undefined {
  const token = (body as { pendingToken?: unknown } | null | undefined)?.pendingToken
  return typeof token === 'string' && token ? token : undefined
}

export const useAuthStore = defineStore('auth', () => {
  const token = ref<string | null>(null)
  const user = ref<AuthUser | null>(null)
  const ready = ref(false)
  const locked = ref<LockReason | null>(null)
  const lockReason = ref('')
  /** Why the user was signed out by the service, for the sign-in page; empty after a sign-in or sign-out of their own. */
  const endedReason = ref('')

  const isAuthenticated = computed(() => token.value !== null)
  watchSignedIn(() => ({ signedIn: token.value !== null, name: user.value?.username ?? '' }))
  const isAdmin = computed(() => user.value?.isAdmin === true)

  // The sign-in ends in the account's own "/auth/me"; when the service refuses that (another device ended
  // every other session meanwhile), the sign-in did not hold, and the caller says so rather than going on
  // to the page the user wanted, signed out.
  async function startSession(answer: SignInAnswer): Promise<AuthOutcome> {
    token.value = answer.token!
    endedReason.value = ''
    try {
      await tokenStore.set(answer.token!)
    } catch {
      // apiClient reads the token from the store, so the fresh "/auth/me" below then answers 401 and
      // signs the user out again rather than leaving a session that no request can use.
    }
    if (answer.user) user.value = userFrom(answer.user, false)
    // Work a lost sign-in kept is given back only to the user who typed it.
    dropDrafts(user.value?.username ?? '')
    locked.value = null
    lockReason.value = ''
    await fetchMe()
    return token.value === null ? { kind: 'error', error: endedReason.value } : { kind: 'ok' }
  }

  /** The user signs out: nothing typed before is kept for the next sign-in. */
  function logout(): void {
    endSession()
    dropDrafts()
  }

  function endSession(): void {
    token.value = null
    user.value = null
    locked.value = null
    lockReason.value = ''
    endedReason.value = ''
    tokenStore.clear().catch(() => {})
  }

  /** The service ended the session (from another device, say): signed out, with the words the sign-in page shows. */
  function sessionEnded(reason: string | undefined): void {
    endSession()
    endedReason.value = sessionEndedText(reason)
  }

  async function fetchMe(): Promise<void> {
    if (token.value === null) return
    const result = await apiClient.get<Partial<AuthUser>>('/auth/me')
    if (result.ok) {
      if (result.data) {
        user.value = userFrom(result.data, true)
        locked.value = null
        lockReason.value = ''
      }
      return
    }
    if (result.status !== 401) return
    if (isLockReason(result.authReason)) {
      locked.value = result.authReason
      lockReason.value = result.error && result.error !== 'Unauthorized' ? result.error : ''
    } else if (token.value !== null) {
      // The window's listener for refused requests may have ended the session already, with the reason
      // the sign-in page shows; a plain sign-out here would wipe that reason.
      sessionEnded(result.authReason)
    }
  }

  // The stored session is checked once per page: the start-up asks before the page mounts, so that the
  // answer is on its way while the frame is built, and the root asks again once mounted.
  let started: Promise<void> | null = null
  function init(): Promise<void> {
    started ??= restore()
    return started
  }

  async function restore(): Promise<void> {
    let stored: string | null = null
    try {
      stored = await tokenStore.get()
    } catch {
      stored = null
    }
    if (stored) {
      token.value = stored
      await fetchMe()
    }
    ready.value = true
  }

  async function storedTrustToken(): Promise<string | null> {
    try {
      return await kvStore.get(TRUST_TOKEN_KEY)
    } catch {
      return null
    }
  }

  async function login(username: string, password: string): Promise<AuthOutcome> {
    const [device, trustToken] = await Promise.all([getDeviceInfo(), storedTrustToken()])
    const body: Record<string, unknown> = { username, password, deviceName: device.deviceName, platform: device.platform }
    if (trustToken) body.trustToken = trustToken
    const result = await apiClient.post<SignInAnswer>('/auth/login', body)
    if (!result.ok || !result.data) return { kind: 'error', error: errorOf(result, LOGIN_FAILED_TEXT) }
    const answer = result.data
    if (answer.requiresTwoFactor && answer.pendingToken) return { kind: '2fa', pendingToken: answer.pendingToken }
    if (answer.requiresEmailVerification && answer.pendingUserId != null) {
      return { kind: 'verify', method: 'email', pendingUserId: answer.pendingUserId, maskedEmail: answer.maskedEmail ?? '' }
    }
    if (answer.requiresIpVerification && answer.pendingUserId != null) {
      return { kind: 'verify', method: 'ip', pendingUserId: answer.pendingUserId, maskedEmail: answer.maskedEmail ?? '' }
    }
    if (answer.token) return startSession(answer)
    return { kind: 'error', error: UNEXPECTED_TEXT }
  }

  async function verifyTwoFactor(pendingToken: string, code: string, trustDevice: boolean): Promise<AuthOutcome> {
    const device = await getDeviceInfo()
    const result = await apiClient.post<SignInAnswer>('/auth/2fa/verify', {
      pendingToken,
      code,
      trustDevice,
      deviceName: device.deviceName,
      platform: device.platform,
    })
    if (!result.ok) {
      const outcome: AuthOutcome = { kind: 'error', error: errorOf(result, CODE_FAILED_TEXT) }
      const fresh = pendingTokenOf(result.body)
      if (fresh) outcome.pendingToken = fresh
      return outcome
    }
    const answer = result.data
    if (answer?.trustToken) await kvStore.set(TRUST_TOKEN_KEY, answer.trustToken).catch(() => {})
    if (answer?.token) return startSession(answer)
    return { kind: 'error', error: UNEXPECTED_TEXT }
  }

  async function register(username: string, email: string, password: string): Promise<AuthOutcome> {
    const result = await apiClient.post<SignInAnswer>('/auth/register', { username, email, password }, await deviceHeaders())
    if (!result.ok) return { kind: 'error', error: errorOf(result, REGISTER_FAILED_TEXT) }
    const answer = result.data
    if (answer?.requiresEmailVerification && answer.pendingUserId != null) {
      return { kind: 'verify', method: 'email', pendingUserId: answer.pendingUserId, maskedEmail: answer.maskedEmail ?? '' }
    }
    if (answer?.token) return startSession(answer)
    return { kind: 'ok' }
  }

  async function verifyCode(method: VerifyMethod, userId: number, code: string): Promise<AuthOutcome> {
    const path = method === 'email' ? '/auth/verify-email' : '/auth/verify-ip'
    const result = await apiClient.post<SignInAnswer>(path, { userId, code }, await deviceHeaders())
    if (!result.ok) return { kind: 'error', error: errorOf(result, VERIFY_FAILED_TEXT) }
    const answer = result.data
    if (answer?.requiresTwoFactor && answer.pendingToken) return { kind: '2fa', pendingToken: answer.pendingToken }
    if (answer?.token) return startSession(answer)
    return { kind: 'error', error: VERIFY_FAILED_TEXT }
  }

  async function resendEmailCode(userId: number): Promise<SimpleOutcome> {
    const result = await apiClient.post('/auth/resend-email-verification', { userId })
    return result.ok ? { ok: true } : { ok: false, error: result.error }
  }

  async function forgotPassword(email: string): Promise<ForgotOutcome> {
    const result = await apiClient.post<{ maskedEmail?: string }>('/auth/forgot-password', { email })
    if (!result.ok) return { ok: false, error: result.error }
    return { ok: true, maskedEmail: textOr(result.data?.maskedEmail, '') }
  }

  async function registerEnabled(): Promise<boolean> {
    const result = await apiClient.get<{ enabled?: boolean }>('/auth/register-status')
    return result.ok && result.data?.enabled === true
  }

  async function checkLock(): Promise<boolean> {
    if (token.value === null) return false
    await fetchMe()
    return token.value !== null && locked.value === null
  }

  function setLocked(reason: LockReason, text?: string): void {
    locked.value = reason
    if (text !== undefined) lockReason.value = text
  }

  return {
    token,
    user,
    ready,
    locked,
    lockReason,
    isAuthenticated,
    isAdmin,
    init,
    login,
    verifyTwoFactor,
    register,
    verifyCode,
    resendEmailCode,
    forgotPassword,
    registerEnabled,
    fetchMe,
    checkLock,
    setLocked,
    logout,
    endedReason,
    sessionEnded,
  }
})
