// @vitest-environment jsdom
// On jsdom: the Markdown mode goes through the sanitiser, which happy-dom cannot run faithfully.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { useAuthStore } from '../app/auth/authStore'
import { installFakeBridge, uninstallFakeBridge } from '../app/testing/fakeBridge'
import { resetPlatformForTests } from '../app/platform'
import { fakeNotesService, note, type FakeNotes } from './fakeNotesService'
import { CIPHER_MARKER, UNSAVABLE_TEXT, decipher, encipher } from './noteCipher'
import NotesView from './NotesView.vue'

let service: FakeNotes
const mounted: VueWrapper[] = []

beforeEach(() => {
  localStorage.clear()
  setActivePinia(createPinia())
  useAuthStore().token = 'tok'
})
afterEach(() => {
  for (const w of mounted.splice(0)) w.unmount()
  uninstallFakeBridge()
  resetPlatformForTests()
  vi.useRealTimers()
  document.body.innerHTML = ''
})

async function mountView(initial: Partial<FakeNotes> = {}): Promise<VueWrapper> {
  service = fakeNotesService(initial)
  const wrapper = mount(NotesView, { attachTo: document.body })
  mounted.push(wrapper)
  await flushPromises()
  return wrapper
}

const flashText = (w: VueWrapper) => w.get('[data-test="flash"]').text()
const cardTitles = (w: VueWrapper) => w.findAll('[data-test="card"] .note-card-title').map((e) => e.text())
const sent = (method: string, path: string) => service.seen.filter((r) => r.method === method && r.path === path)
// Web Crypto's key derivation runs outside the fake timers; wait until its answer reached the view.
const settle = async (_w: VueWrapper, done: () => boolean) => vi.waitFor(async () => {
  await flushPromises()
  expect(done()).toBe(true)
}, { timeout: 10_000 })

