// The `notes` store: every call the notes page makes and what it shows from them (the lists, the folders,
// the Telegram link, the images fetched for display, the open edit dialog, viewer and folder dialog) and
// the short text that says how an action went. The page renders this state and calls the actions; it
// keeps only what belongs to its elements (the confirmation and password dialogs, focus, the file input).
// The state lives as long as the page: `reset` runs when the page goes and revokes the image addresses.
import { defineStore } from 'pinia'
import { computed, reactive, ref, watch } from 'vue'
import { failureText, mapApiError } from '../app/api/errors'
import { failureLine, useBusy } from '../app/util/busy'
import { useFlash } from '../app/util/flash'
import { holdDraft, settleDraft, takeDraft } from '../app/auth/keptDrafts'
import { firstFailure, useLoadFailure } from '../app/util/loadFailure'
import { saveExport } from './exportFile'
import { decipher, encipher, isEnciphered } from './noteCipher'
import { notesApi, type Note, type NoteFolder, type NoteImage, type Reminder, type TelegramStatus } from './notesApi'
import {
  allTags,
  filterNotes,
  NEW_FOLDER_COLOR,
  NEW_NOTE_COLOR,
  reminderBody,
  reminderLacksTime,
  sortNotes,
  toggleCheckItem,
  type ExportFile,
  type ReminderForm,
  type SortKey,
} from './noteText'

export const FLASH_MS = 2200
const SORT_KEYS: SortKey[] = ['date', 'title', 'color']
const SORT_BY_KEY = 'notesSortBy'
const SORT_ASC_KEY = 'notesSortAsc'

export interface EditState {
  note: Note | null
  images: NoteImage[]
  reminders: Reminder[]
  title: string
  content: string
  color: string
  folderId: number | null
  password: string
  uploading: boolean
  /** The stored enciphered body while its content has not been unlocked; saving keeps it. */
  lockedBody: string | null
  /** What unlocking gave: saving it unchanged with the same password keeps the stored body. */
  unlocked: { body: string; text: string; password: string } | null
  /**
   * A new note's save whose answer was lost, and the ids of the notes there were before it: the service
   * may have saved it, so the next save looks for it first instead of making a second one.
   */
  unsure: number[] | null
}

const EDIT_DRAFT = 'notes:edit'
const FOLDER_DRAFT = 'notes:folder'

/** The typed work of the edit dialog, as it is kept across a lost sign-in. */
interface KeptEdit {
  noteId: number | null
  title: string
  content: string
  color: string
  folderId: number | null
  password: string
  unsure: number[] | null
}

interface KeptFolder {
  folderId: number | null
  name: string
  color: string
}

const draftOfEdit = (e: EditState): KeptEdit => ({
  noteId: e.note?.id ?? null,
  title: e.title,
  content: e.content,
  color: e.color,
  folderId: e.folderId,
  password: e.password,
  unsure: e.unsure,
})

export const LEFT_WHILE_SAVING_TEXT = 'Not kaydediliyor; olmazsa pencere yazdıklarınla geri açılır'
export const LOST_ANSWER_TEXT = 'Yanıt gelmedi; notun kaydedilip kaydedilmediğine bakılıyor…'
export const UNKNOWN_OUTCOME_TEXT = 'Notun kaydedilip kaydedilmediği anlaşılamadı. “Kaydet” önce buna bakar; ikinci bir not oluşmaz.'

export interface ViewerState {
  note: Note
  images: NoteImage[]
  reminders: Reminder[]
  mode: 'simple' | 'markdown'
  plain: string | null
  /** False while an enciphered note waits for its password. */
  shown: boolean
}

export interface FolderDraft {
  folder: NoteFolder | null
  name: string
  color: string
}

function storedSort(): SortKey {
  const value = localStorage.getItem(SORT_BY_KEY)
  return SORT_KEYS.includes(value as SortKey) ? (value as SortKey) : 'date'
}

const noTelegram = (): TelegramStatus => ({ isLinked: false, username: null, botUrl: null })

type ListAnswer = { ok: boolean; status?: number; error?: string; data?: unknown }
const notesOf = (r: ListAnswer): Note[] => (r.ok && Array.isArray(r.data) ? (r.data as Note[]) : [])

