import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { fillAndSubmit, mountAuthPage } from './authPageHarness'
import { reply, serveAuth } from './fakeAuthService'

beforeEach(() => setActivePinia(createPinia()))
afterEach(() => {
  document.body.innerHTML = ''
})

describe('ForgotView', () => {
  it('asks for an address first', async () => {
    const calls = await serveAuth({})
    const { wrapper } = await mountAuthPage('/forgot')
    await fillAndSubmit(wrapper, {})
    expect(wrapper.get('.auth-error').text()).toBe('E-posta gerekli')
    expect(calls).toHaveLength(0)
  })

  it.each([
    ['with the masked address', { maskedEmail: 'a***@z.test' }, 'Sıfırlama bağlantısı gönderildi (a***@z.test). E-postanı kontrol et.'],
    ['without one', {}, 'Sıfırlama bağlantısı gönderildi. E-postanı kontrol et.'],
  ])('confirms the link %s and locks the form', async (_name, body, text) => {
    const calls = await serveAuth({ 'POST /auth/forgot-password': reply(200, body) })
    const { wrapper } = await mountAuthPage('/forgot')
    await fillAndSubmit(wrapper, { email: 'a@z.test' })
    expect(calls[0]!.body).toEqual({ email: 'a@z.test' })
    expect(wrapper.get('.auth-info').text()).toBe(text)
    expect(wrapper.get('input[name="email"]').attributes('disabled')).toBeDefined()
    expect(wrapper.find('button[type="submit"]').exists()).toBe(false)
  })

  it('shows the failure', async () => {
    await serveAuth({ 'POST /auth/forgot-password': reply(500, { message: 'Posta sunucusu yanıt vermedi' }) })
    const { wrapper } = await mountAuthPage('/forgot')
    await fillAndSubmit(wrapper, { email: 'a@z.test' })
    expect(wrapper.get('.auth-error').text()).toBe('Posta sunucusu yanıt vermedi')
    expect(wrapper.find('button[type="submit"]').exists()).toBe(true)
  })
})
