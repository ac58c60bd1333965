import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { applySettings, type ApiResult } from '../app/api/client'
import { useJobsStore } from '../app/stores/jobsStore'
import { installFakeBridge, uninstallFakeBridge, type FakeBridge } from '../app/testing/fakeBridge'
import { voiceApi, type VoiceRoom } from './voiceApi'
import { useVoiceStore } from './voiceStore'

const ok = <T>(data: T): ApiResult<T> => ({ ok: true, status: 200, data }) as ApiResult<T>
const failed = (status: number, error: string, body?: unknown) => ({ ok: false, status, error, body }) as ApiResult<never>
const token = { apiKey: 'k', apiSecret: 's', userId: '7', displayName: 'Ayla' }
const room = (roomId: string, extra: Partial<VoiceRoom> = {}): VoiceRoom => ({
  roomId, userCount: 1, maxUsers: 8, hasPassword: false, users: [], ...extra,
})

let fake: FakeBridge

beforeEach(() => {
  setActivePinia(createPinia())
  applySettings({ apiOrigin: 'https://api.zemlor.test' })
  fake = installFakeBridge()
  for (const cmd of ['voice_join', 'voice_leave', 'voice_disconnect', 'voice_set_muted', 'voice_set_deafened', 'voice_set_volume', 'voice_set_devices'])
    fake.answer(cmd, null)
  fake.answer('voice_connect', 'client-1')
  vi.spyOn(voiceApi, 'token').mockResolvedValue(ok({ data: token }))
  vi.spyOn(voiceApi, 'rooms').mockResolvedValue(ok({ data: [room('oda')] }))
})
afterEach(() => {
  uninstallFakeBridge()
  vi.useRealTimers()
  applySettings({ apiOrigin: '' })
})

const calls = () => fake.calls.map((c) => [c.cmd, c.args])

