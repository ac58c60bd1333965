// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { CIPHER_MARKER } from './noteCipher'
import type { Note } from './notesApi'
import {
  allNotesFile,
  allTags,
  appendCheckItem,
  cardPreview,
  contentLines,
  filterNotes,
  insertCheckItem,
  noteMarkdownFile,
  noteTags,
  reminderBody,
  reminderLacksTime,
  sortNotes,
  toggleCheckItem,
  type ReminderForm,
} from './noteText'

function note(fields: Partial<Note>): Note {
  return { id: 1, title: '', content: '', color: '#1a1a2e', isPinned: false, folderId: null, reminderCount: 0, createdAt: '2026-01-01T00:00:00Z', updatedAt: '2026-01-01T00:00:00Z', ...fields }
}

describe('tags', () => {
  it.each([
    ['case folded, once each, in order of first appearance', 'Bu #Proje ve #proje, #çalışma, bitti', ['#proje', '#çalışma']],
    ['Turkish capitals and underscores', '#ŞEHİR_planı ve #x1', ['#şehi̇r_planı', '#x1']],
    ['a lone hash and punctuation', '# başlık, #! ve #a-b', ['#a']],
    ['an enciphered body', `${CIPHER_MARKER}#gizli`, []],
    ['no content', null, []],
  ])('%s', (_name, content, tags) => {
    expect(noteTags(content)).toEqual(tags)
  })

  it('lists the tags of all notes sorted by code point', () => {
    expect(allTags([note({ content: '#zeytin #ayva' }), note({ content: '#Ayva #çay' })])).toEqual(['#ayva', '#zeytin', '#çay'])
  })
})

describe('check lists', () => {
  it('reads open and done items with blanks inside and before the brackets', () => {
    expect(contentLines('başlık\n- [ ] süt\n  -[x]   ekmek\n- [X]peynir\n-[]boş\n- ] değil')).toEqual([
      { text: 'başlık' },
      { text: 'süt', done: false },
      { text: 'ekmek', done: true },
      { text: 'peynir', done: true },
      { text: 'boş', done: false },
      { text: '- ] değil' },
    ])
  })

  it.each([
    ['a done item with leading blanks', 'a\n  - [X] kelime', 1, 'a\n  - [ ] kelime'],
    ['an open item', '- [ ] süt', 0, '- [x] süt'],
    ['an item written without blanks', '-[ ]süt', 0, '- [x]süt'],
    ['a line that is no item', 'düz\n- [ ] a', 0, 'düz\n- [ ] a'],
  ])('toggles %s', (_name, text, index, after) => {
    expect(toggleCheckItem(text, index)).toBe(after)
  })

  it.each([
    ['at the start', '', 0, 0, '- [ ] ', 6],
    ['after a line break', 'a\n', 2, 2, 'a\n- [ ] ', 8],
    ['mid-line, with a break before', 'ab', 1, 1, 'a\n- [ ] b', 8],
    ['over a selection', 'a\nXYZ', 2, 5, 'a\n- [ ] ', 8],
  ])('inserts an item %s', (_name, text, start, end, after, cursor) => {
    expect(insertCheckItem(text, start, end)).toEqual({ text: after, cursor })
  })

  it('appends an item after a line break only when needed', () => {
    expect(appendCheckItem('')).toBe('- [ ] ')
    expect(appendCheckItem('a')).toBe('a\n- [ ] ')
    expect(appendCheckItem('a\n')).toBe('a\n- [ ] ')
  })
})

describe('order and filter', () => {
  const notes = [
    note({ id: 1, title: 'ilk', color: '#d63031', updatedAt: '2026-01-03T00:00:00Z' }),
    note({ id: 2, title: 'ısı', color: '#00b894', updatedAt: '2026-01-01T00:00:00Z' }),
    note({ id: 3, title: 'Hal', color: '#6c5ce7', updatedAt: '2026-01-02T00:00:00Z' }),
    note({ id: 4, title: null, color: '#1a1a2e', updatedAt: '2026-01-04T00:00:00Z' }),
  ]
  it.each([
    ['title ascending, Turkish collation (ı between h and i)', 'title', true, [4, 3, 2, 1]],
    ['date descending', 'date', false, [4, 1, 3, 2]],
    ['colour ascending', 'color', true, [2, 4, 3, 1]],
  ] as const)('sorts by %s', (_name, by, ascending, ids) => {
    expect(sortNotes(notes, by, ascending).map((n) => n.id)).toEqual(ids)
  })

  it('searches titles and plain contents in any case, never an enciphered body, and filters by tag', () => {
    const list = [
      note({ id: 1, content: 'Toplantı NOTU #iş' }),
      note({ id: 2, content: `${CIPHER_MARKER}notu` }),
      note({ id: 3, title: 'Notum', content: '#ev' }),
    ]
    expect(filterNotes(list, null, '  NOTU ').map((n) => n.id)).toEqual([1, 3])
    expect(filterNotes(list, null, 'toplantı').map((n) => n.id)).toEqual([1])
    expect(filterNotes(list, null, 'NOT').map((n) => n.id)).toEqual([1, 3])
    expect(filterNotes(list, '#ev', '').map((n) => n.id)).toEqual([3])
  })

  it('cuts a card preview at 150 characters', () => {
    expect(cardPreview('a'.repeat(150))).toBe('a'.repeat(150))
    expect(cardPreview('a'.repeat(151))).toBe(`${'a'.repeat(150)}…`)
  })
})

