import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { createMemoryHistory, createRouter } from 'vue-router'
import { apiClient, type ApiResult } from '../app/api/client'
import { useAuthStore } from '../app/auth/authStore'
import PageCache from '../app/frame/PageCache.vue'
import * as clipboard from '../app/util/clipboard'
import DevicesPanel from './DevicesPanel.vue'
import ProfileView from './ProfileView.vue'
import PublicProfileView from './PublicProfileView.vue'
import TwoFactorCard from './TwoFactorCard.vue'
import UsagePanel from './UsagePanel.vue'

type Call = { method: string; path: string; body?: unknown }
let calls: Call[]
let answers: Record<string, () => ApiResult<unknown>>
const mounted: VueWrapper[] = []
const ok = (data?: unknown): ApiResult<unknown> => ({ ok: true, status: 200, data })

function answer(call: Call): Promise<ApiResult<never>> {
  calls.push(call)
  const key = `${call.method} ${call.path}`
  return Promise.resolve((answers[key]?.() ?? ok({})) as ApiResult<never>)
}

beforeEach(() => {
  setActivePinia(createPinia())
  calls = []
  answers = {}
  vi.spyOn(apiClient, 'get').mockImplementation((path) => answer({ method: 'GET', path }))
  vi.spyOn(apiClient, 'post').mockImplementation((path, body) => answer({ method: 'POST', path, body }))
  vi.spyOn(apiClient, 'put').mockImplementation((path, body) => answer({ method: 'PUT', path, body }))
  vi.spyOn(apiClient, 'del').mockImplementation((path) => answer({ method: 'DELETE', path }))
})
afterEach(() => {
  for (const w of mounted.splice(0)) w.unmount()
  vi.restoreAllMocks()
  document.body.innerHTML = ''
})

async function mountIt<T>(component: T, router = false): Promise<VueWrapper> {
  const plugins = router ? [createRouter({ history: createMemoryHistory(), routes: [{ path: '/:p(.*)*', component: { template: '<div/>' } }] })] : []
  const w = mount(component as never, { attachTo: document.body, global: { plugins } })
  mounted.push(w)
  await flushPromises()
  return w
}

const flashes = (w: VueWrapper) => (w.emitted('flash') ?? []) as [string, string][]
const sent = (method: string, path: string) => calls.filter((c) => c.method === method && c.path === path)

