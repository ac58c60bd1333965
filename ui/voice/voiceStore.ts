// The voice chat's state: the room list of the service, and the native voice session as its events
// report it. It outlives the voice page, so a call goes on while the user looks at other pages.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { invoke, listen } from '../app/native/bridge'
import { isNativeShell } from '../app/native/shell'
import { useJobsStore } from '../app/stores/jobsStore'
import { errorText } from '../app/util/errorText'
import { voiceApi, voiceServerAddress, type Devices, type VoiceRoom } from './voiceApi'
import { mapApiError } from '../app/api/errors'

export const VOICE_JOB_ID = 'voice-room'
export const VOICE_PATH = '/community/voice'
export const DESKTOP_ONLY_TEXT = 'Sesli sohbet yalnız masaüstü uygulamasında çalışır'
const ERROR_MS = 5000
const POLL_MS = 5000

/** The text of a failed REST answer: its error, else its body's message, else the fallback. */
function restError(result: { ok: boolean; error?: string; body?: unknown }, fallback: string): string {
  if (!result.ok) {
    const text = mapApiError(result, '')
    if (text) return text
  }
  const body = (result as { body?: unknown; data?: unknown }).body ?? (result as { data?: unknown }).data
  const message = body && typeof body === 'object' ? (body as { message?: unknown }).message : undefined
  return typeof message === 'string' && message ? message : fallback
}

