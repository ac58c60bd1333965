import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory, createRouter, type Router } from 'vue-router'
import { applySettings } from '../app/api/config'
import { useAuthStore } from '../app/auth/authStore'
import * as downloads from '../app/downloads/downloadManager'
import PageCache from '../app/frame/PageCache.vue'
import { fakeStorageService, ok, type FakeStorage } from './fakeStorageService'
import SharedLinkView from './SharedLinkView.vue'

let service: FakeStorage
let router: Router
const mounted: VueWrapper[] = []

beforeEach(() => {
  setActivePinia(createPinia())
  applySettings({ apiOrigin: 'https://api.zemlor.test', supportEmail: 'destek@zemlor.test' })
  service = fakeStorageService()
  router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/share/:code', name: 'public-share', component: SharedLinkView },
      { path: '/d/:id', name: 'public-file', component: SharedLinkView },
      { path: '/home', component: SharedLinkView },
    ],
  })
})
afterEach(() => {
  for (const w of mounted.splice(0)) w.unmount()
  vi.useRealTimers()
  document.body.innerHTML = ''
})

async function visit(url: string, frame: unknown = { template: '<router-view />' }) {
  await router.push(url)
  const w = mount(frame as never, { global: { plugins: [router] }, attachTo: document.body })
  mounted.push(w)
  await flushPromises()
  return w
}

