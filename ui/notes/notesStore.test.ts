// The notes store on its own: every action the service refuses says so in the page's flash and leaves
// what it would have changed as it was (the open dialog keeps what the user typed, lists keep their
// notes), and the end of the page gives back the image addresses it made.
import { flushPromises } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { apiClient } from '../app/api/client'
import { fakeNotesService, note, type FakeNotes } from './fakeNotesService'
import type { ReminderForm } from './noteText'
import { useNotesStore } from './notesStore'

type Store = ReturnType<typeof useNotesStore>

let service: FakeNotes

beforeEach(() => {
  localStorage.clear()
  setActivePinia(createPinia())
})

const folder = { id: 8, name: 'İş', color: '#6c5ce7', noteCount: 1 }
const emailOnce: ReminderForm = { channel: 'email', type: 'once', message: 'Ara', date: '2026-02-01', time: '09:30', interval: 30, maximum: 5 }

/** A store over a service with two notes (the first with an image, a reminder and a check list) and a folder. */
async function loadedStore(telegramLinked = false): Promise<Store> {
  service = fakeNotesService({
    notes: [note({ id: 1, title: 'Liste', content: '- [ ] süt', folderId: 8 }), note({ id: 2, title: 'İkinci' })],
    folders: [{ ...folder }],
    images: { 1: [{ id: 40, fileName: 'a.png' }] },
    reminders: { 1: [{ id: 60, reminderType: 'once', channel: 'email', reminderMessage: 'Ara', remindAt: null }] },
    telegram: { isLinked: telegramLinked, username: telegramLinked ? 'tg' : null, botUrl: null },
  })
  const store = useNotesStore()
  store.loadEverything()
  await flushPromises()
  return store
}

const first = (s: Store) => s.notes.find((n) => n.id === 1)!
const snapshot = (value: unknown) => JSON.parse(JSON.stringify(value)) as unknown

interface RefusedCase {
  /** What the user does; the service refuses `refused` ("METHOD path"), or refuses by itself when null. */
  action: string
  refused: string | null
  text: string
  telegramLinked?: boolean
  prepare?: (s: Store) => Promise<void> | void
  act: (s: Store) => Promise<unknown>
  /** What the action would have changed. */
  kept: (s: Store) => unknown
}

const refusals: RefusedCase[] = [
  {
    action: 'saving a changed note',
    refused: 'PUT /notes/1',
    text: 'Kaydedilemedi',
    prepare: async (s) => {
      await s.editNote(first(s))
      s.edit!.title = 'Yeni başlık'
      s.edit!.folderId = null
    },
    act: (s) => s.save(),
    kept: (s) => [s.edit, s.notes],
  },
  {
    action: 'creating an enciphered note',
    refused: 'POST /notes',
    text: 'Oluşturulamadı',
    prepare: (s) => {
      s.newNote()
      Object.assign(s.edit!, { title: 'Banka', content: 'PIN 1234', password: 'parola' })
    },
    act: (s) => s.save(),
    kept: (s) => [s.edit, s.notes],
  },
  { action: 'pinning', refused: 'POST /notes/1/pin', text: 'İşlem başarısız', act: (s) => s.togglePin(first(s)), kept: (s) => s.notes },
  { action: 'archiving', refused: 'POST /notes/1/archive', text: 'İşlem başarısız', act: (s) => s.toggleArchive(first(s)), kept: (s) => [s.notes, s.archived] },
  { action: 'deleting a note', refused: 'DELETE /notes/1', text: 'Silinemedi', act: (s) => s.removeNote(first(s)), kept: (s) => s.notes },
  {
    action: 'adding an image',
    refused: 'UPLOAD /notes/1/images',
    text: 'Resim yüklenemedi',
    prepare: (s) => s.editNote(first(s)),
    act: (s) => s.addImage(new File([new Uint8Array([1])], 'b.png', { type: 'image/png' })),
    kept: (s) => s.edit,
  },
  {
    action: 'deleting an image',
    refused: 'DELETE /notes/1/images/40',
    text: 'Resim silinemedi',
    prepare: (s) => s.editNote(first(s)),
    act: (s) => s.removeImage(s.edit!.images[0]!),
    kept: (s) => s.edit,
  },
  {
    action: 'adding a reminder (the service’s own words)',
    refused: 'POST /notes/1/reminders',
    text: 'Reddedildi',
    prepare: (s) => s.editNote(first(s)),
    act: (s) => s.addReminder(s.edit!.note!, emailOnce),
    kept: (s) => s.edit,
  },
  {
    action: 'deleting a reminder',
    refused: 'DELETE /notes/reminders/60',
    text: 'Silinemedi',
    prepare: (s) => s.editNote(first(s)),
    act: (s) => s.removeReminder(s.edit!.reminders[0]!),
    kept: (s) => s.edit,
  },
  {
    action: 'ticking a check-list item',
    refused: 'PUT /notes/1',
    text: 'Güncellenemedi',
    prepare: async (s) => void (await s.openViewer(first(s))),
    act: (s) => s.toggleLine(0),
    kept: (s) => [s.viewer, s.notes, s.folderNotes],
  },
  {
    action: 'creating a folder',
    refused: 'POST /notes/folders',
    text: 'İşlem başarısız',
    prepare: (s) => {
      s.openFolderDialog(null)
      s.folderDialog!.name = 'Ev'
    },
    act: (s) => s.saveFolder(),
    kept: (s) => [s.folderDialog, s.folders],
  },
  {
    action: 'renaming a folder',
    refused: 'PUT /notes/folders/8',
    text: 'İşlem başarısız',
    prepare: (s) => {
      s.openFolderDialog(s.folders[0]!)
      s.folderDialog!.name = 'Ofis'
    },
    act: (s) => s.saveFolder(),
    kept: (s) => [s.folderDialog, s.folders],
  },
  {
    action: 'deleting the chosen folder',
    refused: 'DELETE /notes/folders/8',
    text: 'Silinemedi',
    prepare: (s) => s.chooseFolder(8),
    act: (s) => s.removeFolder(s.folders[0]!),
    kept: (s) => [s.folderId, s.folders, s.folderNotes],
  },
  { action: 'linking Telegram with a wrong code', refused: null, text: 'Kod geçersiz', act: (s) => s.verifyTelegram('54321'), kept: (s) => s.telegram },
  { action: 'testing Telegram', refused: 'POST /notes/telegram/test', text: 'Test başarısız', telegramLinked: true, act: (s) => s.testTelegram(), kept: (s) => s.telegram },
  { action: 'unlinking Telegram', refused: 'POST /notes/telegram/unlink', text: 'İşlem başarısız', telegramLinked: true, act: (s) => s.unlinkTelegram(), kept: (s) => s.telegram },
]

