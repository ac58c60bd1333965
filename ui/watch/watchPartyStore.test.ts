import { flushPromises } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { applySettings } from '../app/api/config'
import { useAuthStore } from '../app/auth/authStore'
import { FakeHubLink } from '../app/testing/fakeHub'
import { useJobsStore } from '../app/stores/jobsStore'
import { fail, fakeStorageService, ok, type FakeStorage } from '../storage/fakeStorageService'
import { setWatchHubFactory, useWatchPartyStore, type Room } from './watchPartyStore'

let service: FakeStorage
let links: FakeHubLink[]

const room = (id: number, code: string, extra: Partial<Room> = {}): Room => ({
  id,
  shortCode: code,
  name: '',
  isActive: true,
  currentFileId: null,
  currentFileStreamId: null,
  currentFileName: null,
  currentFileContentType: null,
  currentFolderId: null,
  playbackPlaying: false,
  playbackTime: 0,
  playbackRate: 1,
  playbackUpdatedAtMs: 0,
  ...extra,
})

beforeEach(() => {
  setActivePinia(createPinia())
  applySettings({ apiOrigin: 'https://api.zemlor.test' })
  localStorage.clear()
  service = fakeStorageService()
  links = []
  setWatchHubFactory((url) => {
    const link = new FakeHubLink(url)
    links.push(link)
    return link as never
  })
})
afterEach(() => vi.useRealTimers())

function joinable(id: number, code: string, extra: Partial<Room> = {}) {
  service.on(`POST /watchparty/rooms/by-code/${code}/join`, ok({ sessionToken: `tok-${code}`, memberId: 7, status: 'approved', role: 'viewer', room: room(id, code, extra) }))
  service.on(`GET /watchparty/rooms/${id}/me`, ok({ memberId: 7, status: 'approved', role: 'viewer', canControl: false }))
}

