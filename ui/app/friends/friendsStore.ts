// The `friends` store: the signed-in user's friends, friend requests, conversations and messages, fed by
// REST loads and the notifications hub's pushes. Operations the user starts answer null on success or the
// text to show; nothing throws.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import type { ApiResult } from '../api/client'
import {
  chatApi,
  friendsApi,
  MESSAGE_PAGE,
  type ChatMessage,
  type Conversation,
  type FileId,
  type Friend,
  type IncomingRequest,
  type OutgoingRequest,
  type UserHit,
} from './friendsApi'
import { failureText, mapApiError } from '../api/errors'
import { failureLine } from '../util/busy'
import { firstFailure, useLoadFailure } from '../util/loadFailure'

/** A full load runs at most once in this window unless forced. */
export const LOAD_WINDOW_MS = 15_000
/** One typing signal in this time, whichever friend it is for. */
export const TYPING_SEND_MS = 2_500
/** A friend counts as typing this long after their last signal. */
export const TYPING_SHOWN_MS = 3_000
const TYPING_PRUNE_AGE_MS = 2_900
/** Object URLs of downloaded chat files kept at once; the least recently used is released beyond it. */
export const FILE_URL_CAP = 200

export const TEXTS = {
  sendRequest: 'İstek gönderilemedi',
  accept: 'Kabul edilemedi',
  reject: 'Reddedilemedi',
  cancel: 'İptal edilemedi',
  remove: 'Çıkarılamadı',
  send: 'Gönderilemedi',
  sendUnknown: 'Mesajın gidip gitmediği anlaşılamadı; sohbete bakıp gerekirse yeniden gönder',
  sendFile: 'Dosya gönderilemedi',
  delete: 'Silinemedi',
} as const

function failure(result: ApiResult<unknown>, fallback: string): string {
  return failureText(result, fallback)
}

const byId = (a: ChatMessage, b: ChatMessage) => a.id - b.id

