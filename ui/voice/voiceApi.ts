// The voice chat's REST calls (credentials and rooms), the voice server's address, and the native voice
// commands and events as the command map knows them.
import { API_BASE, apiClient, type ApiResult } from '../app/api/client'
import { watch, type Ref } from 'vue'
import { areaHooks } from '../app/frame/areaHooks'

export interface VoiceToken {
  apiKey: string
  apiSecret: string
  userId: string
  displayName: string
}

export interface VoiceRoomUser {
  userId: string
  displayName: string
  avatarFileId?: number | string | null
  badge?: string | null
  isMuted: boolean
  isSpeaking: boolean
}

export interface VoiceRoom {
  roomId: string
  userCount: number
  maxUsers: number
  hasPassword: boolean
  users: VoiceRoomUser[]
}

/** An answer body that wraps its payload in `data`, with the service's `message`. */
export interface Wrapped<T> {
  data?: T
  message?: string
}

export const voiceApi = {
  token: (): Promise<ApiResult<Wrapped<VoiceToken>>> => apiClient.get('/voicechat/web/token'),
  rooms: (): Promise<ApiResult<Wrapped<VoiceRoom[]>>> => apiClient.get('/voicechat/web/rooms'),
  createRoom: (name: string, maxUsers: number, password?: string | null): Promise<ApiResult<Wrapped<Partial<VoiceRoom>>>> =>
    apiClient.post('/voicechat/web/rooms', { name, maxUsers, password: password ? password : null }),
}

/** The voice server: the API host's name, port 7777. */
export function voiceServerAddress(): { host: string; port: number } {
  let host = ''
  try {
    host = new URL(API_BASE).hostname.replace(/^\[(.*)\]$/, '$1')
  } catch {
    host = ''
  }
  return { host, port: 7777 }
}

/** The address of an avatar image; empty without a file id. The account area's rule when it is there. */
export function avatarUrl(fileId: number | string | null | undefined): string {
  if (fileId == null || fileId === '') return ''
  return areaHooks.avatarUrl ? areaHooks.avatarUrl(fileId) : `${API_BASE}/auth/avatar/${fileId}`
}

/** The id the service gives a room made with this name: trimmed, in lower case, each run of blanks one "-". */
export function roomIdFromName(name: string): string {
  return name.trim().toLocaleLowerCase('tr').replace(/\s+/g, '-')
}

const encoder = new TextEncoder()

export function utf8Length(text: string): number {
  return encoder.encode(text).length
}

/** The longest start of `text`, in whole characters, whose measure stays within `limit` bytes. */
export function fitBytes(text: string, limit: number, measure: (t: string) => number = utf8Length): string {
  if (measure(text) <= limit) return text
  const chars = [...text]
  let lo = 0
  let hi = chars.length
  while (lo < hi) {
    const mid = Math.ceil((lo + hi) / 2)
    if (measure(chars.slice(0, mid).join('')) <= limit) lo = mid
    else hi = mid - 1
  }
  return chars.slice(0, lo).join('')
}

/** Keeps a text field's value within `limit` bytes as the user types (see fitBytes). */
export function keepWithinBytes(text: Ref<string>, limit: number, measure: (t: string) => number = utf8Length): void {
  watch(text, (v) => {
    const fitted = fitBytes(v, limit, measure)
    if (fitted !== v) text.value = fitted
  })
}

/** The wire's fields: a room id of 64 bytes and a password of 32. */
export const ROOM_ID_BYTES = 64
export const PASSWORD_BYTES = 32

/** `Devices`, the answer of `voice_devices` (snake_case keys as the native side sends them). */
export interface Devices {
  inputs: string[]
  outputs: string[]
  default_input: string | null
  default_output: string | null
}

export interface VoiceStateEv {
  connected: boolean
  in_room: boolean
  room_id: string | null
  user_count: number
  max_users: number
}

declare module '../app/native/commands' {
  interface CommandMap {
    voice_connect: {
      args: { host: string; port: number; apiKey: string; apiSecret: string; userId: string; displayName: string }
      answer: string
    }
    voice_join: { args: { roomId: string; password?: string | null; maxUsers?: number | null }; answer: null }
    voice_leave: { args: void; answer: null }
    voice_disconnect: { args: void; answer: null }
    voice_mute_player: { args: { userId: string; mute: boolean }; answer: null }
    voice_set_muted: { args: { muted: boolean }; answer: null }
    voice_set_deafened: { args: { deafened: boolean }; answer: null }
    voice_set_volume: { args: { userId: string; volume: number }; answer: null }
    voice_set_devices: { args: { input?: string | null; output?: string | null }; answer: null }
    voice_devices: { args: void; answer: Devices }
  }
  interface EventMap {
    'voice:state': VoiceStateEv
    'voice:speaking': { user_id: string; speaking: boolean }
    'voice:level': { mic: number }
    'voice:rtt': { ms: number }
    'voice:error': { message: string }
  }
}
