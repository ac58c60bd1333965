import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { useAuthStore } from '../auth/authStore'
import { emitWindowEvent } from '../util/events'
import { frameRouter, quietService } from './frameHarness'
import { installWindowWiring } from './windowWiring'

let stop: () => void = () => {}

beforeEach(() => {
  localStorage.clear()
  setActivePinia(createPinia())
  quietService()
})
afterEach(() => stop())

async function wired(signedIn: boolean) {
  const router = frameRouter()
  await router.push('/storage/files')
  const reportApi = vi.fn()
  stop = installWindowWiring({ router, reportApi })
  const auth = useAuthStore()
  if (signedIn) auth.token = 'tok'
  return { router, reportApi, auth }
}

describe('window wiring', () => {
  it('reports every answer and failure to the connectivity state', async () => {
    const { reportApi } = await wired(false)
    emitWindowEvent('api:reach', true)
    emitWindowEvent('api:reach', false)
    expect(reportApi.mock.calls).toEqual([[true], [false]])
  })

  it.each([
    ['session_frozen', '/locked', 'session_frozen', 'tok', ''],
    ['account_frozen', '/locked', 'account_frozen', 'tok', ''],
    ['expired', '/login', null, null, 'Oturumunuz sonlandırıldı, lütfen yeniden giriş yapın'],
    [undefined, '/login', null, null, 'Oturumunuz sonlandırıldı, lütfen yeniden giriş yapın'],
    ['session_revoked', '/login', null, null, 'Oturumunuz başka bir cihazdan sonlandırıldı, lütfen yeniden giriş yapın'],
    ['password_changed', '/login', null, null, 'Şifreniz değiştirildi, lütfen yeniden giriş yapın'],
    [encodeURIComponent('Hesap kapatıldı, destek ile görüş'), '/login', null, null, 'Hesap kapatıldı, destek ile görüş'],
  ])('a lost sign-in with reason %s leads to %s, saying why', async (reason, landing, locked, token, said) => {
    const { router, auth } = await wired(true)
    emitWindowEvent('auth:401', { reason })
    await flushPromises()
    expect(router.currentRoute.value.path).toBe(landing)
    expect([auth.locked, auth.token, auth.endedReason]).toEqual([locked, token, said])
  })

  it('forgets why once the user signs out of their own accord', async () => {
    const { auth } = await wired(true)
    emitWindowEvent('auth:401', { reason: undefined })
    await flushPromises()
    expect(auth.endedReason).not.toBe('')
    auth.logout()
    expect(auth.endedReason).toBe('')
  })

  it('is ignored when nobody is signed in', async () => {
    const { router } = await wired(false)
    emitWindowEvent('auth:401', { reason: 'session_frozen' })
    await flushPromises()
    expect(router.currentRoute.value.path).toBe('/storage/files')
  })
})