export const useFriendsStore = defineStore('friends', () => {
  const friends = ref<Friend[]>([])
  const incoming = ref<IncomingRequest[]>([])
  const outgoing = ref<OutgoingRequest[]>([])
  const searchResults = ref<UserHit[]>([])
  const loading = ref(false)
  const conversations = ref<Conversation[]>([])
  const messages = ref<Record<number, ChatMessage[]>>({})
  const hasMore = ref<Record<number, boolean>>({})
  const activeFriendId = ref<number | null>(null)
  const typing = ref<Record<number, number>>({})
  const panelOpen = ref(false)

  let lastLoad = 0
  let lastTypingSent = -Infinity
  // Insertion order is use order: a hit moves the entry to the end, the first entry is the oldest.
  const fileUrls = new Map<string, string>()

  const unreadMessages = computed(() => conversations.value.reduce((sum, c) => sum + (c.unreadCount ?? 0), 0))
  const badge = computed(() => unreadMessages.value + incoming.value.length)
  const activeFriend = computed<Friend | null>(() => {
    const id = activeFriendId.value
    if (id === null) return null
    const friend = friends.value.find((f) => f.friendId === id)
    if (friend) return friend
    const c = conversations.value.find((entry) => entry.friendId === id)
    if (!c) return null
    return {
      id: 0,
      friendId: c.friendId,
      username: c.friendUsername,
      avatarFileId: c.friendAvatarFileId,
      badge: c.friendBadge,
      isOnline: c.isOnline,
      unreadCount: c.unreadCount,
    }
  })
  const activeMessages = computed(() => (activeFriendId.value === null ? [] : (messages.value[activeFriendId.value] ?? [])))

  // The friends list and the open chat's messages that did not come are said (with a retry) in place
  // of "Henüz arkadaşın yok." and an empty thread.
  const listFailure = useLoadFailure(() => loadAll(true))
  const messagesFailure = useLoadFailure(() => (activeFriendId.value === null ? undefined : loadMessages(activeFriendId.value)))

  async function loadAll(force = false): Promise<void> {
    if (!force && Date.now() - lastLoad < LOAD_WINDOW_MS) return
    loading.value = true
    try {
      const [f, i, o, c] = await Promise.all([friendsApi.list(), friendsApi.incoming(), friendsApi.outgoing(), chatApi.conversations()])
      if (f.ok && f.data?.friends) friends.value = f.data.friends
      if (i.ok && i.data?.requests) incoming.value = i.data.requests
      if (o.ok && o.data?.requests) outgoing.value = o.data.requests
      if (c.ok && c.data?.conversations) conversations.value = c.data.conversations
      listFailure.note(firstFailure([f, c]))
    } finally {
      loading.value = false
      lastLoad = Date.now()
    }
  }

  async function refreshRequests(): Promise<void> {
    const [i, o] = await Promise.all([friendsApi.incoming(), friendsApi.outgoing()])
    if (i.ok && i.data?.requests) incoming.value = i.data.requests
    if (o.ok && o.data?.requests) outgoing.value = o.data.requests
  }

  async function refreshFriends(): Promise<void> {
    const f = await friendsApi.list()
    if (f.ok && f.data?.friends) friends.value = f.data.friends
  }

  async function loadConversations(): Promise<void> {
    const c = await chatApi.conversations()
    if (c.ok && c.data?.conversations) conversations.value = c.data.conversations
  }

  async function search(query: string): Promise<void> {
    const q = query.trim()
    if (q.length < 2) {
      searchResults.value = []
      return
    }
    const r = await friendsApi.search(q)
    searchResults.value = r.ok && r.data?.users ? r.data.users : []
  }

  async function sendRequest(userId: number): Promise<string | null> {
    const r = await friendsApi.sendRequest(userId)
    if (!r.ok) return failure(r, TEXTS.sendRequest)
    const hit = searchResults.value.find((u) => u.id === userId)
    if (hit) {
      hit.friendshipStatus = 'pending_sent'
      hit.requestId = r.data?.requestId ?? null
    }
    await refreshRequests()
    return null
  }

  async function accept(requestId: number): Promise<string | null> {
    const r = await friendsApi.accept(requestId)
    if (!r.ok) return failure(r, TEXTS.accept)
    incoming.value = incoming.value.filter((x) => x.id !== requestId)
    await Promise.all([refreshFriends(), loadConversations()])
    return null
  }

  async function reject(requestId: number): Promise<string | null> {
    const r = await friendsApi.reject(requestId)
    if (!r.ok) return failure(r, TEXTS.reject)
    incoming.value = incoming.value.filter((x) => x.id !== requestId)
    return null
  }

  async function cancel(requestId: number): Promise<string | null> {
    const r = await friendsApi.cancel(requestId)
    if (!r.ok) return failure(r, TEXTS.cancel)
    outgoing.value = outgoing.value.filter((x) => x.id !== requestId)
    const hit = searchResults.value.find((u) => u.requestId === requestId)
    if (hit) {
      hit.friendshipStatus = 'none'
      hit.requestId = null
    }
    return null
  }

  function dropFriend(userId: number): void {
    friends.value = friends.value.filter((f) => f.friendId !== userId)
    conversations.value = conversations.value.filter((c) => c.friendId !== userId)
    if (activeFriendId.value === userId) activeFriendId.value = null
  }

  async function remove(userId: number): Promise<string | null> {
    const r = await friendsApi.remove(userId)
    if (!r.ok) return failure(r, TEXTS.remove)
    dropFriend(userId)
    return null
  }

  async function open(friendId: number): Promise<void> {
    if (activeFriendId.value !== friendId) messagesFailure.clear()
    activeFriendId.value = friendId
    panelOpen.value = true
    if (!messages.value[friendId]?.length) await loadMessages(friendId)
    await markRead(friendId)
  }

  function close(): void {
    activeFriendId.value = null
  }

  async function loadMessages(friendId: number): Promise<void> {
    const r = await chatApi.messages(friendId, MESSAGE_PAGE)
    if (activeFriendId.value === friendId) messagesFailure.note(r)
    if (!r.ok || !r.data?.messages) return
    const page = [...r.data.messages].sort(byId)
    messages.value[friendId] = page
    hasMore.value[friendId] = page.length >= MESSAGE_PAGE
  }

  async function loadOlder(friendId: number): Promise<void> {
    const held = messages.value[friendId]
    if (!held?.length || !hasMore.value[friendId]) return
    const r = await chatApi.messages(friendId, MESSAGE_PAGE, held[0]!.id)
    if (!r.ok || !r.data?.messages) return
    const page = [...r.data.messages].sort(byId)
    messages.value[friendId] = [...page, ...(messages.value[friendId] ?? [])]
    hasMore.value[friendId] = page.length >= MESSAGE_PAGE
  }

  // Adds a message once; a known id changes nothing. Gives whether it was added.
  function addMessage(friendId: number, message: ChatMessage): boolean {
    const list = messages.value[friendId] ?? []
    if (list.some((m) => m.id === message.id)) return false
    messages.value[friendId] = [...list, message]
    const at = conversations.value.findIndex((c) => c.friendId === friendId)
    if (at >= 0) {
      const c = { ...conversations.value[at]!, lastMessage: message }
      conversations.value = [c, ...conversations.value.filter((_, i) => i !== at)]
    } else {
      const friend = friends.value.find((f) => f.friendId === friendId)
      conversations.value = [
        {
          friendId,
          friendUsername: friend?.username || message.senderUsername || '',
          friendAvatarFileId: friend?.avatarFileId,
          friendBadge: friend?.badge,
          isOnline: friend?.isOnline ?? false,
          lastMessage: message,
          unreadCount: 0,
        },
        ...conversations.value,
      ]
    }
    return true
  }

  /**
   * Sends a text; null once the service has it, else the line that says why not. When no answer came the
   * service may still have taken it: the thread is asked first, and a message of this text that was not
   * there before counts as sent, so that sending again makes no second copy.
   */
  async function send(friendId: number, text: string): Promise<string | null> {
    const known = new Set((messages.value[friendId] ?? []).map((m) => m.id))
    const r = await chatApi.send(friendId, text)
    if (r.ok && r.data?.message) {
      addMessage(friendId, r.data.message)
      return null
    }
    if (r.ok || r.status !== 0) return failureLine(TEXTS.send, r.ok ? '' : mapApiError(r))
    const page = await chatApi.messages(friendId, MESSAGE_PAGE)
    if (!page.ok || !page.data?.messages) return TEXTS.sendUnknown
    const arrived = page.data.messages.find((m) => m.isMine && !known.has(m.id) && m.content?.trim() === text.trim())
    if (!arrived) return failureLine(TEXTS.send, mapApiError(r))
    addMessage(friendId, arrived)
    return null
  }

  async function sendFile(friendId: number, file: File): Promise<string | null> {
    const r = await chatApi.sendFile(friendId, file)
    if (!r.ok || !r.data?.message) return failure(r, TEXTS.sendFile)
    addMessage(friendId, r.data.message)
    return null
  }

  async function markRead(friendId: number): Promise<void> {
    const c = conversations.value.find((x) => x.friendId === friendId)
    if (c) c.unreadCount = 0
    const f = friends.value.find((x) => x.friendId === friendId)
    if (f) f.unreadCount = 0
    await chatApi.markRead(friendId)
  }

  async function deleteMessage(friendId: number, messageId: number): Promise<string | null> {
    const r = await chatApi.delete(messageId)
    if (!r.ok) return failure(r, TEXTS.delete)
    messages.value[friendId] = (messages.value[friendId] ?? []).filter((m) => m.id !== messageId)
    return null
  }

  function sendTyping(friendId: number): void {
    const now = Date.now()
    if (now - lastTypingSent < TYPING_SEND_MS) return
    lastTypingSent = now
    void chatApi.typing(friendId)
  }

  function releaseOldest(): void {
    while (fileUrls.size > FILE_URL_CAP) {
      const [key, url] = fileUrls.entries().next().value as [string, string]
      fileUrls.delete(key)
      URL.revokeObjectURL(url)
    }
  }

  async function fileUrl(fileId: FileId): Promise<string> {
    const key = String(fileId)
    const held = fileUrls.get(key)
    if (held) {
      fileUrls.delete(key)
      fileUrls.set(key, held)
      return held
    }
    const r = await chatApi.fileBlob(fileId)
    if (!r.ok) return ''
    // Another call may have fetched the same file meanwhile: keep one URL per file.
    const raced = fileUrls.get(key)
    if (raced) return raced
    const url = URL.createObjectURL(r.blob)
    fileUrls.set(key, url)
    releaseOldest()
    return url
  }

  function releaseFileUrls(): void {
    for (const url of fileUrls.values()) URL.revokeObjectURL(url)
    fileUrls.clear()
  }

  function isTyping(userId: number): boolean {
    const at = typing.value[userId]
    return at !== undefined && Date.now() - at < TYPING_SHOWN_MS
  }

  function onMessage(message: ChatMessage): boolean {
    const partner = message.isMine ? message.receiverId : message.senderId
    addMessage(partner, message)
    if (message.isMine) return false
    if (panelOpen.value && activeFriendId.value === partner) {
      void chatApi.markRead(partner)
      return false
    }
    const c = conversations.value.find((x) => x.friendId === partner)
    if (c) c.unreadCount = (c.unreadCount ?? 0) + 1
    const f = friends.value.find((x) => x.friendId === partner)
    if (f) f.unreadCount = (f.unreadCount ?? 0) + 1
    return true
  }

  function onRead(readerId: number): void {
    const list = messages.value[readerId]
    if (!list) return
    messages.value[readerId] = list.map((m) => (m.isMine && !m.isRead ? { ...m, isRead: true } : m))
  }

  function onTyping(userId: number): void {
    typing.value[userId] = Date.now()
    setTimeout(() => {
      const at = typing.value[userId]
      if (at !== undefined && Date.now() - at >= TYPING_PRUNE_AGE_MS) delete typing.value[userId]
    }, TYPING_SHOWN_MS)
  }

  function onFriendRequest(request: IncomingRequest): void {
    if (incoming.value.some((r) => r.id === request.id)) return
    incoming.value = [request, ...incoming.value]
  }

  function onFriendAccepted(): void {
    void refreshFriends()
    void refreshRequests()
    void loadConversations()
  }

  function onFriendRemoved(userId: number): void {
    dropFriend(userId)
  }

  function reset(): void {
    friends.value = []
    incoming.value = []
    outgoing.value = []
    conversations.value = []
    messages.value = {}
    activeFriendId.value = null
    lastLoad = 0
    listFailure.clear()
    messagesFailure.clear()
    // The next user must not reach this user's files through cached addresses.
    releaseFileUrls()
  }

  return {
    listFailure,
    messagesFailure,
    friends,
    incoming,
    outgoing,
    searchResults,
    loading,
    conversations,
    messages,
    hasMore,
    activeFriendId,
    typing,
    panelOpen,
    unreadMessages,
    badge,
    activeFriend,
    activeMessages,
    loadAll,
    refreshRequests,
    refreshFriends,
    loadConversations,
    search,
    sendRequest,
    accept,
    reject,
    cancel,
    remove,
    open,
    close,
    loadMessages,
    loadOlder,
    send,
    sendFile,
    markRead,
    deleteMessage,
    sendTyping,
    fileUrl,
    isTyping,
    onMessage,
    onRead,
    onTyping,
    onFriendRequest,
    onFriendAccepted,
    onFriendRemoved,
    reset,
  }
})