describe('exports', () => {
  it('writes one note as Markdown, hiding an enciphered body', () => {
    expect(noteMarkdownFile({ title: 'Plan', content: '- [ ] a' })).toEqual({ name: 'Plan.md', type: 'text/markdown', text: '# Plan\n\n- [ ] a' })
    expect(noteMarkdownFile({ title: '', content: `${CIPHER_MARKER}abc` })).toEqual({ name: 'not.md', type: 'text/markdown', text: '# Başlıksız\n\n*(şifreli içerik)*' })
  })

  it('writes every note as indented JSON named by the UTC date, keeping enciphered bodies', () => {
    const now = new Date('2026-03-09T23:30:00-02:00') // already the 10th in UTC
    const notes = [note({ id: 1, title: 'a' }), note({ id: 2, content: `${CIPHER_MARKER}x`, isPinned: true }), note({ id: 3 })]
    const file = allNotesFile(notes, now)
    expect(file.name).toBe('notlar-2026-03-10.json')
    expect(file.type).toBe('application/json')
    const parsed = JSON.parse(file.text)
    expect(parsed.noteCount).toBe(3)
    expect(parsed.exportedAt).toBe('2026-03-10T01:30:00.000Z')
    expect(parsed.notes[1]).toEqual({ title: '', content: `${CIPHER_MARKER}x`, color: '#1a1a2e', isPinned: true, createdAt: '2026-01-01T00:00:00Z', updatedAt: '2026-01-01T00:00:00Z' })
    expect(file.text.split('\n')[1]).toBe('  "exportedAt": "2026-03-10T01:30:00.000Z",')
  })
})

describe('reminder bodies', () => {
  const form = (fields: Partial<ReminderForm>): ReminderForm => ({ channel: 'email', type: 'once', message: '', date: '', time: '', interval: 30, maximum: 5, ...fields })
  const at = new Date(2026, 4, 2, 9, 15).toISOString()
  it.each([
    ['once', form({ date: '2026-05-02', time: '09:15', message: 'İlaç' }), 'Not', { reminderType: 'once', channel: 'email', message: 'İlaç', remindAt: at, intervalMinutes: null, maxReminders: null }],
    ['recurring', form({ type: 'recurring', date: '2026-05-02', time: '09:15', interval: 45 }), 'Not', { reminderType: 'recurring', channel: 'email', message: 'Not', remindAt: at, intervalMinutes: 45, maxReminders: null }],
    ['until_ack', form({ type: 'until_ack', channel: 'telegram', date: '2026-05-02', time: '09:15', maximum: 7 }), '', { reminderType: 'until_ack', channel: 'telegram', message: 'Hatırlatıcı', remindAt: at, intervalMinutes: 30, maxReminders: 7 }],
    ['continuous', form({ type: 'continuous', interval: 10 }), null, { reminderType: 'continuous', channel: 'email', message: 'Hatırlatıcı', remindAt: null, intervalMinutes: 10, maxReminders: null }],
    ['on_visit', form({ type: 'on_visit', message: '  ' }), 'Başlık', { reminderType: 'on_visit', channel: 'email', message: 'Başlık', remindAt: null, intervalMinutes: null, maxReminders: null }],
  ])('%s', (_name, f, title, body) => {
    expect(reminderBody(f, title)).toEqual(body)
  })

  it('asks for a date and time only for the types that need them', () => {
    expect(reminderLacksTime(form({ type: 'hourly', date: '2026-05-02' }))).toBe(true)
    expect(reminderLacksTime(form({ type: 'once', time: '09:00' }))).toBe(true)
    expect(reminderLacksTime(form({ type: 'continuous' }))).toBe(false)
    expect(reminderLacksTime(form({ type: 'on_leave' }))).toBe(false)
  })
})
