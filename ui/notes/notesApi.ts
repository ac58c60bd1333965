// The service's notes: notes, folders, images, reminders, the Telegram link of the reminders and the
// two presence signals. A thin layer over `apiClient`: every member resolves to its result object.
import { apiClient } from '../app/api/client'

export interface Note {
  id: number
  title: string | null
  /** Plain Markdown, or an enciphered body (see noteCipher). */
  content: string | null
  color: string | null
  isPinned: boolean
  folderId: number | null
  reminderCount: number
  createdAt: string
  updatedAt: string
}

export interface NoteImage {
  id: number
  fileName: string
}

export type ReminderType = 'once' | 'recurring' | 'hourly' | 'until_ack' | 'continuous' | 'on_visit' | 'on_leave'
export type ReminderChannel = 'telegram' | 'email'

export interface Reminder {
  id: number
  reminderType: string
  channel: string
  reminderMessage: string
  remindAt: string | null
}

export interface NoteDetail {
  note: Note
  images: NoteImage[]
  reminders: Reminder[]
}

export interface NoteFolder {
  id: number
  name: string
  color: string
  noteCount: number
}

export interface TelegramStatus {
  isLinked: boolean
  username: string | null
  botUrl: string | null
}

export interface NoteFields {
  title: string
  content: string
  color: string
}

export interface FolderFields {
  name: string
  color: string
}

export interface ReminderBody {
  reminderType: ReminderType
  channel: ReminderChannel
  message: string
  remindAt: string | null
  intervalMinutes: number | null
  maxReminders: number | null
}

export const notesApi = {
  getAll: () => apiClient.get<Note[]>('/notes'),
  getArchived: () => apiClient.get<Note[]>('/notes/archived'),
  getById: (id: number) => apiClient.get<NoteDetail>(`/notes/${id}`),
  create: (note: NoteFields) => apiClient.post<Note>('/notes', note),
  update: (id: number, note: NoteFields) => apiClient.put(`/notes/${id}`, note),
  remove: (id: number) => apiClient.del(`/notes/${id}`),
  togglePin: (id: number) => apiClient.post(`/notes/${id}/pin`),
  toggleArchive: (id: number) => apiClient.post(`/notes/${id}/archive`),
  move: (id: number, folderId: number | null) => apiClient.post(`/notes/${id}/move`, { folderId }),
  getFolders: () => apiClient.get<NoteFolder[]>('/notes/folders'),
  getFolderNotes: (folderId: number) => apiClient.get<Note[]>(`/notes/folders/${folderId}/notes`),
  createFolder: (folder: FolderFields) => apiClient.post<NoteFolder>('/notes/folders', folder),
  updateFolder: (id: number, folder: FolderFields) => apiClient.put(`/notes/folders/${id}`, folder),
  deleteFolder: (id: number) => apiClient.del(`/notes/folders/${id}`),
  addImage(noteId: number, file: File) {
    const form = new FormData()
    form.append('file', file)
    return apiClient.upload<NoteImage>(`/notes/${noteId}/images`, form)
  },
  deleteImage: (noteId: number, imageId: number) => apiClient.del(`/notes/${noteId}/images/${imageId}`),
  imageBlob: (imageId: number) => apiClient.getBlob(`/notes/images/${imageId}/view`),
  addReminder: (noteId: number, reminder: ReminderBody) => apiClient.post<Reminder>(`/notes/${noteId}/reminders`, reminder),
  deleteReminder: (id: number) => apiClient.del(`/notes/reminders/${id}`),
  telegramStatus: () => apiClient.get<TelegramStatus>('/notes/telegram/status'),
  verifyTelegram: (code: string) => apiClient.post('/notes/telegram/verify-code', { code }),
  unlinkTelegram: () => apiClient.post('/notes/telegram/unlink'),
  testTelegram: () => apiClient.post('/notes/telegram/test'),
  trackVisit: () => apiClient.post('/notes/visit'),
  trackLeave: () => apiClient.post('/notes/leave'),
}
