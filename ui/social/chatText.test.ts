// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { chatFileSize, dayLabel, previewOf, startsDay, timeText } from './chatText'
import type { ChatMessage } from '../app/friends/friendsApi'

const m = (fields: Partial<ChatMessage>): ChatMessage => ({ id: 1, senderId: 2, receiverId: 1, isMine: false, isRead: false, messageType: 'text', content: '', createdAt: '2026-12-15T10:00:00', ...fields })

describe('chat texts', () => {
  it.each([
    [null, ''],
    [m({ content: 'selam' }), 'selam'],
    [m({ content: 'selam', isMine: true }), 'Sen: selam'],
    [m({ messageType: 'image' }), '📷 Fotoğraf'],
    [m({ messageType: 'file', fileName: 'rapor.pdf', isMine: true }), 'Sen: 📎 rapor.pdf'],
    [m({ messageType: 'file', fileName: null }), '📎 Dosya'],
  ])('previews %j as %j', (message, text) => {
    expect(previewOf(message)).toBe(text)
  })

  it.each([
    [0, ''],
    [null, ''],
    [512, '512.0 B'],
    [1536, '1.5 KB'],
    [52_428_800, '50.0 MB'],
    [3 * 1024 ** 4, '3.0 TB'],
  ])('writes a file size of %j as %j', (size, text) => {
    expect(chatFileSize(size)).toBe(text)
  })

  it('writes today as the time, other days as day and month, and labels separators by day', () => {
    const now = new Date(2026, 11, 15, 18, 0)
    expect(timeText(new Date(2026, 11, 15, 9, 5).toISOString(), now)).toBe('09:05')
    expect(timeText(new Date(2026, 11, 3, 9, 5).toISOString(), now)).toBe('03/12')
    expect(dayLabel(new Date(2026, 11, 15, 0, 1).toISOString(), now)).toBe('Bugün')
    expect(dayLabel(new Date(2026, 11, 14, 23, 59).toISOString(), now)).toBe('Dün')
    expect(dayLabel(new Date(2026, 0, 5, 12).toISOString(), now)).toBe('05 Ocak 2026')
  })

  it('puts a separator before the first message and before each change of calendar day', () => {
    const list = [
      m({ createdAt: new Date(2026, 11, 14, 23, 0).toISOString() }),
      m({ createdAt: new Date(2026, 11, 14, 23, 59).toISOString() }),
      m({ createdAt: new Date(2026, 11, 15, 0, 0).toISOString() }),
    ]
    expect(list.map((_, i) => startsDay(list, i))).toEqual([true, false, true])
  })
})
