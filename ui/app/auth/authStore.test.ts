import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { frameRouter } from '../frame/frameHarness'
import { installWindowWiring } from '../frame/windowWiring'
import { useAuthStore } from './authStore'
import { reply, serveAuth } from './fakeAuthService'

const USER = { id: 7, username: 'ayse', isAdmin: false, email: 'ayse@zemlor.test' }
const ME = { ...USER, badge: 'gold', avatarFileId: 12, twoFactorEnabled: true }

beforeEach(() => {
  setActivePinia(createPinia())
})

describe('login', () => {
  it('sends the device identity and starts the session with the full user record', async () => {
    const calls = await serveAuth({
      'POST /auth/login': reply(200, { token: 'tok-1', user: USER }),
      'GET /auth/me': reply(200, ME),
    })
    const auth = useAuthStore()
    expect(await auth.login('ayse', 'parola123')).toEqual({ kind: 'ok' })
    expect(calls[0]!.body).toEqual({
      username: 'ayse',
      password: 'parola123',
      deviceName: expect.any(String),
      platform: 'web',
    })
    expect(calls[1]!.headers.Authorization).toBe('Bearer tok-1')
    expect(auth.token).toBe('tok-1')
    expect(localStorage.getItem('authToken')).toBe('tok-1')
    expect(auth.user).toEqual({ ...ME, avatarFileId: 12, twoFactorEnabled: true })
    expect(auth.isAuthenticated).toBe(true)
  })

  it('sends a stored trust token, and keeps it after sign-out', async () => {
    const calls = await serveAuth({ 'POST /auth/login': reply(200, { token: 't', user: USER }), 'GET /auth/me': reply(200, ME) })
    localStorage.setItem('trustToken', 'trust-9')
    const auth = useAuthStore()
    await auth.login('ayse', 'parola123')
    expect(calls[0]!.body!.trustToken).toBe('trust-9')
    auth.logout()
    await Promise.resolve()
    expect(localStorage.getItem('trustToken')).toBe('trust-9')
    expect(localStorage.getItem('authToken')).toBeNull()
    expect([auth.token, auth.user, auth.locked]).toEqual([null, null, null])
  })

  it.each([
    ['second factor', reply(200, { requiresTwoFactor: true, pendingToken: 'p1' }), { kind: '2fa', pendingToken: 'p1' }],
    [
      'e-mail code',
      reply(200, { requiresEmailVerification: true, pendingUserId: 7, maskedEmail: 'a***@z.test' }),
      { kind: 'verify', method: 'email', pendingUserId: 7, maskedEmail: 'a***@z.test' },
    ],
    [
      'IP code',
      reply(200, { requiresIpVerification: true, pendingUserId: 7, maskedEmail: 'a***@z.test' }),
      { kind: 'verify', method: 'ip', pendingUserId: 7, maskedEmail: 'a***@z.test' },
    ],
    ['wrong password', reply(401, { error: 'Kullanıcı adı veya şifre hatalı' }), { kind: 'error', error: 'Kullanıcı adı veya şifre hatalı' }],
    [
      'rate limit with the service text',
      reply(429, { error: 'Çok fazla hatalı giriş denemesi. Biraz sonra tekrar dene.' }, { 'Retry-After': '60' }),
      { kind: 'error', error: 'Çok fazla hatalı giriş denemesi. Biraz sonra tekrar dene.' },
    ],
    ['rate limit without a body', reply(429, undefined, { 'Retry-After': '42' }), { kind: 'error', error: 'Çok fazla istek. 42 sn sonra tekrar dene.' }],
    ['no answer', new Error('Failed to fetch'), { kind: 'error', error: 'Sunucuya ulaşılamadı' }],
    ['an answer without data', reply(200), { kind: 'error', error: 'Giriş başarısız' }],
    ['an answer without token', reply(200, { user: USER }), { kind: 'error', error: 'Beklenmeyen yanıt' }],
  ])('%s', async (_name, answer, outcome) => {
    await serveAuth({ 'POST /auth/login': answer })
    const auth = useAuthStore()
    expect(await auth.login('ayse', 'parola123')).toEqual(outcome)
    expect(auth.isAuthenticated).toBe(false)
  })
})

