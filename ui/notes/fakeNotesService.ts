// Test helper: the service's notes answered from memory through spies on `apiClient`, so the view
// tests run the real notesApi paths and bodies without a network.
import { vi } from 'vitest'
import { apiClient, type ApiResult } from '../app/api/client'
import type { Note, NoteFolder, NoteImage, Reminder, TelegramStatus } from './notesApi'

export interface FakeNotes {
  notes: (Note & { isArchived?: boolean })[]
  folders: NoteFolder[]
  images: Record<number, NoteImage[]>
  reminders: Record<number, Reminder[]>
  telegram: TelegramStatus
  /** Every request: method, path and body. */
  seen: { method: string; path: string; body?: unknown }[]
  /** Paths (method and path) that answer a failure. */
  failing: Set<string>
}

let nextId = 100

export function note(fields: Partial<Note> & { id: number }): Note {
  return { title: '', content: '', color: '#1a1a2e', isPinned: false, folderId: null, reminderCount: 0, createdAt: '2026-01-01T10:00:00Z', updatedAt: '2026-01-01T10:00:00Z', ...fields }
}

export function fakeNotesService(initial: Partial<FakeNotes> = {}): FakeNotes {
  const s: FakeNotes = {
    notes: [],
    folders: [],
    images: {},
    reminders: {},
    telegram: { isLinked: false, username: null, botUrl: 'https://t.me/TestBot' },
    seen: [],
    failing: new Set(),
    ...initial,
  }
  const ok = <T>(data?: T, status = 200): ApiResult<T> => (data === undefined ? { ok: true, status: 204 } : { ok: true, status, data })
  const fail = (status = 500, error = 'Sunucu hatası'): ApiResult<never> => ({ ok: false, status, error })

  function answer(method: string, path: string, body?: unknown): ApiResult<unknown> {
    s.seen.push(body === undefined ? { method, path } : { method, path, body })
    if (s.failing.has(`${method} ${path}`)) return fail(400, 'Reddedildi')
    const b = (body ?? {}) as Record<string, unknown>
    const byId = (id: string) => s.notes.find((n) => n.id === Number(id))
    let m: RegExpMatchArray | null
    if (method === 'GET' && path === '/notes') return ok(s.notes.filter((n) => !n.isArchived))
    if (method === 'GET' && path === '/notes/archived') return ok(s.notes.filter((n) => n.isArchived))
    if (method === 'GET' && path === '/notes/folders') return ok(s.folders)
    if (method === 'GET' && path === '/notes/telegram/status') return ok(s.telegram)
    if ((m = path.match(/^\/notes\/folders\/(\d+)\/notes$/))) return ok(s.notes.filter((n) => n.folderId === Number(m![1]) && !n.isArchived))
    if (method === 'POST' && path === '/notes/folders') {
      const folder = { id: nextId++, name: String(b.name), color: String(b.color), noteCount: 0 }
      s.folders.push(folder)
      return ok(folder, 201)
    }
    if (method === 'POST' && path === '/notes/telegram/verify-code') {
      if (b.code !== '12345') return fail(400, 'Kod geçersiz')
      s.telegram = { ...s.telegram, isLinked: true, username: 'tg' }
      return ok()
    }
    if (method === 'POST' && path.startsWith('/notes/telegram/')) return ok()
    if (method === 'POST' && path === '/notes') {
      const created = note({ id: nextId++, title: String(b.title), content: String(b.content), color: String(b.color) })
      s.notes.push(created)
      return ok(created, 201)
    }
    if ((m = path.match(/^\/notes\/(\d+)$/))) {
      const n = byId(m[1]!)
      if (!n) return fail(404, 'Not bulunamadı')
      if (method === 'GET') return ok({ note: n, images: s.images[n.id] ?? [], reminders: s.reminders[n.id] ?? [] })
      if (method === 'PUT') {
        Object.assign(n, { title: b.title, content: b.content, color: b.color, updatedAt: '2026-01-02T10:00:00Z' })
        return ok(n)
      }
      if (method === 'DELETE') {
        s.notes = s.notes.filter((x) => x !== n)
        return ok()
      }
    }
    if ((m = path.match(/^\/notes\/(\d+)\/(pin|archive|move)$/))) {
      const n = byId(m[1]!)!
      if (m[2] === 'pin') n.isPinned = !n.isPinned
      else if (m[2] === 'archive') n.isArchived = !n.isArchived
      else n.folderId = (b.folderId as number | null) ?? null
      return ok(n)
    }
    if ((m = path.match(/^\/notes\/(\d+)\/reminders$/)) && method === 'POST') {
      const reminder = { id: nextId++, reminderType: String(b.reminderType), channel: String(b.channel), reminderMessage: String(b.message), remindAt: (b.remindAt as string | null) ?? null }
      ;(s.reminders[Number(m[1])] ??= []).push(reminder)
      return ok(reminder, 201)
    }
    if (method === 'DELETE') return ok()
    return fail(404, `unexpected ${method} ${path}`)
  }

  vi.spyOn(apiClient, 'get').mockImplementation(async (path) => answer('GET', path) as never)
  vi.spyOn(apiClient, 'post').mockImplementation(async (path, body) => answer('POST', path, body) as never)
  vi.spyOn(apiClient, 'put').mockImplementation(async (path, body) => answer('PUT', path, body) as never)
  vi.spyOn(apiClient, 'del').mockImplementation(async (path) => answer('DELETE', path) as never)
  vi.spyOn(apiClient, 'upload').mockImplementation(async (path) => {
    s.seen.push({ method: 'UPLOAD', path })
    if (s.failing.has(`UPLOAD ${path}`)) return fail(400) as never
    const image = { id: nextId++, fileName: 'resim.png' }
    return ok(image, 201) as never
  })
  vi.spyOn(apiClient, 'getBlob').mockImplementation(async (path) => {
    s.seen.push({ method: 'BLOB', path })
    return { ok: true, status: 200, blob: new Blob([new Uint8Array([1, 2, 3])], { type: 'image/png' }), contentType: 'image/png' } as never
  })
  return s
}
