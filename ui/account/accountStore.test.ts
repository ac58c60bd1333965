// @vitest-environment node
// The account store on its own: every change the page refuses itself or the service refuses says so in
// the page's flash (the service's words when it gives some) and leaves the record and the sign-in as they
// were; a change the service does not offer yet (404) is named as such.
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { apiClient, type ApiResult } from '../app/api/client'
import { useAuthStore } from '../app/auth/authStore'
import { RULE_TEXTS } from './accountRules'
import { useAccountStore } from './accountStore'

type Store = ReturnType<typeof useAccountStore>

const me = { username: 'ali', bio: 'merhaba', email: 'ali@zemlor.test', twoFactorEnabled: true }
let sent: string[]
let refusal: ApiResult<never> | null

beforeEach(() => {
  setActivePinia(createPinia())
  useAuthStore().token = 'tok'
  sent = []
  refusal = null
  const answer = (method: string) => (path: string) => {
    sent.push(`${method} ${path}`)
    if (method !== 'GET' && refusal) return Promise.resolve(refusal)
    return Promise.resolve({ ok: true, status: 200, data: path === '/auth/me' ? { ...me } : {} } as unknown as ApiResult<never>)
  }
  vi.spyOn(apiClient, 'get').mockImplementation(answer('GET'))
  vi.spyOn(apiClient, 'put').mockImplementation(answer('PUT'))
  vi.spyOn(apiClient, 'post').mockImplementation(answer('POST'))
  vi.spyOn(apiClient, 'del').mockImplementation(answer('DELETE'))
  vi.spyOn(apiClient, 'upload').mockImplementation(answer('UPLOAD'))
})
afterEach(() => vi.restoreAllMocks())

async function loadedStore(): Promise<Store> {
  const store = useAccountStore()
  await store.load()
  sent = []
  return store
}

const no = (status: number, error = '') => ({ ok: false, status, error }) as ApiResult<never>
const fields = { username: 'ali2', bio: '', isProfilePublic: true, allowGroupInvites: true, allowWorkspaceInvites: true }
const png = new File([new Uint8Array([1])], 'yüz.png', { type: 'image/png' })

