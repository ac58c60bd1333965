import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { fillAndSubmit, mountAuthPage } from './authPageHarness'
import { reply, serveAuth } from './fakeAuthService'

beforeEach(() => setActivePinia(createPinia()))
afterEach(() => {
  document.body.innerHTML = ''
})

describe('RegisterView', () => {
  it.each([
    ['ab', 'parola123', true, false],
    ['ayşe', 'parola123', true, false],
    ['ay se', 'parola123', true, false],
    ['ayse.k_1-x', 'kisa', false, true],
    ['', '', false, false],
  ])('name %j and password %j mark the hints (name bad %s, password bad %s)', async (name, password, nameBad, passwordBad) => {
    await serveAuth({})
    const { wrapper } = await mountAuthPage('/register')
    await wrapper.get('input[name="username"]').setValue(name)
    await wrapper.get('input[name="password"]').setValue(password)
    expect(wrapper.get('.name-hint').classes('bad')).toBe(nameBad)
    expect(wrapper.get('.password-hint').classes('bad')).toBe(passwordBad)
  })

  it.each([
    [{ username: 'ayse', email: '' , password: 'parola123' }, 'Tüm alanlar gerekli'],
    [{ username: 'a!', email: 'a@z.test', password: 'parola123' }, 'Kullanıcı adı 3–32 karakter; yalnız harf, rakam, nokta, alt çizgi ve tire'],
    [{ username: 'ayse', email: 'a@z.test', password: 'kisa' }, 'Şifre en az 8 karakter olmalı'],
  ])('refuses %j with "%s" before any request', async (fields, text) => {
    const calls = await serveAuth({})
    const { wrapper } = await mountAuthPage('/register')
    await fillAndSubmit(wrapper, fields)
    expect(wrapper.get('.auth-error').text()).toBe(text)
    expect(calls).toHaveLength(0)
  })

  it('goes to the e-mail code step, or shows the service refusal', async () => {
    await serveAuth({ 'POST /auth/register': reply(200, { requiresEmailVerification: true, pendingUserId: 4, maskedEmail: 'y***@z.test' }) })
    const { wrapper, router } = await mountAuthPage('/register')
    expect(wrapper.get('input[name="username"]').attributes('maxlength')).toBe('32')
    await fillAndSubmit(wrapper, { username: 'yeni', email: 'y@z.test', password: 'parola123' })
    expect(router.currentRoute.value.query).toEqual({ method: 'email', userId: '4', email: 'y***@z.test' })

    await serveAuth({ 'POST /auth/register': reply(409, { error: 'Bu kullanıcı adı alınmış' }) })
    const second = await mountAuthPage('/register')
    await fillAndSubmit(second.wrapper, { username: 'yeni', email: 'y@z.test', password: 'parola123' })
    expect(second.wrapper.get('.auth-error').text()).toBe('Bu kullanıcı adı alınmış')
  })
})