describe('voice store', () => {
  it('connects with the token and the API host, then sends the switches kept while not connected', async () => {
    const voice = useVoiceStore()
    await voice.setMuted(true)
    await voice.setVolume('9', 1.5)
    expect(fake.calls).toEqual([])
    expect(await voice.join('oda', '', undefined)).toBeNull()
    expect(calls()).toEqual([
      ['voice_connect', { host: 'api.zemlor.test', port: 7777, apiKey: 'k', apiSecret: 's', userId: '7', displayName: 'Ayla' }],
      ['voice_set_muted', { muted: true }],
      ['voice_set_deafened', { deafened: false }],
      ['voice_join', { roomId: 'oda', password: null, maxUsers: 16 }],
    ])
    expect(voice.myUserId).toBe('7')
    expect(voice.roomId).toBe('oda')
    expect(voice.currentRoom?.roomId).toBe('oda')
    expect(voice.volumes).toEqual({ '9': 1.5 })
    expect(useJobsStore().jobs.map((j) => [j.id, j.label, j.path, j.icon])).toEqual([
      ['voice-room', 'Sesli sohbet: oda', '/community/voice', 'pi pi-microphone'],
    ])
    // A second join does not connect again.
    fake.calls.length = 0
    await voice.join('başka', 'gizli', 4)
    expect(calls()).toEqual([['voice_join', { roomId: 'başka', password: 'gizli', maxUsers: 4 }]])
  })

  it('answers the texts of failures at each step', async () => {
    const voice = useVoiceStore()
    vi.mocked(voiceApi.token).mockResolvedValueOnce(failed(500, 'Sunucu hatası'))
    expect(await voice.connect()).toBe('Sunucu hatası')
    vi.mocked(voiceApi.token).mockResolvedValueOnce(ok({ message: 'Ses kapalı' }))
    expect(await voice.connect()).toBe('Ses kapalı')
    vi.mocked(voiceApi.token).mockResolvedValueOnce(ok({}))
    expect(await voice.connect()).toBe('Ses token alınamadı')
    fake.fail('voice_connect', 'Ses sunucusuna ulaşılamadı (UDP portu kapalı olabilir)')
    expect(await voice.join('oda')).toBe('Ses sunucusuna ulaşılamadı (UDP portu kapalı olabilir)')
    fake.fail('voice_connect', { code: 1 })
    expect(await voice.connect()).toBe('Bağlanılamadı')
    expect(voice.connecting).toBe(false)
    expect(voice.connected).toBe(false)
    fake.answer('voice_connect', 'c')
    fake.fail('voice_join', 'Odaya katılınamadı (şifre yanlış olabilir)')
    expect(await voice.join('oda', 'x')).toBe('Odaya katılınamadı (şifre yanlış olabilir)')
    fake.fail('voice_join', new Error('?'))
    expect(await voice.join('oda', 'x')).toBe('Odaya katılınamadı')
    expect(voice.roomId).toBeNull()
    expect(useJobsStore().jobs).toEqual([])
  })

  it('refuses outside the shell', async () => {
    uninstallFakeBridge()
    const voice = useVoiceStore()
    expect(await voice.connect()).toBe('Sesli sohbet yalnız masaüstü uygulamasında çalışır')
    await voice.loadDevices()
    expect(voice.devices).toBeNull()
  })

  it('follows the native events once listening, clearing speakers and RTT when the session ends', async () => {
    const voice = useVoiceStore()
    fake.emit('voice:level', { mic: 0.5 })
    expect(voice.micLevel).toBe(0)
    await voice.connect()
    await voice.connect()
    expect(fake.listenerCount('voice:state')).toBe(1)
    fake.emit('voice:state', { connected: true, in_room: true, room_id: 'oda', user_count: 3, max_users: 8 })
    fake.emit('voice:speaking', { user_id: 'b', speaking: true })
    fake.emit('voice:rtt', { ms: 41.6 })
    fake.emit('voice:level', { mic: 0.25 })
    expect([voice.inRoom, voice.roomId, voice.userCount, voice.maxUsers, voice.rtt, voice.micLevel]).toEqual([true, 'oda', 3, 8, 42, 0.25])
    expect(voice.speaking).toEqual({ b: true })
    fake.emit('voice:state', { connected: true, in_room: false, room_id: null, user_count: 0, max_users: 0 })
    expect([voice.inRoom, voice.roomId, voice.rtt]).toEqual([false, null, 42])
    fake.emit('voice:state', { connected: false, in_room: false, room_id: null, user_count: 0, max_users: 0 })
    expect([voice.connected, voice.rtt, voice.speaking]).toEqual([false, null, {}])
  })

  it('shows a native error for 5 s unless another replaced it', async () => {
    vi.useFakeTimers()
    const voice = useVoiceStore()
    await voice.connect()
    fake.emit('voice:error', { message: 'Oda dolu' })
    expect(voice.error).toBe('Oda dolu')
    vi.advanceTimersByTime(3000)
    voice.setError('Başka')
    vi.advanceTimersByTime(2500)
    expect(voice.error).toBe('Başka')
    vi.advanceTimersByTime(2500)
    expect(voice.error).toBe('')
  })

  it('deafening mutes too and undeafening keeps the microphone muted', async () => {
    const voice = useVoiceStore()
    await voice.connect()
    fake.calls.length = 0
    await voice.setDeafened(true)
    await voice.setDeafened(false)
    expect([voice.muted, voice.deafened]).toEqual([true, false])
    expect(calls()).toEqual([
      ['voice_set_deafened', { deafened: true }],
      ['voice_set_muted', { muted: true }],
      ['voice_set_deafened', { deafened: false }],
      ['voice_set_muted', { muted: true }],
    ])
    await voice.setVolume('9', 0.35)
    expect(calls().at(-1)).toEqual(['voice_set_volume', { userId: '9', volume: 0.35 }])
  })

  it('leaves and disconnects whatever the native side answers, and the jobs entry leaves the room', async () => {
    const voice = useVoiceStore()
    await voice.join('oda')
    fake.fail('voice_leave', 'Bağlı değil')
    const jobs = useJobsStore()
    await jobs.cancelPath('/community/voice')
    expect(fake.callsOf('voice_leave')).toHaveLength(1)
    expect(voice.roomId).toBeNull()
    await voice.join('oda')
    fake.emit('voice:rtt', { ms: 5 })
    fake.fail('voice_disconnect', 'x')
    await voice.disconnect()
    expect([voice.connected, voice.roomId, voice.rtt, voice.speaking]).toEqual([false, null, null, {}])
  })

  it('loads rooms only from a list answer and polls every 5 s once', async () => {
    vi.useFakeTimers()
    const voice = useVoiceStore()
    await voice.loadRooms()
    expect(voice.rooms.map((r) => r.roomId)).toEqual(['oda'])
    vi.mocked(voiceApi.rooms).mockResolvedValueOnce(ok({ data: 'no' as never }))
    await voice.loadRooms()
    vi.mocked(voiceApi.rooms).mockResolvedValueOnce(failed(500, 'x'))
    await voice.loadRooms()
    expect(voice.rooms.map((r) => r.roomId)).toEqual(['oda'])
    vi.mocked(voiceApi.rooms).mockClear()
    voice.startPolling()
    voice.startPolling()
    await vi.advanceTimersByTimeAsync(10_000)
    expect(voiceApi.rooms).toHaveBeenCalledTimes(2)
    voice.stopPolling()
    await vi.advanceTimersByTimeAsync(10_000)
    expect(voiceApi.rooms).toHaveBeenCalledTimes(2)
  })

  it('creates rooms and takes the id the service answers', async () => {
    const voice = useVoiceStore()
    const create = vi.spyOn(voiceApi, 'createRoom')
    create.mockResolvedValueOnce(ok({ data: { roomId: 'takım-1' } }))
    expect(await voice.createRoom('Takım', 4, null)).toEqual({ error: null, roomId: 'takım-1' })
    create.mockResolvedValueOnce(ok({ data: {} }))
    expect(await voice.createRoom('Takım', 4, null)).toEqual({ error: null, roomId: null })
    create.mockResolvedValueOnce(failed(409, 'Bu isimde bir oda zaten var'))
    expect((await voice.createRoom('Takım', 4, null)).error).toBe('Bu isimde bir oda zaten var')
    create.mockResolvedValueOnce(ok({ message: 'Kota doldu' }))
    expect((await voice.createRoom('Takım', 4, null)).error).toBe('Kota doldu')
    create.mockResolvedValueOnce(failed(0, 'Empty reply from server'))
    expect((await voice.createRoom('Takım', 4, null)).error).toBe('Sunucuya ulaşılamadı')
    create.mockResolvedValueOnce(failed(500, ''))
    expect((await voice.createRoom('Takım', 4, null)).error).toBe('Oda oluşturulamadı')
  })

  it('lists devices and shows a failed device change', async () => {
    const voice = useVoiceStore()
    const devices = { inputs: ['a'], outputs: ['b'], default_input: 'a', default_output: null }
    fake.answer('voice_devices', devices)
    await voice.loadDevices()
    expect(voice.devices).toEqual(devices)
    fake.fail('voice_devices', 'x')
    await voice.loadDevices()
    expect(voice.devices).toEqual(devices)
    fake.fail('voice_set_devices', 'Mikrofon açılamadı: meşgul')
    await voice.applyDevices('a', null)
    expect([voice.selIn, voice.selOut, voice.error]).toEqual(['a', null, 'Mikrofon açılamadı: meşgul'])
    fake.fail('voice_set_devices', 42)
    await voice.applyDevices(null, 'b')
    expect(voice.error).toBe('Cihaz değiştirilemedi')
    expect(fake.callsOf('voice_set_devices').map((c) => c.args)).toEqual([{ input: 'a', output: null }, { input: null, output: 'b' }])
  })
})
