// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { apiClient, type ApiResult } from '../api/client'
import type { ChatMessage } from './friendsApi'
import { FILE_URL_CAP, useFriendsStore } from './friendsStore'
import { FIRST_RETRY_MS } from '../util/loadFailure'

type Call = { method: string; path: string; body?: unknown }
let calls: Call[]
let answers: Record<string, (call: Call) => ApiResult<unknown>>

const ok = (data?: unknown): ApiResult<unknown> => ({ ok: true, status: 200, data })
const fail = (error = '', status = 500): ApiResult<unknown> => ({ ok: false, status, error })

function answer(call: Call): Promise<ApiResult<never>> {
  calls.push(call)
  const key = `${call.method} ${call.path.split('?')[0]}`
  const found = Object.entries(answers).find(([pattern]) => new RegExp(`^${pattern}$`).test(key))
  return Promise.resolve((found ? found[1](call) : ok({})) as ApiResult<never>)
}

function msg(id: number, fields: Partial<ChatMessage> = {}): ChatMessage {
  return { id, senderId: 2, receiverId: 1, isMine: false, isRead: false, messageType: 'text', content: `m${id}`, createdAt: '2026-12-15T10:00:00Z', ...fields }
}

beforeEach(() => {
  setActivePinia(createPinia())
  calls = []
  answers = {}
  vi.spyOn(apiClient, 'get').mockImplementation((path) => answer({ method: 'GET', path }))
  vi.spyOn(apiClient, 'post').mockImplementation((path, body) => answer({ method: 'POST', path, body }))
  vi.spyOn(apiClient, 'del').mockImplementation((path) => answer({ method: 'DELETE', path }))
  vi.spyOn(apiClient, 'upload').mockImplementation((path, form) => answer({ method: 'UPLOAD', path, body: form }))
})
afterEach(() => {
  vi.restoreAllMocks()
  vi.useRealTimers()
})

const paths = () => calls.map((c) => `${c.method} ${c.path}`)

describe('friends store: loads', () => {
  it('loads the four lists at most once in 15 s unless forced, and keeps a list whose call failed', async () => {
    vi.useFakeTimers({ now: 1_000_000 })
    answers['GET /friends'] = () => ok({ friends: [{ id: 1, friendId: 2, username: 'veli' }] })
    answers['GET /friends/requests/incoming'] = () => ok({ requests: [{ id: 7, senderId: 3, senderUsername: 'can' }] })
    answers['GET /chat/conversations'] = () => ok({ conversations: [{ friendId: 2, friendUsername: 'veli', unreadCount: 2 }] })
    const store = useFriendsStore()
    await store.loadAll()
    expect(paths()).toEqual(['GET /friends', 'GET /friends/requests/incoming', 'GET /friends/requests/outgoing', 'GET /chat/conversations'])
    expect([store.friends.length, store.incoming.length, store.outgoing.length, store.badge]).toEqual([1, 1, 0, 3])

    vi.advanceTimersByTime(10_000)
    await store.loadAll()
    expect(calls).toHaveLength(4)
    answers['GET /friends'] = () => fail('kapalı')
    await store.loadAll(true)
    expect(calls).toHaveLength(8)
    expect(store.friends.map((f) => f.username)).toEqual(['veli'])
    expect(store.listFailure.text).toBe('Yüklenemedi: kapalı')
    // The failed list is asked again by itself; once it comes, the failure is gone.
    answers['GET /friends'] = () => ok({ friends: [{ id: 1, friendId: 2, username: 'veli' }, { id: 2, friendId: 4, username: 'ece' }] })
    await vi.advanceTimersByTimeAsync(FIRST_RETRY_MS)
    expect(calls).toHaveLength(12)
    expect(store.listFailure.text).toBe('')
    expect(store.friends.map((f) => f.username)).toEqual(['veli', 'ece'])
    vi.advanceTimersByTime(15_000)
    await store.loadAll()
    expect(calls).toHaveLength(16)
  })

  it.each([
    [' a ', null],
    ['ab', 'ab'],
    ['  çağ  ', 'çağ'],
  ])('search of %j sends %j', async (query, sent) => {
    answers['GET /friends/search'] = () => ok({ users: [{ id: 5, username: 'abc', friendshipStatus: 'none' }] })
    const store = useFriendsStore()
    store.searchResults = [{ id: 9, username: 'old', friendshipStatus: 'none' }]
    await store.search(query)
    if (sent === null) {
      expect(calls).toEqual([])
      expect(store.searchResults).toEqual([])
    } else {
      expect(paths()).toEqual([`GET /friends/search?q=${encodeURIComponent(sent)}`])
      expect(store.searchResults.map((u) => u.id)).toEqual([5])
    }
  })

  it('pages messages: 50 fill a page, older pages go before the held ones with beforeId, 49 end it', async () => {
    const page = (from: number, count: number) => Array.from({ length: count }, (_, i) => msg(from - i))
    let next = page(200, 50)
    answers['GET /chat/messages/2'] = () => ok({ messages: next })
    const store = useFriendsStore()
    await store.loadMessages(2)
    expect(store.messages[2]!.map((m) => m.id)).toEqual(page(200, 50).map((m) => m.id).reverse())
    expect(store.hasMore[2]).toBe(true)
    next = page(150, 49)
    await store.loadOlder(2)
    expect(calls.at(-1)!.path).toBe('/chat/messages/2?limit=50&beforeId=151')
    expect(store.messages[2]).toHaveLength(99)
    expect(store.messages[2]![0]!.id).toBe(102)
    expect(store.hasMore[2]).toBe(false)
    const before = calls.length
    await store.loadOlder(2)
    expect(calls.length).toBe(before)
  })

  it('sends no older-page request after a first page of 49', async () => {
    answers['GET /chat/messages/2'] = () => ok({ messages: Array.from({ length: 49 }, (_, i) => msg(i + 1)) })
    const store = useFriendsStore()
    await store.loadMessages(2)
    await store.loadOlder(2)
    expect(calls).toHaveLength(1)
  })
})

