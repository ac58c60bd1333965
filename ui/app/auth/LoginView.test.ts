import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { fillAndSubmit, mountAuthPage } from './authPageHarness'
import { reply, serveAuth, type Answer } from './fakeAuthService'

const USER = { id: 7, username: 'ayse', email: 'a@z.test' }

beforeEach(() => setActivePinia(createPinia()))
afterEach(() => {
  document.body.innerHTML = ''
})

async function signIn(answer: Answer, from?: string) {
  const calls = await serveAuth({ 'POST /auth/login': answer, 'GET /auth/me': reply(200, USER) })
  const page = await mountAuthPage('/login', from)
  await fillAndSubmit(page.wrapper, { username: 'ayse', password: 'parola123' })
  return { ...page, calls }
}

describe('LoginView', () => {
  it('puts the cursor in the user-name field, and says why the service ended the last session until the next sign-in', async () => {
    await serveAuth({ 'POST /auth/login': reply(200, { token: 't', user: USER }), 'GET /auth/me': reply(200, USER) })
    const auth = (await import('./authStore')).useAuthStore()
    auth.token = 'eski'
    auth.sessionEnded(undefined)
    const { wrapper } = await mountAuthPage('/login')
    expect(document.activeElement).toBe(wrapper.get('input[name="username"]').element)
    expect(wrapper.get('[data-test="signed-out-reason"]').text()).toBe('Oturumunuz sonlandırıldı, lütfen yeniden giriş yapın')
    await fillAndSubmit(wrapper, { username: 'ayse', password: 'parola123' })
    expect(auth.endedReason).toBe('')
  })

  it('stays on the sign-in page and says why once when the session is ended while the sign-in is checked', async () => {
    await serveAuth({
      'POST /auth/login': reply(200, { token: 't', user: USER }),
      'GET /auth/me': reply(401, { error: 'Unauthorized' }, { 'X-Auth-Reason': 'session_revoked' }),
    })
    const { wrapper, router } = await mountAuthPage('/login', '/storage/shared')
    await fillAndSubmit(wrapper, { username: 'ayse', password: 'parola123' })
    expect(router.currentRoute.value.path).toBe('/login')
    expect(wrapper.get('[data-test="signed-out-reason"]').text()).toBe('Oturumunuz başka bir cihazdan sonlandırıldı, lütfen yeniden giriş yapın')
    expect(wrapper.find('.auth-error').exists()).toBe(false)
  })

  it('asks for both fields before any request', async () => {
    const calls = await serveAuth({})
    const { wrapper } = await mountAuthPage('/login')
    await fillAndSubmit(wrapper, { username: 'ayse' })
    expect(wrapper.get('.auth-error').text()).toBe('Kullanıcı adı ve şifre gerekli')
    expect(calls).toHaveLength(0)
  })

  it.each([
    ['a wrong password', reply(401, { error: 'Kullanıcı adı veya şifre hatalı' }), 'Kullanıcı adı veya şifre hatalı'],
    ['the rate limit', reply(429, undefined, { 'Retry-After': '60' }), 'Çok fazla istek. 60 sn sonra tekrar dene.'],
    ['no answer (the transport\'s English is not shown)', new Error('Failed to fetch'), 'Sunucuya ulaşılamadı'],
  ])('shows %s and stays', async (_name, answer, text) => {
    const { wrapper, router } = await signIn(answer)
    expect(wrapper.get('.auth-error').text()).toBe(text)
    expect(router.currentRoute.value.path).toBe('/login')
    expect(wrapper.get('button[type="submit"]').text()).toBe('Giriş Yap')
  })

  it('shows the busy label and disables the fields while signing in', async () => {
    let release: (a: Answer) => void = () => {}
    const pending = new Promise<Answer>((r) => (release = r))
    await serveAuth({ 'POST /auth/login': () => reply(200, { token: 't', user: USER }), 'GET /auth/me': reply(200, USER) })
    const { wrapper } = await mountAuthPage('/login')
    const auth = (await import('./authStore')).useAuthStore()
    const login = auth.login
    auth.login = async (...args) => {
      await pending
      return login(...args)
    }
    await wrapper.get('input[name="username"]').setValue('ayse')
    await wrapper.get('input[name="password"]').setValue('parola123')
    await wrapper.get('form').trigger('submit')
    expect(wrapper.get('button[type="submit"]').text()).toBe('Giriş yapılıyor…')
    expect(wrapper.get('input[name="username"]').attributes('disabled')).toBeDefined()
    release(reply(200))
  })

  it('goes to the second-factor step with the pending token', async () => {
    const { router } = await signIn(reply(200, { requiresTwoFactor: true, pendingToken: 'p-1' }))
    expect(router.currentRoute.value.fullPath).toBe('/verify?method=2fa&pending=p-1')
  })

  it('goes to the e-mail code step with the user id and the masked address', async () => {
    const { router } = await signIn(reply(200, { requiresEmailVerification: true, pendingUserId: 7, maskedEmail: 'a***@z.test' }))
    expect(router.currentRoute.value.query).toEqual({ method: 'email', userId: '7', email: 'a***@z.test' })
  })

  it.each([
    ['a storage page with its query is honoured', '/storage/files?folder=3', '/storage/files?folder=3'],
    ['the registration page with a query leads home', '/register?ref=x', '/home'],
    ['no stored target leads home', undefined, '/home'],
  ])('after sign-in %s', async (_name, from, landing) => {
    const { router } = await signIn(reply(200, { token: 't', user: USER }), from)
    expect(router.currentRoute.value.fullPath).toBe(landing)
  })

  it('links to the forgot and register pages', async () => {
    await serveAuth({})
    const { wrapper } = await mountAuthPage('/login')
    const links = wrapper.findAll('.auth-footer a').map((a) => [a.text(), a.attributes('href')])
    expect(links).toEqual([
      ['Şifremi unuttum', '/forgot'],
      ['Kayıt ol', '/register'],
    ])
  })
})