describe('watchParty store', () => {
  it('joining keeps the token, starts the jobs entry and asks who it is with the member token', async () => {
    joinable(3, 'ABCD23', { name: 'Cuma' })
    const store = useWatchPartyStore()
    await store.joinRoom('ABCD23')
    expect(localStorage.getItem('wp_token_ABCD23')).toBe('tok-ABCD23')
    const job = useJobsStore().jobs.find((j) => j.id === 'watch-party')!
    expect([job.label, job.path, job.icon]).toEqual(['Party ile İzle: Cuma', '/media/watch-party/ABCD23', 'pi pi-play'])
    expect(vi.mocked((await import('../app/api/client')).apiClient.get).mock.calls.at(-1)).toEqual(['/watchparty/rooms/3/me', { 'X-WP-Token': 'tok-ABCD23' }])
    store.resetRoomState()
    expect(store.currentRoom).toBeNull()
    expect(useJobsStore().jobs.find((j) => j.id === 'watch-party')!.status).toBe('done')
  })

  it('a join needing a guest name raises no flash; other failures do', async () => {
    const store = useWatchPartyStore()
    service.on('POST /watchparty/rooms/by-code/AB12/join', fail(400, 'Misafir ismi gerekli'))
    expect(await store.joinRoom('AB12')).toBeNull()
    expect(store.flash).toBeNull()
    service.on('POST /watchparty/rooms/by-code/AB12/join', fail(410, 'Bu oda kapatılmış'))
    await store.joinRoom('AB12')
    expect(store.flash?.text).toBe('Bu oda kapatılmış')
  })

  it('the hub: the sign-in token in the query, JoinRoom with the member token, one connection for two openings', async () => {
    useAuthStore().token = 'a b'
    joinable(3, 'ABCD23')
    const store = useWatchPartyStore()
    await store.joinRoom('ABCD23')
    await store.connectHub(3)
    await store.connectHub(3)
    expect(links).toHaveLength(1)
    expect(links[0]!.url).toBe('https://api.zemlor.test/hubs/watchparty?access_token=a%20b')
    expect(links[0]!.invoked).toEqual([{ method: 'JoinRoom', args: [3, 'tok-ABCD23'] }])
    expect(store.hubConnected).toBe(true)
  })

  it('a second room re-joins on the same connection, and messages of the first room are dropped', async () => {
    joinable(3, 'AAAA11')
    joinable(4, 'BBBB22')
    const store = useWatchPartyStore()
    await store.joinRoom('AAAA11')
    await store.connectHub(3)
    await store.joinRoom('BBBB22')
    await store.connectHub(4)
    expect(links).toHaveLength(1)
    expect(links[0]!.invoked.map((i) => i.args)).toEqual([[3, 'tok-AAAA11'], [4, 'tok-BBBB22']])
    links[0]!.push('ChatMessage', { id: 1, memberName: 'x', message: 'eski oda', isHost: false, roomId: 3 })
    links[0]!.push('ChatMessage', { id: 2, memberName: 'y', message: 'bu oda', isHost: false, roomId: 4 })
    expect(store.messages.map((m) => m.message)).toEqual(['bu oda'])
  })

  it('hub messages: playback with the last action, members once, the newest 200 messages, closing', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] })
    joinable(3, 'ABCD23')
    const store = useWatchPartyStore()
    await store.joinRoom('ABCD23')
    await store.connectHub(3)
    const link = links[0]!
    link.push('PlaybackChanged', { playing: true, time: 42, rate: 1.5, serverTime: 99, actorId: 8, actorName: 'Ayla', action: 'oynattı' })
    expect([store.currentRoom!.playbackPlaying, store.currentRoom!.playbackTime, store.currentRoom!.playbackRate, store.currentRoom!.playbackUpdatedAtMs]).toEqual([true, 42, 1.5, 99])
    expect(store.lastAction).toMatchObject({ actorName: 'Ayla', action: 'oynattı' })
    vi.advanceTimersByTime(5000)
    expect(store.lastAction).toBeNull()
    link.push('PlaybackChanged', { playing: false, time: 1, actorId: 7, actorName: 'ben', action: 'durdurdu' })
    expect(store.lastAction).toBeNull()

    const member = { id: 9, name: 'Cem', isGuest: true, role: 'viewer', status: 'pending', canControl: false }
    link.push('MemberJoined', member)
    link.push('MemberJoined', member)
    expect(store.members).toHaveLength(1)
    for (let i = 1; i <= 201; i++) link.push('ChatMessage', { id: i, memberName: 'a', message: String(i), isHost: false })
    expect(store.messages).toHaveLength(200)
    expect(store.messages[0]!.message).toBe('2')
    link.push('MemberPermissionChanged', { id: 7, canControl: true })
    expect([store.myCanControl, store.flash?.text]).toEqual([true, 'Kontrol yetkisi verildi'])
    link.push('RoomClosed', null)
    expect([store.currentRoom!.isActive, store.flash?.text]).toEqual([false, 'Oda kapatıldı'])
  })

  it('an approval re-joins the hub and reloads me, members and messages', async () => {
    joinable(3, 'ABCD23')
    service.on('GET /watchparty/rooms/3/members', ok([]))
    service.on('GET /watchparty/rooms/3/messages', ok([]))
    const store = useWatchPartyStore()
    await store.joinRoom('ABCD23')
    await store.connectHub(3)
    links[0]!.push('YourStatusChanged', { status: 'approved' })
    await flushPromises()
    expect(store.flash?.text).toBe('Odaya kabul edildiniz!')
    expect(links[0]!.invoked).toHaveLength(2)
    expect(service.seen.map((r) => r.path).slice(-3)).toEqual(['/watchparty/rooms/3/me', '/watchparty/rooms/3/members', '/watchparty/rooms/3/messages'])
  })

  it('the clock offset comes from the room record', async () => {
    vi.useFakeTimers({ toFake: ['Date'] })
    vi.setSystemTime(1_000_000)
    service.on('GET /watchparty/rooms/by-code/ABCD23', ok(room(3, 'ABCD23', { serverNowMs: 400_000 })))
    const store = useWatchPartyStore()
    await store.lookupRoom('ABCD23')
    expect(store.serverNow()).toBe(400_000)
  })

  it('finds a room of the lobby’s code without opening it, and nothing for a code the service refuses', async () => {
    service.on('GET /watchparty/rooms/by-code/ABCD23', ok(room(3, 'ABCD23', { isActive: false })))
    service.on('GET /watchparty/rooms/by-code/ZZZZ99', fail(404, 'Oda yok'))
    const store = useWatchPartyStore()
    expect((await store.findRoom('ABCD23'))?.isActive).toBe(false)
    expect(await store.findRoom('ZZZZ99')).toBeNull()
    expect(store.currentRoom).toBeNull()
  })
})