describe('NotesView', () => {
  it('starts from the service again when mounted after it went, and gives back its image addresses', async () => {
    const revoked = vi.spyOn(URL, 'revokeObjectURL')
    const first = await mountView({ notes: [note({ id: 4, title: 'Resimli' })], images: { 4: [{ id: 40, fileName: 'a.png' }] } })
    await first.get('[data-test="edit"]').trigger('click')
    await flushPromises()
    await first.get('[data-test="edit-title"]').setValue('Yarım kalan')
    first.unmount()
    mounted.splice(0)
    expect(revoked).toHaveBeenCalledTimes(1)
    const again = mount(NotesView, { attachTo: document.body })
    mounted.push(again)
    await flushPromises()
    expect(again.find('[data-test="edit-dialog"]').exists()).toBe(false)
    expect(cardTitles(again)).toEqual(['Resimli'])
    expect(sent('GET', '/notes')).toHaveLength(2)
  })

  it('asks a signed-out user to sign in and loads nothing', async () => {
    useAuthStore().token = null
    const w = await mountView()
    expect(w.text()).toBe('Notları görmek için giriş yap.')
    expect(service.seen).toEqual([])
  })

  it('shows pinned notes first under their headings, filters by tag and search, and keeps the sort choice', async () => {
    const w = await mountView({
      notes: [
        note({ id: 1, title: 'ilk', content: 'alışveriş #Ev', updatedAt: '2026-01-03T00:00:00Z' }),
        note({ id: 2, title: 'ısı', content: '#iş planı', isPinned: true, updatedAt: '2026-01-01T00:00:00Z' }),
        note({ id: 3, title: 'Hal', content: `${CIPHER_MARKER}xx`, updatedAt: '2026-01-02T00:00:00Z', reminderCount: 2 }),
      ],
    })
    expect(w.findAll('.notes-heading').map((h) => h.text())).toEqual(['Sabitlenmiş', 'Diğer Notlar'])
    expect(cardTitles(w)).toEqual(['ısı', 'ilk', 'Hal'])
    expect(w.findAll('[data-test="card"]')[2]!.text()).toContain('Şifreli not — açmak için tıkla')
    expect(w.findAll('[data-test="card"]')[2]!.text()).toContain('2 hatırlatıcı')
    expect(w.get('[data-test="tag-bar"]').findAll('button').map((b) => b.text())).toEqual(['Tümü', '#ev', '#iş'])

    await w.get('[data-test="sort"]').setValue('title')
    await w.get('[data-test="sort-dir"]').trigger('click')
    expect(cardTitles(w)).toEqual(['ısı', 'Hal', 'ilk'])
    expect([localStorage.getItem('notesSortBy'), localStorage.getItem('notesSortAsc')]).toEqual(['title', '1'])

    await w.get('[data-test="tag-bar"]').findAll('button')[1]!.trigger('click')
    expect(cardTitles(w)).toEqual(['ilk'])
    await w.get('[data-test="tag-bar"]').findAll('button')[1]!.trigger('click')
    await w.get('[data-test="search"]').setValue('XX')
    expect(w.get('[data-test="empty"]').text()).toBe('“XX” için sonuç yok.')
  })

  it('creates an enciphered note in the chosen folder and stays on it locked, so a second save keeps the body', async () => {
    const w = await mountView({ folders: [{ id: 7, name: 'Gizli', color: '#6c5ce7', noteCount: 0 }] })
    await w.get('[data-test="folder"] .notes-folder').trigger('click')
    await flushPromises()
    await w.get('[data-test="new-note"]').trigger('click')
    expect(w.get('[data-test="edit-folder"]').element).toHaveProperty('value', '7')
    await w.get('[data-test="save"]').trigger('click')
    expect(flashText(w)).toBe('Başlık veya içerik gerekli')

    await w.get('[data-test="edit-title"]').setValue('Banka')
    await w.get('[data-test="edit-content"]').setValue('PIN 1234 #gizli')
    await w.get('[data-test="edit-password"]').setValue('parola')
    await w.get('[data-test="save"]').trigger('click')
    await settle(w, () => sent('POST', '/notes').length === 1 && w.find('[data-test="locked"]').exists())
    const body = (sent('POST', '/notes')[0]!.body as { content: string }).content
    expect(body.startsWith(CIPHER_MARKER)).toBe(true)
    expect(await decipher(body, 'parola')).toBe('PIN 1234 #gizli')
    const id = service.notes[0]!.id
    expect(sent('POST', `/notes/${id}/move`)[0]!.body).toEqual({ folderId: 7 })
    expect(flashText(w)).toBe('Oluşturuldu — şimdi resim/hatırlatıcı ekleyebilirsin')
    expect(w.get('[data-test="edit-dialog"] h3').text()).toBe('Notu Düzenle')

    await w.get('[data-test="edit-title"]').setValue('Banka 2')
    await w.get('[data-test="save"]').trigger('click')
    await flushPromises()
    expect(sent('PUT', `/notes/${id}`).at(-1)!.body).toEqual({ title: 'Banka 2', content: body, color: '#1a1a2e' })
    expect(flashText(w)).toBe('Not güncellendi')
  })

  it('says why a text it cannot encipher is not saved, and sends nothing', async () => {
    const w = await mountView()
    await w.get('[data-test="new-note"]').trigger('click')
    await w.get('[data-test="edit-title"]').setValue('Yarım')
    await w.get('[data-test="edit-content"]').setValue('emoji yarısı \uD83D')
    await w.get('[data-test="edit-password"]').setValue('parola')
    await w.get('[data-test="save"]').trigger('click')
    await settle(w, () => flashText(w) === UNSAVABLE_TEXT)
    expect(sent('POST', '/notes')).toHaveLength(0)
    expect(w.find('[data-test="edit-dialog"]').exists()).toBe(true)
  })

  it('changes an enciphered note’s content only after its password, and enciphers the change again', async () => {
    const body = await encipher('eski metin', 'doğru')
    const w = await mountView({ notes: [note({ id: 5, title: 'Kasa', content: body })] })
    await w.get('[data-test="edit"]').trigger('click')
    await flushPromises()
    expect(w.find('[data-test="edit-content"]').exists()).toBe(false)
    await w.get('[data-test="unlock"]').trigger('click')
    await w.get('[data-test="prompt-password"]').setValue('yanlış')
    await w.get('[data-test="prompt-open"]').trigger('click')
    await settle(w, () => w.find('[data-test="flash"]').exists())
    expect(flashText(w)).toBe('Yanlış şifre')

    await w.get('[data-test="prompt-password"]').setValue('doğru')
    await w.get('[data-test="prompt-password"]').trigger('keydown', { key: 'Enter' })
    await settle(w, () => w.find('[data-test="edit-content"]').exists())
    expect((w.get('[data-test="edit-content"]').element as HTMLTextAreaElement).value).toBe('eski metin')

    // Unchanged content with the same password keeps the stored body byte for byte.
    await w.get('[data-test="save"]').trigger('click')
    await settle(w, () => sent('PUT', '/notes/5').length === 1)
    expect((sent('PUT', '/notes/5')[0]!.body as { content: string }).content).toBe(body)

    await w.get('[data-test="edit"]').trigger('click')
    await flushPromises()
    await w.get('[data-test="unlock"]').trigger('click')
    await w.get('[data-test="prompt-password"]').setValue('doğru')
    await w.get('[data-test="prompt-open"]').trigger('click')
    await settle(w, () => w.find('[data-test="edit-content"]').exists())
    await w.get('[data-test="edit-content"]').setValue('yeni metin')
    await w.get('[data-test="save"]').trigger('click')
    await settle(w, () => sent('PUT', '/notes/5').length === 2)
    const changed = (sent('PUT', '/notes/5')[1]!.body as { content: string }).content
    expect(changed).not.toBe(body)
    expect(await decipher(changed, 'doğru')).toBe('yeni metin')
    expect(flashText(w)).toBe('Şifrelendi ve kaydedildi')
  })

  it('ticks check-list items in the viewer and saves them, and renders Markdown through the sanitiser', async () => {
    const w = await mountView({ notes: [note({ id: 9, title: 'Liste', content: '**yap**\n  - [X] süt\n- [ ] ekmek<script>alert(1)</script>' })] })
    await w.get('[data-test="card"]').trigger('click')
    await flushPromises()
    const checks = w.findAll('[data-test="check"]')
    expect(checks.map((c) => [c.text(), c.classes('done')])).toEqual([['süt', true], ['ekmek<script>alert(1)</script>', false]])
    await checks[0]!.get('input').trigger('change')
    await flushPromises()
    expect(sent('PUT', '/notes/9')[0]!.body).toEqual({ title: 'Liste', content: '**yap**\n  - [ ] süt\n- [ ] ekmek<script>alert(1)</script>', color: '#1a1a2e' })
    expect(w.findAll('[data-test="check"]')[0]!.classes('done')).toBe(false)

    service.failing.add('PUT /notes/9')
    await w.findAll('[data-test="check"]')[1]!.get('input').trigger('change')
    await flushPromises()
    expect(flashText(w)).toBe('Güncellenemedi')

    await w.get('[data-test="mode-markdown"]').trigger('click')
    const html = w.get('[data-test="viewer-markdown"]').html()
    expect(html).toContain('<strong>yap</strong>')
    expect(html).not.toContain('<script')
  })

  it('opens an enciphered note with its password and shows its images inside the app', async () => {
    const body = await encipher('- [ ] gizli iş', 'p')
    const w = await mountView({ notes: [note({ id: 4, content: body })], images: { 4: [{ id: 40, fileName: 'a.png' }] } })
    await w.get('[data-test="card"]').trigger('click')
    await flushPromises()
    expect(w.get('[data-test="password-prompt"]').text()).toContain('Bu not şifreli. Görüntülemek için şifreyi gir.')
    expect(w.get('[data-test="prompt-open"]').attributes('disabled')).toBeDefined()
    await w.get('[data-test="prompt-password"]').setValue('p')
    await w.get('[data-test="prompt-open"]').trigger('click')
    await settle(w, () => w.find('[data-test="viewer"]').exists())
    expect(w.get('[data-test="check"]').text()).toBe('gizli iş')
    // Ticking in an enciphered note changes nothing.
    await w.get('[data-test="check"] input').trigger('change')
    await flushPromises()
    expect(sent('PUT', '/notes/4')).toEqual([])
    expect(sent('BLOB', '/notes/images/40/view')).toHaveLength(1)
    await w.get('[data-test="viewer-image"]').trigger('click')
    expect(w.get('[data-test="lightbox"] img').attributes('src')).toMatch(/^blob:/)
  })

  it('exports one note and all notes through the shell’s save dialog', async () => {
    const fake = installFakeBridge().answer('dialog|save', ({ args }) => `/home/u/${(args as { defaultPath: string }).defaultPath}`).answer('fs|write_file', null)
    const w = await mountView({ notes: [note({ id: 1, title: 'Plan', content: 'a' }), note({ id: 2, content: `${CIPHER_MARKER}x` })] })
    await w.get('[data-test="export-all"]').trigger('click')
    await flushPromises()
    expect(flashText(w)).toBe('İndirildi')
    const today = new Date().toISOString().slice(0, 10)
    expect(fake.callsOf('dialog|save')[0]!.args).toEqual({ defaultPath: `notlar-${today}.json` })
    await w.findAll('[data-test="card"]')[0]!.trigger('click')
    await flushPromises()
    fake.answer('dialog|save', null)
    await w.get('[data-test="export-one"]').trigger('click')
    await flushPromises()
    expect(fake.callsOf('dialog|save')[1]!.args).toEqual({ defaultPath: 'Plan.md' })
    expect(fake.callsOf('fs|write_file')).toHaveLength(1)
  })

  it('adds reminders by their type’s rules and links Telegram when a Telegram reminder needs it', async () => {
    const w = await mountView({ notes: [note({ id: 3, title: 'İlaç' })] })
    await w.get('[data-test="edit"]').trigger('click')
    await flushPromises()
    await w.get('[data-test="add-reminder"]').trigger('click')
    const dialog = () => w.get('[data-test="reminder-dialog"]')
    expect(dialog().text()).toContain('(bağlı değil)')
    expect(dialog().text()).toContain('Durdurmak için hatırlatıcıyı buradan silebilirsin')
    await dialog().get('[data-test="type-hourly"]').trigger('click')
    await dialog().get('[data-test="reminder-add"]').trigger('click')
    expect(flashText(w)).toBe('Tarih ve saat gerekli')

    await dialog().get('[data-test="channel-telegram"]').trigger('click')
    await dialog().get('[data-test="reminder-add"]').trigger('click')
    expect(flashText(w)).toBe('Önce Telegram bağla')
    const telegram = w.get('[data-test="telegram-dialog"]')
    expect(telegram.get('[data-test="telegram-bot"]').text()).toBe('@TestBot')
    await telegram.get('[data-test="telegram-code"]').setValue('1234')
    expect(telegram.get('[data-test="telegram-verify"]').attributes('disabled')).toBeDefined()
    await telegram.get('[data-test="telegram-code"]').trigger('keydown', { key: 'Enter' })
    expect(flashText(w)).toBe('Geçersiz kod')
    await telegram.get('[data-test="telegram-code"]').setValue('12345')
    await telegram.get('[data-test="telegram-verify"]').trigger('click')
    await flushPromises()
    expect(flashText(w)).toBe('Telegram bağlandı!')
    expect(w.get('[data-test="telegram"]').text()).toBe('Telegram ✓')

    await dialog().get('[data-test="type-continuous"]').trigger('click')
    await dialog().get('[data-test="reminder-interval"]').setValue(15)
    await dialog().get('[data-test="reminder-add"]').trigger('click')
    await flushPromises()
    expect(sent('POST', '/notes/3/reminders')[0]!.body).toEqual({ reminderType: 'continuous', channel: 'telegram', message: 'İlaç', remindAt: null, intervalMinutes: 15, maxReminders: null })
    expect(flashText(w)).toBe('Hatırlatıcı eklendi')
    expect(w.find('[data-test="reminder-dialog"]').exists()).toBe(false)
    expect(w.findAll('[data-test="edit-reminder"]').map((r) => r.text())).toEqual([expect.stringContaining('Sürekli · İlaç')])
  })

  it('pins, archives and deletes from the card, with the archive as its own list', async () => {
    const w = await mountView({ notes: [note({ id: 1, title: 'A' }), note({ id: 2, title: 'B' })] })
    await w.findAll('[data-test="pin"]')[1]!.trigger('click')
    await flushPromises()
    expect(w.findAll('.notes-heading').map((h) => h.text())).toEqual(['Sabitlenmiş', 'Diğer Notlar'])
    expect(cardTitles(w)).toEqual(['B', 'A'])
    expect(w.findAll('[data-test="pin"]')[0]!.attributes('title')).toBe('Sabitlemeyi kaldır')

    await w.findAll('[data-test="archive-note"]')[1]!.trigger('click')
    await flushPromises()
    expect(flashText(w)).toBe('Arşivlendi')
    expect(cardTitles(w)).toEqual(['B'])
    await w.get('[data-test="archive"]').trigger('click')
    await flushPromises()
    expect(w.get('[data-test="archive"]').text()).toBe('Notlara Dön')
    expect(w.find('[data-test="new-note"]').exists()).toBe(false)
    expect(cardTitles(w)).toEqual(['A'])
    expect(w.get('[data-test="archive-note"]').attributes('title')).toBe('Arşivden çıkar')
    await w.get('[data-test="archive"]').trigger('click')
    await flushPromises()

    service.failing.add('DELETE /notes/2')
    await w.get('[data-test="delete"]').trigger('click')
    expect(document.body.textContent).toContain('Bu not silinsin mi?')
    ;[...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Onayla')!.click()
    await flushPromises()
    expect(flashText(w)).toBe('Silinemedi')
    expect(cardTitles(w)).toEqual(['B'])
  })

  it('with Telegram linked, sends a test and removes the link after asking', async () => {
    const w = await mountView({ telegram: { isLinked: true, username: 'ayse_tg', botUrl: null } })
    expect(w.get('[data-test="telegram"]').text()).toBe('Telegram ✓')
    await w.get('[data-test="telegram"]').trigger('click')
    const dialog = w.get('[data-test="telegram-dialog"]')
    expect(dialog.text()).toContain('Telegram Bağlı @ayse_tg')
    expect(dialog.text()).toContain("Hatırlatıcılar Telegram'a gönderilecek.")
    await dialog.get('[data-test="telegram-test"]').trigger('click')
    await flushPromises()
    expect(flashText(w)).toBe('Test bildirimi gönderildi')
    service.telegram = { isLinked: false, username: null, botUrl: null }
    await dialog.get('[data-test="telegram-unlink"]').trigger('click')
    expect(document.body.textContent).toContain('Bağlantı kaldırılsın mı?')
    ;[...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Onayla')!.click()
    await flushPromises()
    expect(sent('POST', '/notes/telegram/unlink')).toHaveLength(1)
    expect(flashText(w)).toBe('Bağlantı kaldırıldı')
    expect(w.get('[data-test="telegram"]').text()).toBe('Telegram')
    // Without an address in the status, the bot link falls back to the configured one.
    expect(w.get('[data-test="telegram-bot"]').text()).toBe('@ZemlorNotBot')
  })

  it('makes, renames and deletes folders, leaving the chosen one when it goes', async () => {
    const w = await mountView({ folders: [{ id: 8, name: 'Eski', color: '#6c5ce7', noteCount: 2 }] })
    await w.get('[data-test="new-folder"]').trigger('click')
    await w.get('[data-test="folder-save"]').trigger('click')
    expect(flashText(w)).toBe('Klasör adı gerekli')
    await w.get('[data-test="folder-name"]').setValue('Yeni')
    await w.get('[data-test="folder-name"]').trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(sent('POST', '/notes/folders')[0]!.body).toEqual({ name: 'Yeni', color: '#6c5ce7' })
    expect(flashText(w)).toBe('Klasör oluşturuldu')

    await w.get('[data-test="folder"] .notes-folder').trigger('click')
    await w.get('[data-test="folder-delete"]').trigger('click')
    expect(document.body.textContent).toContain('“Eski” silinsin mi? İçindeki notlar silinmez.')
    const confirm = [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Onayla')!
    confirm.click()
    await flushPromises()
    expect(sent('DELETE', '/notes/folders/8')).toHaveLength(1)
    expect(flashText(w)).toBe('Klasör silindi')
    expect(w.get('[data-test="all-notes"]').classes()).toContain('active')
  })
})