describe('the notes store', () => {
  it.each(refusals)('$action: a refusal says “$text” and changes nothing', async (c) => {
    const store = await loadedStore(c.telegramLinked)
    await c.prepare?.(store)
    await flushPromises()
    if (c.refused) service.failing.add(c.refused)
    const before = snapshot(c.kept(store))
    const asked = service.seen.length
    await c.act(store)
    await flushPromises()
    const sent = service.seen.slice(asked).map((r) => `${r.method} ${r.path}`)
    expect(sent[0]).toBe(c.refused ?? 'POST /notes/telegram/verify-code')
    expect(store.flashText).toBe(c.text)
    expect(snapshot(c.kept(store))).toEqual(before)
  })

  it.each([
    ['a reminder', (s: Store) => s.addReminder(s.edit!.note!, emailOnce), 'Hatırlatıcı eklenemedi'],
    ['a Telegram code', (s: Store) => s.verifyTelegram('12345'), 'Kod doğrulanamadı'],
  ])('a refused %s without the service’s words says so in its own', async (_, act, text) => {
    const store = await loadedStore()
    await store.editNote(first(store))
    vi.mocked(apiClient.post).mockResolvedValueOnce({ ok: false, status: 500, error: '' })
    expect(await act(store)).toBe(false)
    expect(store.flashText).toBe(text)
    expect([store.edit!.reminders.length, store.telegram.isLinked]).toEqual([1, false])
  })

  it('asks nothing of the service for a reminder that cannot be sent, and offers the Telegram link when it needs one', async () => {
    const store = await loadedStore()
    await store.editNote(first(store))
    const asked = service.seen.length
    expect(await store.addReminder(store.edit!.note!, { ...emailOnce, date: '' })).toBe(false)
    expect([store.flashText, store.telegramOpen]).toEqual(['Tarih ve saat gerekli', false])
    expect(await store.addReminder(store.edit!.note!, { ...emailOnce, channel: 'telegram', type: 'continuous' })).toBe(false)
    expect([store.flashText, store.telegramOpen]).toEqual(['Önce Telegram bağla', true])
    expect(service.seen.length).toBe(asked)
  })

  it('gives back the image addresses it made when the page goes, and starts clean after', async () => {
    const revoked: string[] = []
    vi.spyOn(URL, 'revokeObjectURL').mockImplementation((url) => void revoked.push(url))
    const store = await loadedStore(true)
    await store.openViewer(first(store))
    await flushPromises()
    const made = store.imageUrls.get(40)
    expect(made).toMatch(/^blob:/)
    store.reset()
    expect(revoked).toEqual([made])
    expect([store.notes, store.folders, store.viewer, store.imageUrls.size, store.telegram.isLinked, store.flashText]).toEqual([[], [], null, 0, false, ''])
  })

  it('shows the notes of the folder chosen last, whichever answer comes last', async () => {
    const store = await loadedStore()
    service.notes.push(note({ id: 3, title: 'Ev notu', folderId: 9 }))
    const get = vi.mocked(apiClient.get)
    const answer = get.getMockImplementation()!
    /** Holds the answers of one folder's notes until the returned release is called. */
    const hold = (folderId: number) => {
      let release: () => void = () => {}
      const held = new Promise<void>((resolve) => (release = resolve))
      get.mockImplementation(async (path, ...rest) => {
        if (path === `/notes/folders/${folderId}/notes`) await held
        return answer(path, ...rest)
      })
      return release
    }
    let release = hold(8)
    const slow = store.chooseFolder(8)
    await store.chooseFolder(9)
    release()
    await slow
    await flushPromises()
    expect([store.folderId, store.shown.map((n) => n.title)]).toEqual([9, ['Ev notu']])
    // The same race through a reload of every list.
    release = hold(9)
    const reload = store.reloadAll()
    await store.chooseFolder(8)
    release()
    await reload
    expect([store.folderId, store.shown.map((n) => n.title)]).toEqual([8, ['Liste']])
  })
})