describe('verifyTwoFactor', () => {
  it('stores the trust token the service issues and starts the session', async () => {
    const calls = await serveAuth({
      'POST /auth/2fa/verify': reply(200, { token: 't2', user: USER, trustToken: 'trust-new' }),
      'GET /auth/me': reply(200, ME),
    })
    const auth = useAuthStore()
    expect(await auth.verifyTwoFactor('p1', '123456', true)).toEqual({ kind: 'ok' })
    expect(calls[0]!.body).toMatchObject({ pendingToken: 'p1', code: '123456', trustDevice: true, platform: 'web' })
    expect(localStorage.getItem('trustToken')).toBe('trust-new')
    expect(auth.token).toBe('t2')
  })

  it.each([
    ['a wrong code with a fresh pending token', reply(400, { error: 'Kod hatalı', pendingToken: 'p2' }), { kind: 'error', error: 'Kod hatalı', pendingToken: 'p2' }],
    ['a wrong code without one', reply(400, { error: 'Çok fazla hatalı kod, tekrar giriş yap' }), { kind: 'error', error: 'Çok fazla hatalı kod, tekrar giriş yap' }],
    ['a success without token', reply(200, {}), { kind: 'error', error: 'Beklenmeyen yanıt' }],
  ])('%s', async (_name, answer, outcome) => {
    await serveAuth({ 'POST /auth/2fa/verify': answer })
    expect(await useAuthStore().verifyTwoFactor('p1', '000000', false)).toEqual(outcome)
  })
})

describe('register and verifyCode', () => {
  it('registers with the device headers and asks for the e-mail code', async () => {
    const calls = await serveAuth({
      'POST /auth/register': reply(200, { requiresEmailVerification: true, pendingUserId: 9, maskedEmail: 'y***@z.test' }),
    })
    expect(await useAuthStore().register('yeni', 'yeni@z.test', 'parola123')).toEqual({
      kind: 'verify',
      method: 'email',
      pendingUserId: 9,
      maskedEmail: 'y***@z.test',
    })
    expect(calls[0]!.body).toEqual({ username: 'yeni', email: 'yeni@z.test', password: 'parola123' })
    expect(calls[0]!.headers['X-Device-Platform']).toBe('web')
    expect(calls[0]!.headers['X-Device-Name']).toBeTruthy()
  })

  it('answers "ok" and stays signed out when the service asks for nothing', async () => {
    await serveAuth({ 'POST /auth/register': reply(200, {}) })
    const auth = useAuthStore()
    expect(await auth.register('yeni', 'yeni@z.test', 'parola123')).toEqual({ kind: 'ok' })
    expect(auth.isAuthenticated).toBe(false)
  })

  it.each([
    ['email', '/auth/verify-email'],
    ['ip', '/auth/verify-ip'],
  ] as const)('posts the %s code as typed to %s', async (method, path) => {
    const calls = await serveAuth({ [`POST ${path}`]: reply(200, { token: 't3', user: USER }), 'GET /auth/me': reply(200, ME) })
    expect(await useAuthStore().verifyCode(method, 7, ' 123 456 ')).toEqual({ kind: 'ok' })
    expect(calls[0]!.body).toEqual({ userId: 7, code: ' 123 456 ' })
  })

  it.each([
    ['the second factor', reply(200, { requiresTwoFactor: true, pendingToken: 'p3' }), { kind: '2fa', pendingToken: 'p3' }],
    ['an expired code', reply(400, { error: 'Kodun süresi doldu, yeni kod iste' }), { kind: 'error', error: 'Kodun süresi doldu, yeni kod iste' }],
    ['an answer without token', reply(200, {}), { kind: 'error', error: 'Doğrulama başarısız' }],
  ])('verifyCode: %s', async (_name, answer, outcome) => {
    await serveAuth({ 'POST /auth/verify-email': answer })
    expect(await useAuthStore().verifyCode('email', 7, '1')).toEqual(outcome)
  })

  it('resend, forgot and register-status answer their outcomes', async () => {
    await serveAuth({
      'POST /auth/resend-email-verification': reply(400, { error: 'E-posta adresi zaten doğrulanmış' }),
      'POST /auth/forgot-password': reply(200, { maskedEmail: 'a***@z.test' }),
      'GET /auth/register-status': reply(500),
    })
    const auth = useAuthStore()
    expect(await auth.resendEmailCode(7)).toEqual({ ok: false, error: 'E-posta adresi zaten doğrulanmış' })
    expect(await auth.forgotPassword('a@z.test')).toEqual({ ok: true, maskedEmail: 'a***@z.test' })
    expect(await auth.registerEnabled()).toBe(false)
  })
})