describe('the account store', () => {
  it.each([
    ['a two-letter user name', null, RULE_TEXTS.shortUsername, (s: Store) => s.saveProfile({ ...fields, username: ' ab ' })],
    ['a refused profile', no(400, 'Bu ad alınmış'), 'Bu ad alınmış', (s: Store) => s.saveProfile(fields)],
    ['a profile refused without words', no(500), 'Kaydedilemedi', (s: Store) => s.saveProfile(fields)],
    ['an avatar that is no image', null, RULE_TEXTS.avatarType, (s: Store) => s.uploadAvatar(new File(['x'], 'a.txt', { type: 'text/plain' }))],
    ['a refused avatar', no(500), 'Avatar yüklenemedi', (s: Store) => s.uploadAvatar(png)],
    ['a refused avatar removal', no(500), 'Avatar silinemedi', (s: Store) => s.removeAvatar()],
    ['a short new password', null, RULE_TEXTS.shortPassword, (s: Store) => s.changePassword('eski', 'kısa', 'kısa')],
    ['new passwords that differ', null, RULE_TEXTS.passwordsDiffer, (s: Store) => s.changePassword('eski', 'uzunparola1', 'uzunparola2')],
    ['a password change the service lacks', no(404, 'Not Found'), 'Şifre değiştirme henüz sunucuda etkin değil', (s: Store) => s.changePassword('eski', 'uzunparola1', 'uzunparola1')],
    ['a wrong current password', no(400, 'Mevcut şifre yanlış'), 'Mevcut şifre yanlış', (s: Store) => s.changePassword('eski', 'uzunparola1', 'uzunparola1')],
    ['an address that is none', null, RULE_TEXTS.badEmail, (s: Store) => s.changeEmail('ali@', 'parola')],
    ['an e-mail change the service lacks', no(404), 'E-posta değiştirme henüz sunucuda etkin değil', (s: Store) => s.changeEmail('yeni@zemlor.test', 'parola')],
    ['a refused e-mail change', no(500), 'E-posta değiştirilemedi', (s: Store) => s.changeEmail('yeni@zemlor.test', 'parola')],
    ['a deletion without the password', null, 'Şifreni gir', (s: Store) => s.deleteAccount('', '123456')],
    ['a deletion with a five-digit code', null, 'Doğrulama kodunu gir', (s: Store) => s.deleteAccount('parola123', ' 12345 ')],
    ['a deletion the service lacks', no(404), 'Hesap silme henüz sunucuda etkin değil', (s: Store) => s.deleteAccount('parola123', '123456')],
    ['a refused deletion', no(403, 'Kod yanlış'), 'Kod yanlış', (s: Store) => s.deleteAccount('parola123', '123456')],
  ] as const)('%s: says so and changes nothing', async (_, answer, text, act) => {
    const store = await loadedStore()
    refusal = answer
    const result = await act(store)
    expect(sent.length).toBe(answer ? 1 : 0)
    expect([result ?? false, store.flash, store.account, useAuthStore().token]).toEqual([false, { kind: 'err', text }, me, 'tok'])
    expect([store.saving, store.avatarBusy, store.passwordBusy, store.emailBusy, store.deleting]).toEqual([false, false, false, false, false])
  })

  it('keeps the record it has when loading fails', async () => {
    const store = await loadedStore()
    vi.mocked(apiClient.get).mockResolvedValueOnce(no(500))
    await store.load()
    expect([store.flash, store.account]).toEqual([{ kind: 'err', text: 'Profil yüklenemedi' }, me])
  })

  it('deletes with the trimmed code only when two-factor sign-in is on, then signs out', async () => {
    const bodies: unknown[] = []
    vi.mocked(apiClient.post).mockImplementation(async (_path, body) => {
      bodies.push(body)
      return { ok: true, status: 200 } as ApiResult<never>
    })
    const store = await loadedStore()
    expect(await store.deleteAccount('parola123', ' 123456 ')).toBe(true)
    expect(useAuthStore().token).toBe(null)
    store.account = { ...me, twoFactorEnabled: false }
    expect(await store.deleteAccount('parola123', '')).toBe(true)
    expect(bodies).toEqual([{ password: 'parola123', code: '123456' }, { password: 'parola123' }])
  })

  it('drops a load still on its way when the page goes', async () => {
    const store = await loadedStore()
    let answer: (value: ApiResult<never>) => void = () => {}
    vi.mocked(apiClient.get).mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)))
    const loading = store.load()
    store.reset()
    answer({ ok: true, status: 200, data: { ...me, username: 'eski' } } as unknown as ApiResult<never>)
    await loading
    expect([store.account, store.loading, store.flash]).toEqual([null, false, null])
  })

  it('shows the sessions of the load asked for last, and reports nothing for one dropped with its panel', async () => {
    const store = useAccountStore()
    const answers: ((value: ApiResult<never>) => void)[] = []
    vi.mocked(apiClient.get).mockImplementation(() => new Promise((resolve) => answers.push(resolve)))
    const list = (name: string) => ({ ok: true, status: 200, data: [{ id: 1, deviceName: name }] }) as unknown as ApiResult<never>
    const older = store.loadSessions()
    const newer = store.loadSessions()
    answers[1]!(list('yeni'))
    answers[0]!(list('eski'))
    await Promise.all([older, newer])
    expect([store.sessions.map((s) => s.deviceName), store.sessionsLoading]).toEqual([['yeni'], false])

    const gone = store.loadSessions()
    store.resetSessions()
    answers[2]!(no(500, 'kapalı'))
    expect(await gone).toBeNull()
    expect(store.sessions).toEqual([])
  })

  it.each([
    ['enableTwoFactor', ['12 345'], 'Uygulamadaki 6 haneli kodu gir'],
    ['disableTwoFactor', ['', '123456'], 'Şifre ve kod gerekli'],
    ['disableTwoFactor', ['şifre', ' 12345 '], 'Şifre ve kod gerekli'],
    ['renewRecoveryCodes', [' 12345 '], 'Uygulama kodunu gir'],
  ] as const)('%s refuses %j with "%s", sending nothing', async (action, args, text) => {
    const store = useAccountStore()
    const run = store[action] as (...a: string[]) => Promise<unknown>
    expect(await run(...args)).toEqual({ ok: false, report: { kind: 'err', text } })
    expect([sent, store.twoFactorBusy]).toEqual([[], false])
  })
})