describe('friends store: pushed messages', () => {
  it('adds a message once: a known id neither repeats nor moves its conversation', () => {
    const store = useFriendsStore()
    store.conversations = [
      { friendId: 3, friendUsername: 'can', unreadCount: 0 },
      { friendId: 2, friendUsername: 'veli', unreadCount: 0 },
    ]
    store.messages[2] = [msg(5)]
    store.onMessage(msg(5))
    expect(store.messages[2]).toHaveLength(1)
    expect(store.conversations.map((c) => c.friendId)).toEqual([3, 2])
    store.onMessage(msg(6))
    expect(store.conversations.map((c) => c.friendId)).toEqual([2, 3])
    expect(store.conversations[0]!.lastMessage!.id).toBe(6)
  })

  it.each([
    // panel open, active friend, own message → notify, unread, read mark posted
    [false, null, false, true, 1, false],
    [true, 2, false, false, 0, true],
    [true, 3, false, true, 1, false],
    [false, 2, false, true, 1, false],
    [true, 2, true, false, 0, false],
  ])('panel open %s on friend %s, own %s: notifies %s, unread %i, read mark %s', (open, active, mine, notifies, unread, marked) => {
    const store = useFriendsStore()
    store.friends = [{ id: 1, friendId: 2, username: 'veli', unreadCount: 0 }]
    store.conversations = [{ friendId: 2, friendUsername: 'veli', unreadCount: 0 }]
    store.panelOpen = open
    store.activeFriendId = active
    const m = mine ? msg(9, { isMine: true, senderId: 1, receiverId: 2 }) : msg(9)
    expect(store.onMessage(m)).toBe(notifies)
    expect([store.conversations[0]!.unreadCount, store.friends[0]!.unreadCount]).toEqual([unread, unread])
    expect(paths().includes('POST /chat/read/2')).toBe(marked)
    expect(store.messages[2]!.map((x) => x.id)).toEqual([9])
  })

  it('a message from someone without a conversation opens one at the top, then counts it unread', () => {
    const store = useFriendsStore()
    store.conversations = [{ friendId: 3, friendUsername: 'can', unreadCount: 0 }]
    expect(store.onMessage(msg(1, { senderId: 4, senderUsername: 'yeni' }))).toBe(true)
    expect(store.conversations[0]).toMatchObject({ friendId: 4, friendUsername: 'yeni', isOnline: false, unreadCount: 1 })
  })

  it('read marks turn the own unread messages to that reader read', () => {
    const store = useFriendsStore()
    store.messages[2] = [msg(1, { isMine: true }), msg(2), msg(3, { isMine: true, isRead: true })]
    store.onRead(2)
    expect(store.messages[2]!.map((m) => m.isRead)).toEqual([true, false, true])
  })
})

