import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory, createRouter } from 'vue-router'
import { useAuthStore } from '../app/auth/authStore'
import { installFakeMail, type FakeMail } from './fakeMail'
import { mailAccountHealth, reloadHealthForTests } from './health'
import MailView from './MailView.vue'

async function mountView(query = '') {
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/server/mail', component: MailView }] })
  await router.push(`/server/mail${query}`)
  await router.isReady()
  const wrapper = mount(MailView, { global: { plugins: [router], directives: { tooltip: {} } }, attachTo: document.body })
  await flushPromises()
  return { wrapper, router }
}

describe('MailView', () => {
  let fake: FakeMail
  beforeEach(() => {
    setActivePinia(createPinia())
    localStorage.clear()
    reloadHealthForTests()
    fake = installFakeMail()
    fake.mailbox = { exists: false }
    fake.saved = [{ id: 2, email: 'ayse@x.test', isManaged: false }]
    fake.boxes['ayse@x.test'] = { INBOX: [], Drafts: [], Trash: [], Zarflar: [] }
  })
  afterEach(() => {
    document.body.innerHTML = ''
    vi.restoreAllMocks()
  })

  it('asks to sign in when nobody is signed in', async () => {
    const { wrapper } = await mountView()
    expect(wrapper.text()).toBe('Mail için giriş yap.')
    expect(fake.calls).toEqual([])
  })

  it('shows the accounts screen with the mailbox notice, health marks and the add form', async () => {
    useAuthStore().token = 't'
    mailAccountHealth.recordFailure(2, 'Sunucuya bağlanılamadı', new Date('2026-03-01T10:00:00').getTime())
    const { wrapper } = await mountView()
    expect(wrapper.find('.zmmiss').text().replace(/\s+/g, ' ')).toBe('Zemlor posta kutun henüz açılmamış. Posta kutumu aç')
    const account = wrapper.find('[data-test="saved-account"]')
    expect(account.text()).toContain('ayse@x.test')
    expect(account.text()).toContain('bağlanamadı')
    expect(account.attributes('title')).toBe('Bağlanamadı: Sunucuya bağlanılamadı. Otomatik deneme 10:01 sonrası; tıklayınca şimdi dener.')

    await wrapper.find('[data-test="add-account"]').trigger('click')
    const form = wrapper.find('form.mail-form')
    expect(form.findAll('.mail-presets button').map((b) => b.text())).toEqual(['Zemlor', 'Gmail', 'Outlook', 'Yahoo', 'iCloud', 'Yandex'])
    const port = () => (form.find('input[name="port"]').element as HTMLInputElement).value
    await form.findAll('input[type="radio"]')[1]!.trigger('change')
    expect(port()).toBe('995')
    const ssl = form.find('[data-test="ssl"]')
    ;(ssl.element as HTMLInputElement).checked = false
    await ssl.trigger('change')
    expect(port()).toBe('110')
    expect(form.find('input[name="email"]').exists()).toBe(false)
    await form.findAll('.mail-presets button')[0]!.trigger('click')
    expect(form.find('input[name="email"]').attributes('placeholder')).toBe('Gönderen e-posta (örn. kullanıcı@zemlor.com)')
  })

  it('an open session shows its folders, list and the message in a sandboxed frame or as text', async () => {
    useAuthStore().token = 't'
    fake.sessions = [{ id: 'sa', email: 'ayse@x.test' }]
    fake.add('ayse@x.test', { subject: '', from: {}, textBody: '' })
    fake.add('ayse@x.test', { subject: 'HTML', htmlBody: '<p>x</p>', from: { name: 'Ali', email: 'ali@x.test' } })
    fake.add('ayse@x.test', { subject: 'taslak', isRead: true }, 'Drafts')
    const { wrapper } = await mountView()
    await wrapper.find('[data-test="saved-account"]').trigger('click')
    await flushPromises()
    expect(fake.calls.some((c) => c.member === 'connectSaved')).toBe(false)
    expect(wrapper.findAll('.mail-folder').map((f) => f.text())).toEqual(['Gelen Kutusu 2', 'Taslaklar 1', 'Çöp Kutusu', 'Zarflar'])
    expect(wrapper.find('.mail-folders h5').text()).toBe('Diğer')
    expect(wrapper.find('.mail-list-head').text()).toContain('Gelen Kutusu2 · 2 okunmamış')
    const rows = wrapper.findAll('[data-test="message-row"]')
    expect(rows.map((r) => r.find('.mail-from').text())).toEqual(['Ali', '—'])
    expect(rows[1]!.find('.mail-subject').text()).toBe('(konu yok)')
    expect(wrapper.find('.mail-detail').text()).toContain('Bir mesaj seç.')

    await rows[0]!.trigger('click')
    await flushPromises()
    const frame = wrapper.find('iframe[data-test="mail-frame"]')
    expect(frame.attributes('sandbox')).toBe('')
    expect(frame.attributes('srcdoc')).toContain('<base target="_blank">')
    expect(wrapper.find('.mail-detail-from').text()).toBe('Ali <ali@x.test>')
    expect(wrapper.find('.mail-open').classes()).toContain('mail-pane-detail')

    await wrapper.findAll('[data-test="message-row"]')[1]!.trigger('click')
    await flushPromises()
    expect(wrapper.find('pre.mail-text').text()).toBe('(içerik yok)')

    await wrapper.find('[data-test="new-message"]').trigger('click')
    expect(document.body.querySelector('.mail-compose h3')?.textContent).toBe('Yeni Mesaj')
    expect(document.body.querySelector('.mail-compose textarea')?.getAttribute('placeholder')).toBe('Mesaj…')
  })

  it('follows a deep link to the managed mailbox and clears the query', async () => {
    useAuthStore().token = 't'
    fake.mailbox = { exists: true, mailbox: { address: 'ben@posta.test', username: 'ben@posta.test', usedBytes: 0, quotaBytes: 0, locked: true, imap: { host: 'i', port: 993, security: 'SSL' }, smtp: { host: 's', port: 465, security: 'SSL' } } }
    fake.saved = [{ id: 1, email: 'ben@posta.test', isManaged: true }, ...fake.saved]
    fake.boxes['ben@posta.test'] = { INBOX: [] }
    fake.add('ben@posta.test', { subject: 'Fatura', messageId: '<f@x>' })
    const { wrapper, router } = await mountView('?box=zemlor&msg=%3Cf%40x%3E&s=Fatura')
    await flushPromises()
    expect(wrapper.find('.mail-detail-subject').text()).toBe('Fatura')
    expect(router.currentRoute.value.fullPath).toBe('/server/mail')
  })
})