describe('SharedLinkView', () => {
  it.each([
    [404, 'x', 'Dosya bulunamadı ya da paylaşım süresi dolmuş.'],
    [451, 'x', 'Bu içerik bir şikâyet üzerine kaldırıldı. İtiraz için: destek@zemlor.test'],
    [0, 'ağ yok', 'Sunucuya ulaşılamadı.'],
    [500, '', 'Bilgi alınamadı'],
  ])('info answering %d shows "Bağlantı açılamadı" with its text', async (status, error, text) => {
    service.on('GET /share/a%2Fb/info', { ok: false, status, error })
    const w = await visit('/share/a%2Fb')
    expect(w.text()).toContain('Bağlantı açılamadı')
    expect(w.get('[data-test="link-error"]').text()).toBe(text)
  })

  it('a share without password downloads from the origin with no query; with one, after verification, with the token', async () => {
    const save = vi.spyOn(downloads, 'saveUrl').mockResolvedValue({ ok: true })
    service.on('GET /share/k1/info', ok({ fileName: 'a.pdf', fileSize: 512, contentType: 'application/pdf', downloadCount: 2 }))
    const w = await visit('/share/k1')
    expect(w.get('[data-test="link-meta"]').text()).toBe('512.0 B · application/pdf · 2 indirme')
    await w.get('[data-test="link-download"]').trigger('click')
    await flushPromises()
    expect(save).toHaveBeenLastCalledWith('https://api.zemlor.test/share/k1/download', 'a.pdf')
    expect(w.get('[data-test="link-message"]').text()).toBe('İndirildi')

    service.on('GET /share/k2/info', ok({ fileName: 'b.zip', hasPassword: true }))
    service.on('POST /share/k2/verify', (req) => ((req.body as { password: string }).password === 'doğru' ? ok({ token: 't/1' }) : { ok: false, status: 401, error: 'Şifre yanlış' }))
    await router.push('/share/k2')
    await flushPromises()
    expect(w.find('[data-test="link-download"]').exists()).toBe(false)
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    await w.get('[data-test="link-password"]').setValue('yanlış')
    await w.get('[data-test="link-verify"]').trigger('click')
    await flushPromises()
    expect(w.get('[data-test="link-error"]').text()).toBe('Şifre yanlış')
    vi.advanceTimersByTime(3000)
    await flushPromises()
    expect(w.find('[data-test="link-error"]').exists()).toBe(false)
    expect((w.get('[data-test="link-password"]').element as HTMLInputElement).value).toBe('yanlış')
    await w.get('[data-test="link-password"]').setValue('doğru')
    await w.get('[data-test="link-password"]').trigger('keydown', { key: 'Enter' })
    await flushPromises()
    await w.get('[data-test="link-download"]').trigger('click')
    await flushPromises()
    expect(save).toHaveBeenLastCalledWith('https://api.zemlor.test/share/k2/download?token=t%2F1', 'b.zip')
  })

  it('a link used up or expired after the page opened says so when the download is refused', async () => {
    const save = vi.spyOn(downloads, 'saveUrl').mockResolvedValue({ ok: true })
    service.on('GET /share/once/info', ok({ fileName: 'tek.bin', fileSize: 3 }))
    const w = await visit('/share/once')
    await w.get('[data-test="link-download"]').trigger('click')
    await flushPromises()
    expect(w.get('[data-test="link-message"]').text()).toBe('İndirildi')
    save.mockResolvedValue({ ok: false, status: 404, error: 'HTTP 404' })
    await w.get('[data-test="link-download"]').trigger('click')
    await flushPromises()
    expect(w.get('[data-test="link-message"]').text()).toBe('Dosya bulunamadı ya da paylaşım süresi dolmuş.')
  })

  it('/d/<id> never asks for a password and downloads from the public file address', async () => {
    const save = vi.spyOn(downloads, 'saveUrl').mockResolvedValue({ ok: false, status: 410, error: 'HTTP 410' })
    service.on('GET /files/u9/info', ok({ fileName: 'c.bin', hasPassword: true, downloadCount: null }))
    const w = await visit('/d/u9')
    expect(w.find('[data-test="link-password-block"]').exists()).toBe(false)
    expect(w.get('[data-test="link-meta"]').text()).toBe('0 B · dosya')
    await w.get('[data-test="link-download"]').trigger('click')
    await flushPromises()
    expect(save).toHaveBeenCalledWith('https://api.zemlor.test/api/files/download/u9', 'c.bin')
    expect(w.get('[data-test="link-message"]').text()).toBe('HTTP 410')
  })

  it('reports: the built-in reasons when the service has none; a signed-in user sends no e-mail and empty details are left out', async () => {
    useAuthStore().token = 'tok'
    service.on('GET /share/k1/info', ok({ fileName: 'a.pdf' }))
    service.on('GET /abuse/reasons', ok({ reasons: [] }))
    service.on('POST /abuse/report', ok({ success: true }))
    const w = await visit('/share/k1')
    await w.get('[data-test="link-report"]').trigger('click')
    await flushPromises()
    const select = w.get('[data-test="report-reason"]')
    expect(select.findAll('option').map((o) => o.text())).toEqual(['Yasa dışı içerik', 'Telif ihlali', 'Spam / zararlı yazılım', 'Kişisel veri / gizlilik', 'Diğer'])
    expect(w.find('[data-test="report-email"]').exists()).toBe(false)
    await w.get('[data-test="report-details"]').setValue('   ')
    await w.get('[data-test="report-send"]').trigger('click')
    await flushPromises()
    expect(service.sent('POST', '/abuse/report')[0]!.body).toEqual({ url: 'https://api.zemlor.test/share/k1', reason: 'illegal' })
    expect(w.text()).toContain('Bildirimin alındı. İncelenip gerekirse içerik kaldırılır.')
  })

  it.each([
    {
      left: 'a share’s info, for a public file of the same code',
      from: '/share/x',
      to: '/d/x',
      prepare: () => {
        service.on('GET /files/x/info', ok({ fileName: 'dosya.bin' }))
        return service.hold('GET /share/x/info', ok({ fileName: 'paylaşım.bin', hasPassword: true }))
      },
      act: async () => {},
    },
    {
      left: 'the password check of a share left for another',
      from: '/share/k2',
      to: '/share/k3',
      prepare: () => {
        service.on('GET /share/k2/info', ok({ fileName: 'iki.zip', hasPassword: true }))
        service.on('GET /share/k3/info', ok({ fileName: 'dosya.bin', hasPassword: true }))
        return service.hold('POST /share/k2/verify', ok({ token: 'k2-token' }))
      },
      act: async (w: VueWrapper) => {
        await w.get('[data-test="link-password"]').setValue('doğru')
        await w.get('[data-test="link-verify"]').trigger('click')
      },
    },
    {
      left: 'the download of a link left for another',
      from: '/d/a',
      to: '/d/b',
      prepare: () => {
        service.on('GET /files/a/info', ok({ fileName: 'a.bin' }))
        service.on('GET /files/b/info', ok({ fileName: 'dosya.bin' }))
        let release = () => {}
        vi.spyOn(downloads, 'saveUrl').mockImplementation(() => new Promise((resolve) => (release = () => resolve({ ok: true }))))
        return () => release()
      },
      act: async (w: VueWrapper) => {
        await w.get('[data-test="link-download"]').trigger('click')
      },
    },
  ])('an answer about the link left shows nothing on the next: $left', async ({ from, to, prepare, act }) => {
    const release = prepare()
    const w = await visit(from)
    await act(w)
    await router.push(to)
    await flushPromises()
    const before = w.html()
    release()
    await flushPromises()
    expect(w.html()).toBe(before)
    expect(w.get('[data-test="link-name"]').text()).toBe('dosya.bin')
  })

  it('a page kept in the cache asks only while shown, and asks again when shown again', async () => {
    service.on('GET /share/a/info', ok({ fileName: 'a.pdf' })).on('GET /files/b/info', ok({ fileName: 'b.bin' }))
    router.addRoute({ path: '/elsewhere', component: { render: () => null } })
    // The frame's page cache: one page per path.
    const w = await visit('/share/a', PageCache)
    await router.push('/d/b')
    await flushPromises()
    expect(w.get('[data-test="link-name"]').text()).toBe('b.bin')
    await router.push('/elsewhere')
    await flushPromises()
    await router.push('/share/a')
    await flushPromises()
    expect(w.get('[data-test="link-name"]').text()).toBe('a.pdf')
    expect(service.seen.map((r) => r.path)).toEqual(['/share/a/info', '/files/b/info', '/share/a/info'])
  })

  it('a report left open on a page that was left shows no other page’s report', async () => {
    service.on('GET /share/a/info', ok({ fileName: 'a.pdf' })).on('GET /files/b/info', ok({ fileName: 'b.bin' })).on('POST /abuse/report', ok({ success: true }))
    const w = await visit('/share/a', PageCache)
    await w.get('[data-test="link-report"]').trigger('click')
    await flushPromises()
    await router.push('/d/b')
    await flushPromises()
    await w.get('[data-test="link-report"]').trigger('click')
    await flushPromises()
    await w.get('[data-test="report-send"]').trigger('click')
    await flushPromises()
    expect(w.text()).toContain('Bildirimin alındı.')
    await router.push('/share/a')
    await flushPromises()
    expect([w.find('[data-test="report"]').exists(), w.text()]).toEqual([false, expect.not.stringContaining('Bildirimin alındı.')])
  })
})