describe('init, fetchMe and the lock', () => {
  it('restores a stored session at start and becomes ready', async () => {
    await serveAuth({ 'GET /auth/me': reply(200, ME) })
    localStorage.setItem('authToken', 'kept')
    const auth = useAuthStore()
    const started = auth.init()
    expect(auth.ready).toBe(false)
    await started
    expect([auth.ready, auth.token, auth.user?.username]).toEqual([true, 'kept', 'ayse'])
  })

  it('checks a stored session once however many callers start it', async () => {
    // The start-up asks before the page mounts, and the root asks again once mounted.
    const calls = await serveAuth({ 'GET /auth/me': reply(200, ME) })
    localStorage.setItem('authToken', 'kept')
    const auth = useAuthStore()
    await Promise.all([auth.init(), auth.init()])
    await auth.init()
    expect(calls.filter((c) => c.path === '/auth/me')).toHaveLength(1)
    expect(auth.user?.username).toBe('ayse')
  })

  it.each([
    ['a frozen session with the default text', reply(401, { error: 'Unauthorized' }, { 'X-Auth-Reason': 'session_frozen' }), 'session_frozen', '', 'kept'],
    ['a frozen account with a reason', reply(401, { error: 'Kural ihlali' }, { 'X-Auth-Reason': 'account_frozen' }), 'account_frozen', 'Kural ihlali', 'kept'],
    ['a 401 without a lock reason', reply(401, { error: 'Unauthorized' }), null, '', null],
    ['a server error', reply(503, { error: 'bakım' }), null, '', 'kept'],
    ['no answer', new Error('Failed to fetch'), null, '', 'kept'],
  ])('"/auth/me" answering %s', async (_name, answer, locked, lockReason, token) => {
    await serveAuth({ 'GET /auth/me': answer })
    localStorage.setItem('authToken', 'kept')
    const auth = useAuthStore()
    await auth.init()
    expect([auth.locked, auth.lockReason, auth.token]).toEqual([locked, lockReason, token])
  })

  it('checkLock answers true once the lock is lifted, false without a token', async () => {
    let frozen = true
    await serveAuth({
      'GET /auth/me': () => (frozen ? reply(401, { error: 'Unauthorized' }, { 'X-Auth-Reason': 'session_frozen' }) : reply(200, ME)),
    })
    const auth = useAuthStore()
    expect(await auth.checkLock()).toBe(false)
    localStorage.setItem('authToken', 'kept')
    await auth.init()
    expect(auth.locked).toBe('session_frozen')
    expect(await auth.checkLock()).toBe(false)
    frozen = false
    expect(await auth.checkLock()).toBe(true)
    expect(auth.locked).toBeNull()
  })
})

describe('a session the service ends while the window checks it', () => {
  let unwire: () => void = () => {}
  afterEach(() => unwire())

  const REVOKED = reply(401, { error: 'Unauthorized' }, { 'X-Auth-Reason': 'session_revoked' })
  const REVOKED_TEXT = 'Oturumunuz başka bir cihazdan sonlandırıldı, lütfen yeniden giriş yapın'

  // The sign-in's own "/auth/me" can come back refused when another device ended every other session
  // meanwhile; the start-up's check of a stored session is refused the same way.
  it.each([
    ['a fresh sign-in', '/login', async (auth: ReturnType<typeof useAuthStore>) => expect(await auth.login('ayse', 'parola123')).toEqual({ kind: 'error', error: REVOKED_TEXT })],
    ['the stored session at start-up', '/storage/files', async (auth: ReturnType<typeof useAuthStore>) => {
      localStorage.setItem('authToken', 'kept')
      await auth.init()
    }],
  ])('%s ends on the sign-in page, which says why', async (_name, from, act) => {
    await serveAuth({ 'POST /auth/login': reply(200, { token: 'tok-1', user: USER }), 'GET /auth/me': REVOKED })
    const router = frameRouter()
    await router.push(from)
    unwire = installWindowWiring({ router, reportApi: () => {} })
    const auth = useAuthStore()
    await act(auth)
    await flushPromises()
    expect([auth.token, auth.user, auth.endedReason]).toEqual([null, null, REVOKED_TEXT])
    expect(router.currentRoute.value.path).toBe('/login')
  })

  it('says why without the window wiring too', async () => {
    await serveAuth({ 'POST /auth/login': reply(200, { token: 'tok-1', user: USER }), 'GET /auth/me': REVOKED })
    const auth = useAuthStore()
    expect(await auth.login('ayse', 'parola123')).toEqual({ kind: 'error', error: REVOKED_TEXT })
    expect([auth.token, auth.endedReason]).toEqual([null, REVOKED_TEXT])
  })
})