export const useVoiceStore = defineStore('voice', () => {
  const rooms = ref<VoiceRoom[]>([])
  const roomsLoading = ref(false)
  const connected = ref(false)
  const connecting = ref(false)
  const roomId = ref<string | null>(null)
  const userCount = ref(0)
  const maxUsers = ref(0)
  const muted = ref(false)
  const deafened = ref(false)
  const micLevel = ref(0)
  const rtt = ref<number | null>(null)
  const error = ref('')
  const speaking = ref<Record<string, boolean>>({})
  const volumes = ref<Record<string, number>>({})
  const devices = ref<Devices | null>(null)
  const selIn = ref<string | null>(null)
  const selOut = ref<string | null>(null)
  const myUserId = ref<string | null>(null)

  const inRoom = computed(() => connected.value && roomId.value !== null)
  const currentRoom = computed(() => rooms.value.find((r) => r.roomId === roomId.value) ?? null)
  const roomUsers = computed(() => currentRoom.value?.users ?? [])

  let errorTimer: ReturnType<typeof setTimeout> | undefined
  function setError(text: string): void {
    error.value = text
    if (errorTimer !== undefined) clearTimeout(errorTimer)
    errorTimer = setTimeout(() => {
      if (error.value === text) error.value = ''
      errorTimer = undefined
    }, ERROR_MS)
  }

  let listening = false
  function installListeners(): void {
    if (listening || !isNativeShell()) return
    listening = true
    void listen('voice:state', ({ payload: p }) => {
      connected.value = p.connected
      roomId.value = p.in_room ? p.room_id : null
      userCount.value = p.user_count
      maxUsers.value = p.max_users
      if (!p.connected) {
        speaking.value = {}
        rtt.value = null
      }
    })
    void listen('voice:speaking', ({ payload: p }) => {
      speaking.value = { ...speaking.value, [p.user_id]: p.speaking }
    })
    void listen('voice:level', ({ payload: p }) => {
      micLevel.value = p.mic
    })
    void listen('voice:rtt', ({ payload: p }) => {
      rtt.value = Math.round(p.ms)
    })
    void listen('voice:error', ({ payload: p }) => setError(p.message))
  }

  async function loadRooms(): Promise<void> {
    roomsLoading.value = true
    const result = await voiceApi.rooms()
    roomsLoading.value = false
    if (result.ok && Array.isArray(result.data?.data)) rooms.value = result.data.data
  }

  let pollTimer: ReturnType<typeof setInterval> | undefined
  function startPolling(): void {
    if (pollTimer !== undefined) return
    pollTimer = setInterval(() => void loadRooms(), POLL_MS)
  }
  function stopPolling(): void {
    if (pollTimer !== undefined) clearInterval(pollTimer)
    pollTimer = undefined
  }

  /** The room's id as the service made it: from its answer when it names one, else null. */
  async function createRoom(name: string, capacity: number, password?: string | null): Promise<{ error: string | null; roomId: string | null }> {
    const result = await voiceApi.createRoom(name, capacity, password)
    if (!result.ok || result.data?.data == null) return { error: restError(result, 'Oda oluşturulamadı'), roomId: null }
    const made = result.data.data.roomId
    await loadRooms()
    return { error: null, roomId: typeof made === 'string' && made ? made : null }
  }

  async function connect(): Promise<string | null> {
    if (!isNativeShell()) return DESKTOP_ONLY_TEXT
    if (connected.value) return null
    installListeners()
    connecting.value = true
    try {
      const result = await voiceApi.token()
      const token = result.ok ? result.data?.data : undefined
      if (!token) return restError(result, 'Ses token alınamadı')
      myUserId.value = token.userId
      const { host, port } = voiceServerAddress()
      await invoke('voice_connect', {
        host,
        port,
        apiKey: token.apiKey,
        apiSecret: token.apiSecret,
        userId: token.userId,
        displayName: token.displayName,
      })
      connected.value = true
      await invoke('voice_set_muted', { muted: muted.value })
      await invoke('voice_set_deafened', { deafened: deafened.value })
      return null
    } catch (e) {
      return errorText(e, 'Bağlanılamadı')
    } finally {
      connecting.value = false
    }
  }

  async function join(id: string, password?: string | null, max?: number | null): Promise<string | null> {
    const failed = await connect()
    if (failed) return failed
    try {
      await invoke('voice_join', { roomId: id, password: password ? password : null, maxUsers: max ?? 16 })
    } catch (e) {
      return typeof e === 'string' && e ? e : 'Odaya katılınamadı'
    }
    roomId.value = id
    useJobsStore().start({
      id: VOICE_JOB_ID,
      label: 'Sesli sohbet: ' + id,
      path: VOICE_PATH,
      icon: 'pi pi-microphone',
      session: true,
      cancel: () => leave(),
    })
    await loadRooms()
    return null
  }

  async function leave(): Promise<void> {
    try {
      await invoke('voice_leave')
    } catch {
      // the room is left on this side anyway
    }
    roomId.value = null
    speaking.value = {}
    useJobsStore().finish(VOICE_JOB_ID)
    await loadRooms()
  }

  async function disconnect(): Promise<void> {
    try {
      await invoke('voice_disconnect')
    } catch {
      // the state resets anyway
    }
    connected.value = false
    roomId.value = null
    speaking.value = {}
    rtt.value = null
    useJobsStore().finish(VOICE_JOB_ID)
  }

  // The switches' commands never fail; a missing shell is the only rejection, and then nothing plays.
  const quietly = (p: Promise<unknown>) => p.catch(() => undefined)

  async function setMuted(m: boolean): Promise<void> {
    muted.value = m
    if (connected.value) await quietly(invoke('voice_set_muted', { muted: m }))
  }

  async function setDeafened(d: boolean): Promise<void> {
    deafened.value = d
    if (d) muted.value = true
    if (connected.value) {
      await quietly(invoke('voice_set_deafened', { deafened: d }))
      await quietly(invoke('voice_set_muted', { muted: muted.value }))
    }
  }

  async function setVolume(userId: string, volume: number): Promise<void> {
    volumes.value = { ...volumes.value, [userId]: volume }
    if (connected.value) await quietly(invoke('voice_set_volume', { userId, volume }))
  }

  async function loadDevices(): Promise<void> {
    if (!isNativeShell()) return
    try {
      devices.value = await invoke('voice_devices')
    } catch {
      // the old list stays
    }
  }

  async function applyDevices(input: string | null, output: string | null): Promise<void> {
    selIn.value = input
    selOut.value = output
    try {
      await invoke('voice_set_devices', { input, output })
    } catch (e) {
      setError(typeof e === 'string' && e ? e : 'Cihaz değiştirilemedi')
    }
  }

  return {
    rooms, roomsLoading, connected, connecting, roomId, userCount, maxUsers, muted, deafened, micLevel, rtt, error,
    speaking, volumes, devices, selIn, selOut, myUserId, inRoom, currentRoom, roomUsers,
    loadRooms, startPolling, stopPolling, createRoom, connect, join, leave, disconnect, setMuted, setDeafened,
    setVolume, loadDevices, applyDevices, setError,
  }
})
