// The watch party of this client: one current room with its members, chat and playback state, the
// member token of each room (local storage "wp_token_<CODE>"), the REST calls below
// "/watchparty/rooms" and the connection to the hub "/hubs/watchparty". A connection is bound to one
// room: opening another room joins that one instead, and messages that name another room are dropped.
import { HttpTransportType, HubConnectionBuilder, LogLevel } from '@microsoft/signalr'
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { API_BASE, apiClient, HUB_ORIGIN, type ApiResult } from '../app/api/client'
import { useAuthStore } from '../app/auth/authStore'
import type { HubLink } from '../app/hub/connection'
import { useJobsStore } from '../app/stores/jobsStore'
import { codeSegment } from './roomCode'
import { failureText } from '../app/api/errors'

export interface Room {
  id: number
  shortCode: string
  name: string
  isActive: boolean
  createdAt?: string
  currentFileId: number | null
  currentFileStreamId: string | null
  currentFileName: string | null
  currentFileContentType: string | null
  currentFolderId: number | null
  playbackPlaying: boolean
  playbackTime: number
  playbackRate?: number
  playbackUpdatedAtMs: number
  serverNowMs?: number
}

export interface Member {
  id: number
  name: string
  isGuest: boolean
  role: string
  status: 'pending' | 'approved' | 'rejected' | 'kicked'
  canControl: boolean
}

export interface ChatMessage {
  id: number
  memberName: string
  message: string
  isHost: boolean
}

export interface JoinAnswer {
  sessionToken: string
  memberId: number
  status: Member['status']
  role: string
  room: Room
}

export interface PlaybackPayload {
  playing: boolean
  time: number
  rate?: number
  serverTime?: number
  actorId?: number
  actorName?: string
  action?: string
  roomId?: number
}

export interface FilePayload {
  fileId: number
  fileStreamId: string
  fileName: string
  contentType: string
  folderId?: number | null
  roomId?: number
}

export type FlashType = 'info' | 'success' | 'error' | 'warning'

export const WATCH_HUB_PATH = '/hubs/watchparty'
export const RECONNECT_DELAYS_MS = [0, 2000, 5000, 10000, 30000]
export const CHAT_LIMIT = 200
export const JOB_ID = 'watch-party'
export const GUEST_NAME_NEEDED = 'Misafir ismi gerekli'
const TOKEN_KEY = (code: string) => `wp_token_${code.toUpperCase()}`

export type WatchHubFactory = (url: string) => HubLink
// The notifications hub and this one speak the same protocol; WebSockets straight away, as there.
let hubFactory: WatchHubFactory = (url) =>
  new HubConnectionBuilder()
    .withUrl(url, { transport: HttpTransportType.WebSockets, skipNegotiation: true })
    .withAutomaticReconnect(RECONNECT_DELAYS_MS).configureLogging(LogLevel.Warning).build() as unknown as HubLink

/** Replaces the hub connection builder; for tests. */
export function setWatchHubFactory(factory: WatchHubFactory): void {
  hubFactory = factory
}