describe('friends store: typing', () => {
  it('shows typing until 3 s after the last report; the timer of the later report removes the entry', () => {
    vi.useFakeTimers({ now: 0 })
    const store = useFriendsStore()
    store.onTyping(7)
    vi.advanceTimersByTime(1_000)
    store.onTyping(7)
    vi.advanceTimersByTime(2_000) // 3,000: the first timer fires, the entry is only 2,000 old
    expect(store.typing[7]).toBe(1_000)
    expect(store.isTyping(7)).toBe(true)
    vi.advanceTimersByTime(999) // 3,999
    expect(store.isTyping(7)).toBe(true)
    vi.advanceTimersByTime(1) // 4,000: the second timer fires
    expect(store.isTyping(7)).toBe(false)
    expect(store.typing[7]).toBeUndefined()
  })

  it.each([
    [[[0, 2], [1_000, 3]], ['POST /chat/typing/2']],
    [[[0, 2], [2_499, 2]], ['POST /chat/typing/2']],
    [[[0, 2], [2_500, 3]], ['POST /chat/typing/2', 'POST /chat/typing/3']],
  ])('typing signals at %j send %j (one clock for all friends)', (signals, sent) => {
    vi.useFakeTimers({ now: 0 })
    const store = useFriendsStore()
    for (const [at, friend] of signals as [number, number][]) {
      vi.setSystemTime(at)
      store.sendTyping(friend)
    }
    expect(paths()).toEqual(sent)
  })
})

