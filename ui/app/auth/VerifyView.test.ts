import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { fillAndSubmit, mountAuthPage } from './authPageHarness'
import { reply, serveAuth } from './fakeAuthService'
import { BACK_TO_LOGIN_MS } from './timings'

const USER = { id: 7, username: 'ayse', email: 'a@z.test' }

beforeEach(() => setActivePinia(createPinia()))
afterEach(() => {
  vi.useRealTimers()
  document.body.innerHTML = ''
})

describe('VerifyView, second factor', () => {
  it('trims the code, sends trustDevice and opens the return target', async () => {
    const calls = await serveAuth({ 'POST /auth/2fa/verify': reply(200, { token: 't', user: USER }), 'GET /auth/me': reply(200, USER) })
    const { wrapper, router } = await mountAuthPage('/verify?method=2fa&pending=p1')
    expect(wrapper.get('h1').text()).toBe('İki Adımlı Doğrulama')
    expect(wrapper.get('label.auth-field').text()).toBe('Uygulama kodu')
    expect(wrapper.get('input[name="code"]').attributes('inputmode')).toBe('text')
    expect(document.activeElement).toBe(wrapper.get('input[name="code"]').element)
    await wrapper.get('input[name="trustDevice"]').setValue(true)
    await fillAndSubmit(wrapper, { code: ' 123456 ' })
    expect(calls[0]!.body).toMatchObject({ pendingToken: 'p1', code: '123456', trustDevice: true })
    expect(router.currentRoute.value.path).toBe('/home')
  })

  it('keeps the user on the page with the fresh pending token after a wrong code', async () => {
    const calls = await serveAuth({ 'POST /auth/2fa/verify': reply(400, { error: 'Kod hatalı', pendingToken: 'p2' }) })
    const { wrapper, router } = await mountAuthPage('/verify?method=2fa&pending=p1')
    await fillAndSubmit(wrapper, { code: '000000' })
    expect(wrapper.get('.auth-error').text()).toBe('Kod hatalı')
    expect((wrapper.get('input[name="code"]').element as HTMLInputElement).value).toBe('')
    await fillAndSubmit(wrapper, { code: '111111' })
    expect(calls.map((c) => c.body!.pendingToken)).toEqual(['p1', 'p2'])
    expect(router.currentRoute.value.path).toBe('/verify')
  })

  it('goes back to sign-in 2.5 s after a wrong code without a fresh pending token', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    await serveAuth({ 'POST /auth/2fa/verify': reply(400, { error: 'Çok fazla hatalı kod, tekrar giriş yap' }) })
    const { wrapper, router } = await mountAuthPage('/verify?method=2fa&pending=p1')
    await fillAndSubmit(wrapper, { code: '000000' })
    expect(wrapper.get('.auth-info').text()).toBe('Giriş ekranına dönülüyor…')
    vi.advanceTimersByTime(BACK_TO_LOGIN_MS - 1)
    await flushPromises()
    expect(router.currentRoute.value.path).toBe('/verify')
    vi.advanceTimersByTime(1)
    await flushPromises()
    expect(router.currentRoute.value.path).toBe('/login')
  })

  it.each([
    ['/verify?method=2fa', 'Oturum süresi doldu, tekrar giriş yap'],
    ['/verify?method=email', 'Geçersiz oturum, lütfen tekrar giriş yapın'],
    ['/verify?method=ip&userId=abc', 'Geçersiz oturum, lütfen tekrar giriş yapın'],
  ])('%s without its session says "%s" and sends nothing', async (path, text) => {
    const calls = await serveAuth({})
    const { wrapper } = await mountAuthPage(path)
    await fillAndSubmit(wrapper, { code: '123456' })
    expect(wrapper.get('.auth-error').text()).toBe(text)
    expect(calls).toHaveLength(0)
  })

  it('asks for a code before sending', async () => {
    const calls = await serveAuth({})
    const { wrapper } = await mountAuthPage('/verify?method=email&userId=7')
    await fillAndSubmit(wrapper, {})
    expect(wrapper.get('.auth-error').text()).toBe('Doğrulama kodu gerekli')
    expect(calls).toHaveLength(0)
  })
})

describe('VerifyView, e-mail and IP codes', () => {
  it('sends the e-mail code as typed and shows where it went', async () => {
    const calls = await serveAuth({ 'POST /auth/verify-email': reply(200, { token: 't', user: USER }), 'GET /auth/me': reply(200, USER) })
    const { wrapper, router } = await mountAuthPage('/verify?method=email&userId=7&email=a***@z.test')
    expect(wrapper.get('h1').text()).toBe('E-posta Doğrulama')
    expect(wrapper.get('.sent-to').text()).toBe('Kod gönderildi: a***@z.test')
    expect(wrapper.get('input[name="code"]').attributes('inputmode')).toBe('numeric')
    await fillAndSubmit(wrapper, { code: '123 456' })
    expect(calls[0]!.body).toEqual({ userId: 7, code: '123 456' })
    expect(router.currentRoute.value.path).toBe('/home')
  })

  it('moves on to the second factor when the service asks for it', async () => {
    await serveAuth({ 'POST /auth/verify-ip': reply(200, { requiresTwoFactor: true, pendingToken: 'p9' }) })
    const { wrapper, router } = await mountAuthPage('/verify?method=ip&userId=7')
    expect(wrapper.get('h1').text()).toBe('IP Doğrulama')
    await fillAndSubmit(wrapper, { code: '123456' })
    expect(router.currentRoute.value.fullPath).toBe('/verify?method=2fa&pending=p9')
    expect(wrapper.get('h1').text()).toBe('İki Adımlı Doğrulama')
    expect((wrapper.get('input[name="code"]').element as HTMLInputElement).value).toBe('')
  })

  it.each([
    ['email', '.resend.highlight', 'Kodu tekrar gönder'],
    ['ip', '.relogin', 'Yeni kod için tekrar giriş yap'],
  ])('an expired %s code points to the way to a new one', async (method, selector, text) => {
    await serveAuth({ [`POST /auth/verify-${method}`]: reply(400, { error: 'Kodun süresi doldu, Yeni kod iste' }) })
    const { wrapper } = await mountAuthPage(`/verify?method=${method}&userId=7`)
    expect(wrapper.find(selector).exists()).toBe(false)
    await fillAndSubmit(wrapper, { code: '123456' })
    expect(wrapper.get(selector).text()).toBe(text)
  })

  it.each([
    ['a sent code', reply(200, { ok: true }), 'Yeni kod gönderildi.'],
    ['a refusal', reply(400, { error: 'E-posta adresi zaten doğrulanmış' }), 'E-posta adresi zaten doğrulanmış'],
  ])('the resend link reports %s', async (_name, answer, text) => {
    const calls = await serveAuth({ 'POST /auth/resend-email-verification': answer })
    const { wrapper } = await mountAuthPage('/verify?method=email&userId=7')
    await wrapper.get('.resend').trigger('click')
    await flushPromises()
    expect(calls[0]!.body).toEqual({ userId: 7 })
    expect(wrapper.get('.auth-info').text()).toBe(text)
  })
})