function editStateFor(note: Note | null, images: NoteImage[], reminders: Reminder[], folder: number | null): EditState {
  const enciphered = isEnciphered(note?.content)
  return {
    note,
    images,
    reminders,
    title: note?.title ?? '',
    content: enciphered ? '' : (note?.content ?? ''),
    color: note?.color || NEW_NOTE_COLOR,
    folderId: folder,
    password: '',
    uploading: false,
    lockedBody: enciphered ? note!.content : null,
    unlocked: null,
    unsure: null,
  }
}

/** The note of this title and body that was not among `before`, as the service lists notes. */
function createdSince(list: Note[], before: readonly number[], title: string, content: string): Note | undefined {
  const known = new Set(before)
  const same = (body: string | null) => body === content || (isEnciphered(body) && isEnciphered(content))
  return list.find((n) => !known.has(n.id) && (n.title ?? '') === title && same(n.content))
}

async function bodyToSave(e: EditState): Promise<string> {
  if (e.lockedBody !== null) return e.lockedBody
  if (e.unlocked && e.content === e.unlocked.text && e.password === e.unlocked.password) return e.unlocked.body
  return e.password ? encipher(e.content, e.password) : e.content
}

export const useNotesStore = defineStore('notes', () => {
  const flash = useFlash(FLASH_MS)
  const say = (text: string) => flash.show(text)

  const notes = ref<Note[]>([])
  const archived = ref<Note[]>([])
  const folderNotes = ref<Note[]>([])
  const folders = ref<NoteFolder[]>([])
  const loading = ref(false)
  const archiveMode = ref(false)
  const folderId = ref<number | null>(null)
  const tag = ref<string | null>(null)
  const search = ref('')
  const sortBy = ref<SortKey>(storedSort())
  const sortAsc = ref(localStorage.getItem(SORT_ASC_KEY) === '1')
  watch(sortBy, (v) => localStorage.setItem(SORT_BY_KEY, v))
  watch(sortAsc, (v) => localStorage.setItem(SORT_ASC_KEY, v ? '1' : '0'))

  const telegram = ref<TelegramStatus>(noTelegram())
  /** The Telegram dialog is open: from the page's button, or offered when a reminder needs the link. */
  const telegramOpen = ref(false)
  const imageUrls = reactive(new Map<number, string>())
  const edit = ref<EditState | null>(null)
  const viewer = ref<ViewerState | null>(null)
  const folderDialog = ref<FolderDraft | null>(null)
  // A save sends once at a time; its failure is said inside the dialog that stays open, with the reason.
  const listFailure = useLoadFailure(() => reloadAll())
  const saving = useBusy()
  const editError = ref('')
  const folderSaving = useBusy()
  const folderError = ref('')
  // A dialog given back with its failure keeps the reason it shows.
  let reopened: EditState | null = null
  watch(edit, (now) => {
    if (now === null || now !== reopened) editError.value = ''
    reopened = null
  })
  watch(folderDialog, () => (folderError.value = ''))

  const source = computed(() => (archiveMode.value ? archived.value : folderId.value !== null ? folderNotes.value : notes.value))
  const shown = computed(() => sortNotes(filterNotes(source.value, tag.value, search.value), sortBy.value, sortAsc.value))
  const pinned = computed(() => shown.value.filter((n) => n.isPinned))
  const others = computed(() => shown.value.filter((n) => !n.isPinned))
  const tags = computed(() => allTags(notes.value))

  // ---- lists --------------------------------------------------------------------------------------

  async function loadFolders(): Promise<ListAnswer> {
    const r = await notesApi.getFolders()
    if (r.ok) folders.value = Array.isArray(r.data) ? r.data : []
    return r
  }

  async function loadTelegram(): Promise<void> {
    const r = await notesApi.telegramStatus()
    if (r.ok && r.data) telegram.value = r.data
  }

  // A list that does not come keeps what the page showed before and says so (with a retry) rather than
  // showing the user's notes as gone.
  async function reloadAll(): Promise<boolean> {
    loading.value = true
    const chosen = folderId.value
    const ok: ListAnswer = { ok: true }
    const [all, folderList, inFolder, inArchive] = await Promise.all([
      notesApi.getAll(),
      loadFolders(),
      chosen !== null ? notesApi.getFolderNotes(chosen) : ok,
      archiveMode.value ? notesApi.getArchived() : ok,
    ])
    if (all.ok) notes.value = notesOf(all)
    if (chosen !== null && inFolder.ok) showFolderNotes(chosen, notesOf(inFolder))
    if (archiveMode.value && inArchive.ok) archived.value = notesOf(inArchive)
    loading.value = false
    return listFailure.note(firstFailure([all, folderList, inFolder, inArchive]))
  }

  function loadEverything(): void {
    void reloadAll().then(() => giveBackDrafts())
    void loadTelegram()
  }

  /** Opens again the dialog whose save a lost sign-in interrupted, with what the user had typed. */
  async function giveBackDrafts(): Promise<void> {
    const kept = takeDraft<KeptEdit>(EDIT_DRAFT)
    if (kept) {
      const detail = kept.noteId === null ? null : await detailOf({ id: kept.noteId } as Note)
      const state = detail ? editStateFor(detail.note, detail.images, detail.reminders, kept.folderId) : editStateFor(null, [], [], kept.folderId)
      Object.assign(state, { title: kept.title, color: kept.color, unsure: kept.unsure })
      if (state.lockedBody === null) Object.assign(state, { content: kept.content, password: kept.password })
      edit.value = state
      if (detail) void loadImages(detail.images)
    }
    const folder = takeDraft<KeptFolder>(FOLDER_DRAFT)
    if (folder) {
      const known = folder.folderId === null ? null : (folders.value.find((f) => f.id === folder.folderId) ?? null)
      folderDialog.value = { folder: known, name: folder.name, color: folder.color }
    }
  }

  function chooseTag(value: string | null): void {
    tag.value = value === null || tag.value === value ? null : value
  }

  async function chooseFolder(id: number | null): Promise<void> {
    archiveMode.value = false
    tag.value = null
    search.value = ''
    folderId.value = id
    if (id === null) return
    folderNotes.value = []
    const r = await notesApi.getFolderNotes(id)
    if (folderId.value === id && listFailure.note(r)) showFolderNotes(id, notesOf(r))
  }

  /** A folder's notes, unless the user has chosen another folder since they were asked for. */
  function showFolderNotes(id: number, list: Note[]): void {
    if (folderId.value === id) folderNotes.value = list
  }

  async function toggleArchiveMode(): Promise<void> {
    archiveMode.value = !archiveMode.value
    tag.value = null
    search.value = ''
    if (!archiveMode.value) return
    const r = await notesApi.getArchived()
    if (archiveMode.value && listFailure.note(r)) archived.value = notesOf(r)
  }

  // ---- images -------------------------------------------------------------------------------------

  async function loadImages(images: NoteImage[]): Promise<void> {
    for (const image of images) {
      if (imageUrls.has(image.id)) continue
      const r = await notesApi.imageBlob(image.id)
      if (r.ok) imageUrls.set(image.id, URL.createObjectURL(r.blob))
    }
  }

  async function detailOf(note: Note): Promise<{ note: Note; images: NoteImage[]; reminders: Reminder[] }> {
    const r = await notesApi.getById(note.id)
    if (r.ok && r.data?.note) return { note: r.data.note, images: r.data.images ?? [], reminders: r.data.reminders ?? [] }
    return { note, images: [], reminders: [] }
  }

  // ---- edit dialog --------------------------------------------------------------------------------

  function newNote(): void {
    edit.value = editStateFor(null, [], [], folderId.value)
  }

  async function editNote(note: Note): Promise<void> {
    const detail = await detailOf(note)
    edit.value = editStateFor(detail.note, detail.images, detail.reminders, note.folderId ?? detail.note.folderId ?? folderId.value)
    void loadImages(detail.images)
  }

  // While a save is on its way its typed work is held: a lost sign-in then keeps it for the next one.
  function save(): Promise<void> {
    const e = edit.value
    if (e) holdDraft(EDIT_DRAFT, draftOfEdit(e))
    return saving.run(sendEdit).then(() => {
      settleDraft(EDIT_DRAFT)
      // Left while it saved, and the save failed: the dialog comes back with the work and the reason.
      if (e && edit.value === null && editError.value) {
        const reason = editError.value
        reopened = e
        edit.value = e
        editError.value = reason
      }
    })
  }

  /**
   * The user leaves the edit dialog. A save on its way goes on: the dialog comes back with the work
   * should it fail, and a lost answer is looked for as ever, so leaving never costs the typed note.
   */
  function leaveEdit(): void {
    if (edit.value && saving.active) say(LEFT_WHILE_SAVING_TEXT)
    edit.value = null
  }

  async function sendEdit(): Promise<void> {
    const e = edit.value
    if (!e) return
    editError.value = ''
    if (!e.title.trim() && !e.content.trim() && e.lockedBody === null) {
      say('Başlık veya içerik gerekli')
      editError.value = 'Başlık veya içerik gerekli'
      return
    }
    const enciphering = e.lockedBody === null && e.password !== ''
    let content: string
    try {
      content = await bodyToSave(e)
    } catch (err) {
      say(err instanceof Error ? err.message : String(err))
      editError.value = err instanceof Error ? err.message : String(err)
      return
    }
    const fields = { title: e.title, content, color: e.color }
    if (e.note) {
      const r = await notesApi.update(e.note.id, fields)
      if (!r.ok) {
        say('Kaydedilemedi')
        editError.value = failureLine('Kaydedilemedi', mapApiError(r))
        return
      }
      if ((e.note.folderId ?? null) !== e.folderId) await notesApi.move(e.note.id, e.folderId)
      say(enciphering ? 'Şifrelendi ve kaydedildi' : 'Not güncellendi')
      if (edit.value === e) edit.value = null
      await reloadAll()
      return
    }
    const created = await createOnce(e, fields)
    if (!created) return
    if (e.folderId !== null) await notesApi.move(created.id, e.folderId)
    await reloadAll()
    // The dialog stays on the new note so that images and reminders can be added; an enciphered note
    // goes back to its locked form, so a second save cannot store the text in the clear.
    const kept = { ...created, title: e.title, content, color: e.color, folderId: e.folderId }
    // Unless the user left the dialog while it saved.
    if (edit.value === e) edit.value = { ...editStateFor(kept, [], [], e.folderId), content: isEnciphered(content) ? '' : e.content }
    say('Oluşturuldu — şimdi resim/hatırlatıcı ekleyebilirsin')
  }

  /**
   * Makes the dialog's new note once: a save whose answer was lost may have made it, so it is looked for
   * (then, and before the next save) instead of making another. Null when there is no note (the dialog
   * says why).
   */
  async function createOnce(e: EditState, fields: { title: string; content: string; color: string }): Promise<Note | null> {
    const before = e.unsure ?? notes.value.map((n) => n.id)
    if (e.unsure) {
      const found = await lookForCreated(e, before, fields)
      if (found) editError.value = ''
      if (found !== undefined) return found
    }
    const r = await notesApi.create(fields)
    if (r.ok && r.data) return r.data
    if (!r.ok && r.status === 0) {
      editError.value = LOST_ANSWER_TEXT
      const found = await lookForCreated(e, before, fields)
      if (found) editError.value = ''
      if (found !== undefined) return found
    }
    say('Oluşturulamadı')
    editError.value = failureLine('Oluşturulamadı', r.ok ? '' : mapApiError(r))
    return null
  }

  /**
   * Looks for the note a lost answer may have saved: the note (found), undefined when the service lists
   * no such note (a new save is safe), null when the list did not come either (the outcome stays unknown,
   * and the dialog says so).
   */
  async function lookForCreated(e: EditState, before: number[], fields: { title: string; content: string }): Promise<Note | undefined | null> {
    const r = await notesApi.getAll()
    if (!r.ok || !Array.isArray(r.data)) {
      e.unsure = before
      editError.value = UNKNOWN_OUTCOME_TEXT
      return null
    }
    e.unsure = null
    return createdSince(r.data, before, fields.title, fields.content)
  }

  async function addImage(file: File): Promise<void> {
    const e = edit.value
    if (!e?.note) return
    e.uploading = true
    const r = await notesApi.addImage(e.note.id, file)
    e.uploading = false
    if (r.ok && r.data) {
      e.images = [...e.images, r.data]
      void loadImages([r.data])
      say('Resim eklendi')
    } else say('Resim yüklenemedi')
  }

  async function removeImage(image: NoteImage): Promise<void> {
    const e = edit.value
    if (!e?.note) return
    const r = await notesApi.deleteImage(e.note.id, image.id)
    if (!r.ok) {
      say('Resim silinemedi')
      return
    }
    e.images = e.images.filter((i) => i.id !== image.id)
    say('Resim silindi')
  }

  /** Adds the reminder to the note (and to the open edit dialog); true once the service has it. */
  async function addReminder(note: Note, form: ReminderForm): Promise<boolean> {
    if (form.channel === 'telegram' && !telegram.value.isLinked) {
      say('Önce Telegram bağla')
      telegramOpen.value = true
      return false
    }
    if (reminderLacksTime(form)) {
      say('Tarih ve saat gerekli')
      return false
    }
    const r = await notesApi.addReminder(note.id, reminderBody(form, note.title))
    if (!r.ok || !r.data) {
      say(failureText(r, 'Hatırlatıcı eklenemedi'))
      return false
    }
    const added = r.data
    if (edit.value) edit.value.reminders = [...edit.value.reminders, added]
    say('Hatırlatıcı eklendi')
    return true
  }

  async function removeReminder(reminder: Reminder): Promise<void> {
    const e = edit.value
    if (!e) return
    const r = await notesApi.deleteReminder(reminder.id)
    if (!r.ok) {
      say('Silinemedi')
      return
    }
    e.reminders = e.reminders.filter((x) => x.id !== reminder.id)
    say('Hatırlatıcı silindi')
  }

  // ---- enciphered notes ---------------------------------------------------------------------------

  /**
   * Opens the enciphered body of the edit dialog or of the viewer with `password`. False (and the
   * flash "Yanlış şifre" when the password is wrong) leaves everything locked.
   */
  async function unlock(purpose: 'view' | 'edit', password: string): Promise<boolean> {
    const body = purpose === 'edit' ? edit.value?.lockedBody : viewer.value?.note.content
    if (!body) return false
    const plain = await decipher(body, password)
    if (plain === null) {
      say('Yanlış şifre')
      return false
    }
    if (purpose === 'edit' && edit.value) {
      Object.assign(edit.value, { content: plain, password, lockedBody: null, unlocked: { body, text: plain, password } })
    } else if (viewer.value) {
      viewer.value.plain = plain
      viewer.value.shown = true
    }
    return true
  }

  // ---- viewer -------------------------------------------------------------------------------------

  /** Opens the viewer on the note; true when its body is enciphered and the password has to be asked. */
  async function openViewer(note: Note): Promise<boolean> {
    const detail = await detailOf(note)
    const enciphered = isEnciphered(detail.note.content)
    viewer.value = { ...detail, mode: 'simple', plain: null, shown: !enciphered }
    void loadImages(detail.images)
    return enciphered
  }

  async function toggleLine(index: number): Promise<void> {
    const v = viewer.value
    if (!v || isEnciphered(v.note.content)) return
    const content = toggleCheckItem(v.note.content ?? '', index)
    const r = await notesApi.update(v.note.id, { title: v.note.title ?? '', content, color: v.note.color ?? NEW_NOTE_COLOR })
    if (!r.ok) {
      say('Güncellenemedi')
      return
    }
    v.note = { ...v.note, content }
    for (const list of [notes, archived, folderNotes]) list.value = list.value.map((n) => (n.id === v.note.id ? { ...n, content } : n))
  }

  function editFromViewer(): void {
    const v = viewer.value
    viewer.value = null
    if (v) void editNote(v.note)
  }

  // ---- card actions -------------------------------------------------------------------------------

  async function togglePin(note: Note): Promise<void> {
    const r = await notesApi.togglePin(note.id)
    if (!r.ok) say('İşlem başarısız')
    else await reloadAll()
  }

  async function toggleArchive(note: Note): Promise<void> {
    const r = await notesApi.toggleArchive(note.id)
    if (!r.ok) {
      say('İşlem başarısız')
      return
    }
    say(archiveMode.value ? 'Arşivden çıkarıldı' : 'Arşivlendi')
    await reloadAll()
  }

  async function removeNote(note: Note): Promise<void> {
    const r = await notesApi.remove(note.id)
    if (!r.ok) {
      say('Silinemedi')
      return
    }
    say('Not silindi')
    await reloadAll()
  }

  async function writeExport(file: ExportFile): Promise<void> {
    const outcome = await saveExport(file)
    if (outcome === 'saved') say('İndirildi')
    else if (outcome === 'failed') say('İndirilemedi')
  }

  // ---- folders ------------------------------------------------------------------------------------

  function openFolderDialog(folder: NoteFolder | null): void {
    folderDialog.value = { folder, name: folder?.name ?? '', color: folder?.color || NEW_FOLDER_COLOR }
  }

  function saveFolder(): Promise<void> {
    const d = folderDialog.value
    if (d) holdDraft(FOLDER_DRAFT, { folderId: d.folder?.id ?? null, name: d.name, color: d.color } satisfies KeptFolder)
    return folderSaving.run(sendFolder).then(() => settleDraft(FOLDER_DRAFT))
  }

  async function sendFolder(): Promise<void> {
    const d = folderDialog.value
    if (!d) return
    folderError.value = ''
    if (!d.name.trim()) {
      say('Klasör adı gerekli')
      folderError.value = 'Klasör adı gerekli'
      return
    }
    const fields = { name: d.name, color: d.color }
    const r = d.folder ? await notesApi.updateFolder(d.folder.id, fields) : await notesApi.createFolder(fields)
    if (!r.ok) {
      say('İşlem başarısız')
      folderError.value = failureLine('İşlem başarısız', mapApiError(r))
      return
    }
    say(d.folder ? 'Klasör güncellendi' : 'Klasör oluşturuldu')
    folderDialog.value = null
    await loadFolders()
  }

  async function removeFolder(folder: NoteFolder): Promise<void> {
    const r = await notesApi.deleteFolder(folder.id)
    if (!r.ok) {
      say('Silinemedi')
      return
    }
    say('Klasör silindi')
    if (folderId.value === folder.id) folderId.value = null
    await reloadAll()
  }

  // ---- Telegram -----------------------------------------------------------------------------------

  /** Links Telegram with the bot's five-digit code; true once linked. */
  async function verifyTelegram(code: string): Promise<boolean> {
    if (code.length !== 5) {
      say('Geçersiz kod')
      return false
    }
    const r = await notesApi.verifyTelegram(code)
    if (!r.ok) {
      say(failureText(r, 'Kod doğrulanamadı'))
      return false
    }
    void loadTelegram()
    say('Telegram bağlandı!')
    return true
  }

  async function testTelegram(): Promise<void> {
    const r = await notesApi.testTelegram()
    say(r.ok ? 'Test bildirimi gönderildi' : 'Test başarısız')
  }

  async function unlinkTelegram(): Promise<void> {
    const r = await notesApi.unlinkTelegram()
    if (!r.ok) {
      say('İşlem başarısız')
      return
    }
    void loadTelegram()
    say('Bağlantı kaldırıldı')
  }

  // ---- life ---------------------------------------------------------------------------------------

  function reset(): void {
    for (const url of imageUrls.values()) URL.revokeObjectURL(url)
    imageUrls.clear()
    notes.value = []
    archived.value = []
    folderNotes.value = []
    folders.value = []
    loading.value = false
    archiveMode.value = false
    folderId.value = null
    tag.value = null
    search.value = ''
    sortBy.value = storedSort()
    sortAsc.value = localStorage.getItem(SORT_ASC_KEY) === '1'
    telegram.value = noTelegram()
    telegramOpen.value = false
    edit.value = null
    viewer.value = null
    folderDialog.value = null
    listFailure.clear()
    flash.text.value = ''
  }

  return {
    flashText: flash.text,
    notes,
    archived,
    folderNotes,
    folders,
    loading,
    listFailure,
    archiveMode,
    folderId,
    tag,
    search,
    sortBy,
    sortAsc,
    telegram,
    telegramOpen,
    imageUrls,
    edit,
    viewer,
    folderDialog,
    saving,
    editError,
    folderSaving,
    folderError,
    shown,
    pinned,
    others,
    tags,
    loadEverything,
    reloadAll,
    leaveEdit,
    chooseTag,
    chooseFolder,
    toggleArchiveMode,
    newNote,
    editNote,
    save,
    addImage,
    removeImage,
    addReminder,
    removeReminder,
    unlock,
    openViewer,
    toggleLine,
    editFromViewer,
    togglePin,
    toggleArchive,
    removeNote,
    writeExport,
    openFolderDialog,
    saveFolder,
    removeFolder,
    verifyTelegram,
    testTelegram,
    unlinkTelegram,
    reset,
  }
})