describe('TwoFactorCard', () => {
  it('sets up: the code goes without blanks, a short one is refused, and the codes need the tick before Tamam', async () => {
    answers['GET /auth/2fa'] = () => ok({ enabled: false, recoveryCodesLeft: 0 })
    answers['POST /auth/2fa/setup'] = () => ok({ otpauthUrl: 'otpauth://totp/Z:ali?secret=ABC', secret: 'ABC', issuer: 'Z', account: 'ali' })
    answers['POST /auth/2fa/enable'] = () => ok({ recoveryCodes: ['AAAAA-BBBBB', 'CCCCC-DDDDD'] })
    vi.spyOn(useAuthStore(), 'fetchMe').mockResolvedValue()
    const w = await mountIt(TwoFactorCard)
    expect(w.get('[data-test="tfa-tag"]').text()).toBe('kapalı')
    await w.get('[data-test="tfa-start"]').trigger('click')
    await flushPromises()
    expect(w.get('[data-test="tfa-qr"]').attributes('src')).toMatch(/^data:image\//)
    expect(w.text()).toContain('Z · ali · 10 dk içinde tamamla')

    await w.get('[data-test="tfa-code"]').setValue('12 345')
    await w.get('form').trigger('submit')
    expect(flashes(w).at(-1)).toEqual(['err', 'Uygulamadaki 6 haneli kodu gir'])
    expect(sent('POST', '/auth/2fa/enable')).toEqual([])
    await w.get('[data-test="tfa-code"]').setValue('123 456')
    await w.get('form').trigger('submit')
    await flushPromises()
    expect(sent('POST', '/auth/2fa/enable')[0]!.body).toEqual({ code: '123456' })
    expect(flashes(w).at(-1)).toEqual(['ok', 'İki adımlı doğrulama açıldı'])
    expect(w.emitted('changed')).toHaveLength(1)
    expect(w.findAll('[data-test="recovery-code"]').map((c) => c.text())).toEqual(['AAAAA-BBBBB', 'CCCCC-DDDDD'])

    const done = w.get('[data-test="codes-done"]')
    expect(done.attributes('disabled')).toBeDefined()
    await w.get('[data-test="codes-saved"]').setValue(true)
    expect(done.attributes('disabled')).toBeUndefined()
  })

  it.each([
    [true, 'ok', 'Kurtarma kodları kopyalandı'],
    [false, 'err', 'Kopyalanamadı'],
  ])('copying the codes (works: %s) flashes %s %j', async (works, kind, text) => {
    vi.spyOn(clipboard, 'copyText').mockResolvedValue(works)
    answers['GET /auth/2fa'] = () => ok({ enabled: true, recoveryCodesLeft: 3 })
    answers['POST /auth/2fa/recovery-codes'] = () => ok({ recoveryCodes: ['X'] })
    const w = await mountIt(TwoFactorCard)
    await w.get('[data-test="renew-open"]').trigger('click')
    const code = document.querySelector('[data-test="renew-code"]') as HTMLInputElement
    code.value = '123456'
    code.dispatchEvent(new Event('input'))
    ;(document.querySelector('[data-test="renew-confirm"]') as HTMLButtonElement).click()
    await flushPromises()
    await w.get('[data-test="copy-codes"]').trigger('click')
    await flushPromises()
    expect(flashes(w).at(-1)).toEqual([kind, text])
  })

  it('refuses to switch off without a password or with a five-character code, sending nothing', async () => {
    answers['GET /auth/2fa'] = () => ok({ enabled: true, recoveryCodesLeft: 8 })
    const w = await mountIt(TwoFactorCard)
    expect(w.get('[data-test="codes-left"]').text()).toBe('8')
    await w.get('[data-test="disable-open"]').trigger('click')
    const set = (css: string, value: string) => {
      const input = document.querySelector(css) as HTMLInputElement
      input.value = value
      input.dispatchEvent(new Event('input'))
    }
    set('[data-test="disable-password"]', 'parola123')
    set('[data-test="disable-code"]', '12345')
    ;(document.querySelector('[data-test="disable-confirm"]') as HTMLButtonElement).click()
    await flushPromises()
    expect(flashes(w).at(-1)).toEqual(['err', 'Şifre ve kod gerekli'])
    expect(sent('POST', '/auth/2fa/disable')).toEqual([])
  })

  it('takes a 404 of the state as switched off, silently', async () => {
    answers['GET /auth/2fa'] = () => ({ ok: false, status: 404, error: 'Not Found' })
    const w = await mountIt(TwoFactorCard)
    expect(w.get('[data-test="tfa-tag"]').text()).toBe('kapalı')
    expect(w.find('[data-test="tfa-start"]').exists()).toBe(true)
    expect(flashes(w)).toEqual([])
  })
})

describe('DevicesPanel', () => {
  it('offers no sign-out-everywhere when the own session is the only one, and no buttons on it', async () => {
    answers['GET /auth/sessions'] = () => ok([{ id: 1, deviceName: 'Masaüstü', platform: 'linux', isCurrent: true }])
    const w = await mountIt(DevicesPanel)
    expect(w.find('[data-test="revoke-others"]').exists()).toBe(false)
    expect(w.get('[data-test="session-row"]').text()).toContain('Kendi oturumun dondurulamaz')
    expect(w.find('[data-test="freeze"]').exists()).toBe(false)
  })

  it('asks before freezing, then flashes and reloads; a frozen session is thawed without asking', async () => {
    answers['GET /auth/sessions'] = () => ok([
      { id: 1, isCurrent: true, platform: 'linux' },
      { id: 2, deviceName: 'Telefon', platform: 'android', isFrozen: true },
      { id: 3, deviceName: '', platform: 'web' },
    ])
    const w = await mountIt(DevicesPanel)
    expect(w.find('[data-test="revoke-others"]').exists()).toBe(true)
    await w.get('[data-test="unfreeze"]').trigger('click')
    await flushPromises()
    expect(sent('POST', '/auth/sessions/2/unfreeze')).toHaveLength(1)
    expect(flashes(w).at(-1)).toEqual(['ok', 'Cihaz çözüldü'])

    await w.get('[data-test="freeze"]').trigger('click')
    expect(document.body.textContent).toContain('Bu cihaz hiçbir istek yapamaz, senkronu durur.')
    expect(sent('POST', '/auth/sessions/3/freeze')).toEqual([])
    const confirm = [...document.querySelectorAll('.dialog-actions button')].find((b) => b.textContent?.trim() === 'Dondur') as HTMLButtonElement
    confirm.click()
    await flushPromises()
    expect(sent('POST', '/auth/sessions/3/freeze')).toHaveLength(1)
    expect(sent('GET', '/auth/sessions')).toHaveLength(3)
  })
})

describe('UsagePanel', () => {
  it('shows an unlimited quota without a bar, a percent of 120 as a full bar, and asks the current month without a key', async () => {
    answers['GET /usage'] = () => ok({ storage: { bytes: 1536, files: 2, quotaMb: 0 } })
    const w = await mountIt(UsagePanel)
    expect(w.get('[data-test="usage-storage"]').text()).toContain('1.5 KB · 2 dosya')
    expect(w.get('[data-test="usage-storage"]').text()).toContain('Kota: sınırsız')
    expect(w.find('[data-test="usage-bar"]').exists()).toBe(false)

    const select = w.get('[data-test="usage-month"]')
    const second = (select.element as HTMLSelectElement).options[1]!.value
    answers[`GET /usage?month=${second}`] = () => ok({ storage: { bytes: 1, percent: 120, quotaMb: 1 } })
    await select.setValue(second)
    await flushPromises()
    expect(w.get('[data-test="usage-bar"]').attributes('style')).toContain('width: 100%')
    expect(w.get('[data-test="usage-storage"]').text()).toContain("Kotanın %100'i (1.0 MB)")
    await select.setValue((select.element as HTMLSelectElement).options[0]!.value)
    await flushPromises()
    expect(calls.map((c) => c.path)).toEqual(['/usage', `/usage?month=${second}`, '/usage'])
  })

  it('shows the month chosen last when an earlier month answers after it', async () => {
    answers['GET /usage'] = () => ok({ storage: { bytes: 1536, files: 2, quotaMb: 0 } })
    const w = await mountIt(UsagePanel)
    const select = w.get('[data-test="usage-month"]')
    const options = (select.element as HTMLSelectElement).options
    const [second, third] = [options[1]!.value, options[2]!.value]
    let answerSecond: (r: ApiResult<unknown>) => void = () => {}
    vi.mocked(apiClient.get).mockImplementation((path) => {
      calls.push({ method: 'GET', path })
      if (path === `/usage?month=${second}`) return new Promise((resolve) => (answerSecond = resolve as never))
      return Promise.resolve(ok({ storage: { bytes: 3, files: 3, quotaMb: 0 } }) as ApiResult<never>)
    })
    await select.setValue(second)
    await select.setValue(third)
    await flushPromises()
    expect(w.get('[data-test="usage-storage"]').text()).toContain('3 dosya')
    answerSecond(ok({ storage: { bytes: 2, files: 2, quotaMb: 0 } }))
    await flushPromises()
    expect(w.get('[data-test="usage-storage"]').text()).toContain('3 dosya')
    expect(calls.map((c) => c.path)).toEqual(['/usage', `/usage?month=${second}`, `/usage?month=${third}`])
  })

  it.each([
    [{ ok: false, status: 429, error: 'x' }, 'Çok sık istek; biraz sonra tekrar dene'],
    [{ ok: false, status: 0, error: 'x' }, 'Sunucuya ulaşılamadı'],
    [{ ok: false, status: 500, error: '' }, 'Kullanım bilgisi alınamadı'],
  ])('writes a failure %j as %j', async (result, text) => {
    answers['GET /usage'] = () => result as ApiResult<unknown>
    const w = await mountIt(UsagePanel)
    expect(w.get('[data-test="usage-error"]').text()).toBe(text)
  })
})

describe('ProfileView', () => {
  it('refuses a user name of two letters and a blank before any request, and saves a changed profile', async () => {
    useAuthStore().token = 'tok'
    answers['GET /auth/me'] = () => ok({ username: 'ali', bio: null, twoFactorEnabled: false })
    const w = await mountIt(ProfileView, true)
    const save = w.get('[data-test="save"]')
    expect(save.attributes('disabled')).toBeDefined()
    await w.get('[data-test="username"]').setValue('ab ')
    await save.trigger('click')
    expect(w.get('[data-test="flash"]').text()).toBe('Kullanıcı adı en az 3 karakter')
    expect(sent('PUT', '/auth/profile')).toEqual([])
    vi.spyOn(useAuthStore(), 'fetchMe').mockResolvedValue()
    await w.get('[data-test="username"]').setValue(' ali2 ')
    await w.get('[data-test="bio"]').setValue(' merhaba ')
    await save.trigger('click')
    await flushPromises()
    expect(sent('PUT', '/auth/profile')[0]!.body).toEqual({ username: 'ali2', bio: 'merhaba', isProfilePublic: true, allowGroupInvites: true, allowWorkspaceInvites: true })
    expect(w.get('[data-test="flash"]').text()).toBe('Profil kaydedildi')
  })

  it('deleting with two-factor on and a five-digit code flashes "Doğrulama kodunu gir" and sends nothing', async () => {
    useAuthStore().token = 'tok'
    answers['GET /auth/me'] = () => ok({ username: 'ali', twoFactorEnabled: true })
    const w = await mountIt(ProfileView, true)
    await w.get('[data-test="tab-security"]').trigger('click')
    await flushPromises()
    await w.get('[data-test="delete-open"]').trigger('click')
    const set = (css: string, value: string) => {
      const input = document.querySelector(css) as HTMLInputElement
      input.value = value
      input.dispatchEvent(new Event('input'))
    }
    set('[data-test="delete-password"]', 'parola123')
    set('[data-test="delete-code"]', '12345')
    await flushPromises()
    ;(document.querySelector('[data-test="delete-confirm"]') as HTMLButtonElement).click()
    await flushPromises()
    expect(w.get('[data-test="flash"]').text()).toBe('Doğrulama kodunu gir')
    expect(sent('POST', '/auth/delete-account')).toEqual([])
  })

  it('shows the profile of the load asked for last when an older answer comes after it', async () => {
    useAuthStore().token = 'tok'
    vi.spyOn(useAuthStore(), 'fetchMe').mockResolvedValue()
    let name = 'ali'
    const held: (() => void)[] = []
    answers['GET /auth/me'] = () => ok({ username: name })
    const w = await mountIt(ProfileView, true)
    await w.get('[data-test="username"]').setValue('ali2')
    // "Vazgeç" asks again; its answer (the old name) is kept back until after the save's own load.
    const get = vi.mocked(apiClient.get)
    const answerNow = get.getMockImplementation()!
    get.mockImplementationOnce((path) => {
      const early = answerNow(path)
      return new Promise((resolve) => held.push(() => void early.then(resolve)))
    })
    await w.findAll('.acc-actions .acc-btn')[1]!.trigger('click')
    answers['PUT /auth/profile'] = () => {
      name = 'ali2'
      return ok()
    }
    await w.get('[data-test="save"]').trigger('click')
    await flushPromises()
    held[0]!()
    await flushPromises()
    expect([w.get('[data-test="profile-name"]').text(), (w.get('[data-test="username"]').element as HTMLInputElement).value]).toEqual(['ali2', 'ali2'])
  })

  it('opens the usage tab from the query, but not the security tab', async () => {
    useAuthStore().token = 'tok'
    const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/profile', component: ProfileView }] })
    for (const [query, tab] of [['usage', 'usage'], ['security', 'profile']] as const) {
      await router.push(`/profile?tab=${query}`)
      const w = mount(ProfileView, { global: { plugins: [router] } })
      mounted.push(w)
      await flushPromises()
      expect(w.get('.profile-tabs .on').attributes('data-test')).toBe(`tab-${tab}`)
    }
  })
})

describe('PublicProfileView', () => {
  const profile = (id: number, username: string) => ok({ id, username, createdAt: '2026-01-01T00:00:00Z' })
  /** The answer to `key`, kept back until the returned release is called. */
  function holdOnce(key: string, result: ApiResult<unknown>): () => void {
    let release = () => {}
    const gate = new Promise<void>((resolve) => (release = resolve))
    answers[key] = () => {
      delete answers[key]
      return gate.then(() => result) as never
    }
    return release
  }
  /** `view` at "/profile/ali", with a page elsewhere to leave for. */
  async function visitAli(view: unknown) {
    const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/profile/:username', component: PublicProfileView }, { path: '/home', component: { template: '<div/>' } }] })
    await router.push('/profile/ali')
    const w = mount(view as never, { attachTo: document.body, global: { plugins: [router] } })
    mounted.push(w)
    await flushPromises()
    return { router, w }
  }

  it.each([
    { held: 'the first profile', key: 'GET /auth/profile/ali', late: profile(1, 'ali'), statusRefused: false },
    { held: 'the first profile’s friendship, when the second’s is refused', key: 'GET /friends/status/1', late: ok({ status: 'accepted' }), statusRefused: true },
  ])('going straight to another profile shows only the second, when $held answers last', async ({ key, late, statusRefused }) => {
    useAuthStore().token = 'tok'
    answers['GET /auth/profile/ali'] = () => profile(1, 'ali')
    answers['GET /auth/profile/veli'] = () => profile(2, 'veli')
    answers['GET /friends/status/2'] = () => (statusRefused ? { ok: false, status: 500, error: '' } : ok({ status: 'none' }))
    const release = holdOnce(key, late)
    const { router, w } = await visitAli(PublicProfileView)
    await router.push('/profile/veli')
    await flushPromises()
    release()
    await flushPromises()
    expect(w.get('[data-test="public-name"]').text()).toBe('veli')
    expect(w.find('[data-test="message-friend"]').exists()).toBe(false)
    expect(w.find('[data-test="add-friend"]').exists()).toBe(!statusRefused)
  })

  it('a page kept in the cache asks only while shown, and shows its own profile again whatever the other page’s answer does', async () => {
    useAuthStore().token = null
    answers['GET /auth/profile/ali'] = () => profile(1, 'ali')
    const release = holdOnce('GET /auth/profile/veli', profile(2, 'veli'))
    // The frame's page cache: one page per path.
    const { router, w } = await visitAli(PageCache)
    await router.push('/profile/veli')
    await flushPromises()
    await router.push('/profile/ali')
    await flushPromises()
    release()
    await flushPromises()
    await router.push('/home')
    await flushPromises()
    expect(calls.map((c) => c.path)).toEqual(['/auth/profile/ali', '/auth/profile/veli', '/auth/profile/ali'])
    await router.push('/profile/ali')
    await flushPromises()
    expect(w.get('[data-test="public-name"]').text()).toBe('ali')
  })
})