export const useWatchPartyStore = defineStore('watchParty', () => {
  const myRooms = ref<Room[]>([])
  const currentRoom = ref<Room | null>(null)
  const members = ref<Member[]>([])
  const messages = ref<ChatMessage[]>([])
  const sessionToken = ref<string | null>(null)
  const myMemberId = ref<number | null>(null)
  const myStatus = ref<Member['status']>('pending')
  const myRole = ref('viewer')
  const myCanControl = ref(false)
  const flash = ref<{ text: string; type: FlashType; ts: number } | null>(null)
  const hubConnected = ref(false)
  const onPlaybackChanged = ref<PlaybackPayload | null>(null)
  const onFileChanged = ref<FilePayload | null>(null)
  const lastAction = ref<{ actorName: string; action: string; ts: number } | null>(null)
  /** Local clock minus the server's, taken from the last room record that carried the server's time. */
  const clockOffsetMs = ref(0)

  const isHost = computed(() => myRole.value === 'host')
  const isApproved = computed(() => myStatus.value === 'approved')
  const canControl = computed(() => isHost.value || myCanControl.value)
  const pendingMembers = computed(() => members.value.filter((m) => m.status === 'pending'))
  const approvedMembers = computed(() => members.value.filter((m) => m.status === 'approved'))

  let hub: HubLink | null = null
  let hubRoomId: number | null = null
  let lastActionTimer: ReturnType<typeof setTimeout> | undefined

  const say = (text: string, type: FlashType) => {
    flash.value = { text, type, ts: Date.now() }
  }
  const memberHeaders = (): Record<string, string> | undefined => (sessionToken.value ? { 'X-WP-Token': sessionToken.value } : undefined)
  const errorOf = (r: ApiResult<unknown>, fallback: string) => failureText(r, fallback)

  function takeRoom(room: Room) {
    currentRoom.value = room
    clockOffsetMs.value = typeof room.serverNowMs === 'number' ? Date.now() - room.serverNowMs : 0
  }

  /** The server's present time by this client's clock and the offset. */
  const serverNow = () => Date.now() - clockOffsetMs.value

  async function fetchMyRooms() {
    const r = await apiClient.get<Room[]>('/watchparty/rooms/mine')
    if (r.ok) myRooms.value = r.data ?? []
    else say(errorOf(r, 'Odalar yüklenemedi'), 'error')
  }

  async function createRoom(options: { name: string; requireApproval: boolean }): Promise<Room | null> {
    const r = await apiClient.post<Room>('/watchparty/rooms', {
      ...(options.name ? { name: options.name } : {}),
      requireApproval: options.requireApproval,
    })
    if (!r.ok || !r.data) {
      say(errorOf(r, 'Oda oluşturulamadı'), 'error')
      return null
    }
    myRooms.value = [r.data, ...myRooms.value]
    say(`Oda oluşturuldu: ${r.data.shortCode}`, 'success')
    return r.data
  }

  /** The room of a code, without opening it; null when the service knows none. */
  async function findRoom(code: string): Promise<Room | null> {
    const r = await apiClient.get<Room>(`/watchparty/rooms/by-code/${codeSegment(code)}`)
    return r.ok && r.data ? r.data : null
  }

  async function lookupRoom(code: string): Promise<Room | null> {
    const room = await findRoom(code)
    if (room) takeRoom(room)
    return room
  }

  async function joinRoom(code: string, guestName?: string): Promise<JoinAnswer | null> {
    const r = await apiClient.post<JoinAnswer>(
      `/watchparty/rooms/by-code/${codeSegment(code)}/join`,
      guestName ? { guestName } : {},
      memberHeaders(),
    )
    if (!r.ok || !r.data) {
      const error = r.ok ? '' : r.error
      if (error !== GUEST_NAME_NEEDED) say(error || 'Odaya katılınamadı', 'error')
      return null
    }
    const a = r.data
    sessionToken.value = a.sessionToken
    myMemberId.value = a.memberId
    myStatus.value = a.status
    myRole.value = a.role
    takeRoom(a.room)
    try {
      localStorage.setItem(TOKEN_KEY(code), a.sessionToken)
    } catch {
      // Without local storage the token lasts for this visit only.
    }
    const upper = code.toUpperCase()
    useJobsStore().start({
      id: JOB_ID,
      label: `Party ile İzle: ${a.room.name || upper}`,
      path: `/media/watch-party/${upper}`,
      icon: 'pi pi-play',
      session: true,
      cancel: async () => {
        await disconnectHub()
        resetRoomState()
      },
    })
    await refreshMe(a.room.id)
    return a
  }

  async function refreshMe(roomId: number) {
    const r = await apiClient.get<{ memberId: number; status: Member['status']; role: string; canControl?: boolean; sessionToken?: string }>(
      `/watchparty/rooms/${roomId}/me`,
      memberHeaders(),
    )
    if (!r.ok || !r.data) return
    myMemberId.value = r.data.memberId
    myStatus.value = r.data.status
    myRole.value = r.data.role
    myCanControl.value = r.data.canControl === true
    if (r.data.sessionToken) sessionToken.value = r.data.sessionToken
  }

  function restoreToken(code: string): string | null {
    let stored: string | null = null
    try {
      stored = localStorage.getItem(TOKEN_KEY(code))
    } catch {
      stored = null
    }
    if (stored) sessionToken.value = stored
    return stored
  }

  function forgetToken(code: string) {
    try {
      localStorage.removeItem(TOKEN_KEY(code))
    } catch {
      // nothing stored
    }
  }

  async function fetchMembers(roomId: number) {
    const r = await apiClient.get<Member[]>(`/watchparty/rooms/${roomId}/members`, memberHeaders())
    if (r.ok) members.value = r.data ?? []
  }

  async function fetchMessages(roomId: number) {
    const r = await apiClient.get<ChatMessage[]>(`/watchparty/rooms/${roomId}/messages`, memberHeaders())
    if (r.ok) messages.value = (r.data ?? []).slice(-CHAT_LIMIT)
  }

  const memberById = (id: number) => members.value.find((m) => m.id === id)

  async function setMemberStatus(roomId: number, memberId: number, status: Member['status']) {
    const r = await apiClient.post(`/watchparty/rooms/${roomId}/members/${memberId}/status?status=${encodeURIComponent(status)}`, undefined, memberHeaders())
    if (r.ok) {
      const m = memberById(memberId)
      if (m) m.status = status
    } else say(errorOf(r, 'İşlem başarısız'), 'error')
  }

  async function setMemberControl(roomId: number, memberId: number, value: boolean) {
    const r = await apiClient.post(`/watchparty/rooms/${roomId}/members/${memberId}/permission?canControl=${value}`, undefined, memberHeaders())
    if (r.ok) {
      const m = memberById(memberId)
      if (m) m.canControl = value
    } else say(errorOf(r, 'İşlem başarısız'), 'error')
  }

  async function setFile(roomId: number, fileId: number, folderId?: number | null) {
    const r = await apiClient.post(`/watchparty/rooms/${roomId}/file`, { fileId, ...(folderId != null ? { folderId } : {}) }, memberHeaders())
    if (!r.ok) say(errorOf(r, 'Dosya değiştirilemedi'), 'error')
  }

  async function setPlayback(roomId: number, playing: boolean, time: number, rate: number) {
    await apiClient.post(`/watchparty/rooms/${roomId}/playback`, { playing, time, rate }, memberHeaders())
  }

  async function sendChat(roomId: number, message: string) {
    const r = await apiClient.post(`/watchparty/rooms/${roomId}/chat`, { message }, memberHeaders())
    if (!r.ok) say(errorOf(r, 'Mesaj gönderilemedi'), 'error')
  }

  async function closeRoom(roomId: number) {
    const r = await apiClient.del(`/watchparty/rooms/${roomId}`)
    if (!r.ok) return
    myRooms.value = myRooms.value.filter((room) => room.id !== roomId)
    say('Oda kapatıldı', 'success')
  }

  // ---- the hub ---------------------------------------------------------------------------------------

  /** A message that names a room other than the one held belongs to an earlier room: drop it. */
  const forThisRoom = (payload: unknown): boolean => {
    const roomId = (payload as { roomId?: unknown } | null)?.roomId
    return typeof roomId !== 'number' || roomId === currentRoom.value?.id
  }

  function onPlayback(p: PlaybackPayload) {
    const room = currentRoom.value
    if (room) {
      room.playbackPlaying = p.playing
      room.playbackTime = p.time
      if (typeof p.rate === 'number') room.playbackRate = p.rate
      if (typeof p.serverTime === 'number') room.playbackUpdatedAtMs = p.serverTime
    }
    onPlaybackChanged.value = { ...p }
    if (p.actorName && p.action && p.actorId !== myMemberId.value) {
      lastAction.value = { actorName: p.actorName, action: p.action, ts: Date.now() }
      if (lastActionTimer !== undefined) clearTimeout(lastActionTimer)
      lastActionTimer = setTimeout(() => {
        if (lastAction.value && Date.now() - lastAction.value.ts >= 4900) lastAction.value = null
      }, 5000)
    }
  }

  function handlers(link: HubLink) {
    const on = (name: string, handler: (payload: never) => void) =>
      link.on(name, (payload: unknown) => {
        if (forThisRoom(payload)) handler(payload as never)
      })
    on('PlaybackChanged', onPlayback)
    on('MemberPermissionChanged', (p: { id: number; canControl: boolean }) => {
      const m = memberById(p.id)
      if (m) m.canControl = p.canControl
      if (p.id === myMemberId.value) {
        myCanControl.value = p.canControl
        say(p.canControl ? 'Kontrol yetkisi verildi' : 'Kontrol yetkisi alındı', 'info')
      }
    })
    on('FileChanged', (p: FilePayload) => {
      const room = currentRoom.value
      if (room) {
        room.currentFileId = p.fileId
        room.currentFileStreamId = p.fileStreamId
        room.currentFileName = p.fileName
        room.currentFileContentType = p.contentType
        room.currentFolderId = p.folderId ?? null
        room.playbackPlaying = false
        room.playbackTime = 0
      }
      onFileChanged.value = { ...p }
    })
    on('MemberJoined', (m: Member & { roomId?: number }) => {
      if (memberById(m.id)) return
      const { roomId: _r, ...member } = m
      members.value.push(member)
    })
    on('MemberStatusChanged', (p: { id: number; status: Member['status'] }) => {
      const m = memberById(p.id)
      if (m) m.status = p.status
    })
    on('YourStatusChanged', async (p: { status: Member['status'] }) => {
      myStatus.value = p.status
      const roomId = currentRoom.value?.id
      if (p.status === 'approved') {
        say('Odaya kabul edildiniz!', 'success')
        if (roomId === undefined) return
        await link.invoke('JoinRoom', roomId, sessionToken.value ?? '').catch(() => {})
        await refreshMe(roomId)
        await fetchMembers(roomId)
        await fetchMessages(roomId)
      } else if (p.status === 'rejected') say('Katılım reddedildi', 'warning')
      else if (p.status === 'kicked') say('Odadan çıkartıldınız', 'warning')
    })
    on('ChatMessage', (m: ChatMessage & { roomId?: number }) => {
      const { roomId: _r, ...message } = m
      const next = [...messages.value, message]
      messages.value = next.length > CHAT_LIMIT ? next.slice(-CHAT_LIMIT) : next
    })
    on('RoomClosed', () => {
      say('Oda kapatıldı', 'warning')
      if (currentRoom.value) currentRoom.value.isActive = false
    })
  }

  async function connectHub(roomId: number) {
    if (hub && hub.state === 'Connected') {
      if (hubRoomId === roomId) return
      // Bound to another room: move this connection to the new one.
      hubRoomId = roomId
      try {
        await hub.invoke('JoinRoom', roomId, sessionToken.value ?? '')
        hubConnected.value = true
      } catch {
        hubConnected.value = false
      }
      return
    }
    const token = useAuthStore().token
    const url = `${HUB_ORIGIN || API_BASE.replace(/\/api$/, '')}${WATCH_HUB_PATH}${token ? `?access_token=${encodeURIComponent(token)}` : ''}`
    const link = hubFactory(url)
    hub = link
    hubRoomId = roomId
    handlers(link)
    link.onclose(() => {
      if (hub === link) hubConnected.value = false
    })
    link.onreconnected(() => {
      if (hub !== link) return
      hubConnected.value = true
      if (hubRoomId !== null) link.invoke('JoinRoom', hubRoomId, sessionToken.value ?? '').catch(() => {})
    })
    try {
      await link.start()
      if (hub !== link) return
      await link.invoke('JoinRoom', roomId, sessionToken.value ?? '')
      hubConnected.value = true
    } catch {
      if (hub === link) hubConnected.value = false
    }
  }

  async function disconnectHub() {
    const link = hub
    hub = null
    hubRoomId = null
    hubConnected.value = false
    if (link) await link.stop().catch(() => {})
  }

  function resetRoomState() {
    useJobsStore().finish(JOB_ID)
    currentRoom.value = null
    members.value = []
    messages.value = []
    sessionToken.value = null
    myMemberId.value = null
    myStatus.value = 'pending'
    myRole.value = 'viewer'
    myCanControl.value = false
    hubConnected.value = false
    onPlaybackChanged.value = null
    onFileChanged.value = null
    lastAction.value = null
    clockOffsetMs.value = 0
  }

  return {
    myRooms,
    currentRoom,
    members,
    messages,
    sessionToken,
    myMemberId,
    myStatus,
    myRole,
    myCanControl,
    flash,
    hubConnected,
    onPlaybackChanged,
    onFileChanged,
    lastAction,
    clockOffsetMs,
    isHost,
    isApproved,
    canControl,
    pendingMembers,
    approvedMembers,
    serverNow,
    fetchMyRooms,
    createRoom,
    findRoom,
    lookupRoom,
    joinRoom,
    refreshMe,
    restoreToken,
    forgetToken,
    fetchMembers,
    fetchMessages,
    setMemberStatus,
    setMemberControl,
    setFile,
    setPlayback,
    sendChat,
    closeRoom,
    connectHub,
    disconnectHub,
    resetRoomState,
  }
})