describe('friends store: actions', () => {
  it('answers the server text or the fallback, and changes the lists only on success', async () => {
    const store = useFriendsStore()
    store.incoming = [{ id: 4, senderId: 3, senderUsername: 'can' }]
    store.searchResults = [{ id: 3, username: 'can', friendshipStatus: 'none' }]
    answers['POST /friends/requests'] = () => ok({ requestId: 11 })
    expect(await store.sendRequest(3)).toBeNull()
    expect(store.searchResults[0]).toMatchObject({ friendshipStatus: 'pending_sent', requestId: 11 })
    expect(paths()).toContain('GET /friends/requests/outgoing')

    answers['DELETE /friends/requests/11'] = () => fail('')
    expect(await store.cancel(11)).toBe('İptal edilemedi')
    answers['DELETE /friends/requests/11'] = () => ok()
    expect(await store.cancel(11)).toBeNull()
    expect(store.searchResults[0]).toMatchObject({ friendshipStatus: 'none', requestId: null })

    answers['POST /friends/requests/4/reject'] = () => fail('Zaten yanıtlandı', 400)
    expect(await store.reject(4)).toBe('Zaten yanıtlandı')
    expect(store.incoming).toHaveLength(1)
    answers['POST /friends/requests/4/accept'] = () => ok()
    expect(await store.accept(4)).toBeNull()
    expect(store.incoming).toHaveLength(0)

    answers['POST /chat/messages'] = () => ok({})
    expect(await store.send(2, 'selam')).toBe('Gönderilemedi')
    expect(calls.find((c) => c.path === '/chat/messages')!.body).toEqual({ receiverId: 2, content: 'selam' })
  })

  it.each([
    { name: 'a refusal', send: () => fail('Sunucu hatası'), thread: null, said: 'Gönderilemedi: Sunucu hatası', added: false, asked: false },
    { name: 'no answer, and the thread lacks the text', send: () => fail('Recv failure', 0), thread: [msg(7, { isMine: true, content: 'selam' })], said: 'Gönderilemedi: Sunucuya ulaşılamadı', added: false, asked: true },
    { name: 'no answer, and the thread has it as a new message', send: () => fail('Recv failure', 0), thread: [msg(7, { isMine: true, content: 'selam' }), msg(9, { isMine: true, content: 'selam' })], said: null, added: true, asked: true },
    { name: 'no answer, and the thread cannot be read', send: () => fail('Recv failure', 0), thread: 'fails' as const, said: 'Mesajın gidip gitmediği anlaşılamadı; sohbete bakıp gerekirse yeniden gönder', added: false, asked: true },
  ])('a text sent with $name: $said', async (c) => {
    const store = useFriendsStore()
    store.messages = { 2: [msg(7, { isMine: true, content: 'selam' })] }
    answers['POST /chat/messages'] = c.send
    answers['GET /chat/messages/2'] = () => (c.thread === 'fails' ? fail('', 0) : ok({ messages: c.thread ?? [] }))
    expect(await store.send(2, 'selam')).toBe(c.said)
    expect(calls.some((call) => call.method === 'GET')).toBe(c.asked)
    expect(store.messages[2]!.map((m) => m.id)).toEqual(c.added ? [7, 9] : [7])
  })

  it('removing the active friend drops the friend and the conversation and closes the chat', async () => {
    const store = useFriendsStore()
    store.friends = [{ id: 1, friendId: 2, username: 'veli' }]
    store.conversations = [{ friendId: 2, friendUsername: 'veli' }]
    store.activeFriendId = 2
    expect(await store.remove(2)).toBeNull()
    expect([store.friends, store.conversations, store.activeFriendId]).toEqual([[], [], null])
  })

  it('opening a conversation loads it once, marks it read at once and takes the friend from the conversation when not a friend', async () => {
    answers['GET /chat/messages/5'] = () => ok({ messages: [msg(2, { senderId: 5 }), msg(1, { senderId: 5 })] })
    const store = useFriendsStore()
    store.conversations = [{ friendId: 5, friendUsername: 'eski', friendBadge: 'gold', unreadCount: 3 }]
    await store.open(5)
    expect(store.activeFriend).toMatchObject({ id: 0, friendId: 5, username: 'eski', badge: 'gold' })
    expect(store.activeMessages.map((m) => m.id)).toEqual([1, 2])
    expect(store.conversations[0]!.unreadCount).toBe(0)
    await store.open(5)
    expect(paths().filter((p) => p.startsWith('GET /chat/messages'))).toHaveLength(1)
    expect(paths().filter((p) => p === 'POST /chat/read/5')).toHaveLength(2)
  })

  it('keeps at most the cap of chat file URLs, releasing the least recently used, and releases all on reset', async () => {
    vi.spyOn(apiClient, 'getBlob').mockImplementation(async () => ({ ok: true, status: 200, blob: new Blob(['x']), contentType: 'image/png' }))
    let made = 0
    const revoked: string[] = []
    vi.spyOn(URL, 'createObjectURL').mockImplementation(() => `blob:${++made}`)
    vi.spyOn(URL, 'revokeObjectURL').mockImplementation((url) => void revoked.push(url))
    const store = useFriendsStore()
    for (let i = 0; i < FILE_URL_CAP; i++) await store.fileUrl(`f${i}`)
    expect(await store.fileUrl('f0')).toBe('blob:1') // a hit: f0 becomes the newest
    await store.fileUrl('extra')
    expect(revoked).toEqual(['blob:2'])
    expect(await store.fileUrl('f0')).toBe('blob:1')
    store.reset()
    expect(revoked).toHaveLength(FILE_URL_CAP + 1)
  })

  it('answers an empty URL for a chat file that did not download', async () => {
    vi.spyOn(apiClient, 'getBlob').mockResolvedValue({ ok: false, status: 404, error: 'HTTP 404' })
    expect(await useFriendsStore().fileUrl('x')).toBe('')
  })
})
