import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory, createRouter, type Router } from 'vue-router'
import { applySettings } from '../app/api/config'
import { useAuthStore } from '../app/auth/authStore'
import { FakeHubLink } from '../app/testing/fakeHub'
import * as clipboard from '../app/util/clipboard'
import { fakeStorageService, fail, ok, type FakeStorage } from '../storage/fakeStorageService'
import WatchPartyLobby from './WatchPartyLobby.vue'
import WatchPartyRoom from './WatchPartyRoom.vue'
import { setWatchHubFactory, type Room } from './watchPartyStore'

let service: FakeStorage
let router: Router
const mounted: VueWrapper[] = []
const ROOM: Room = {
  id: 3,
  shortCode: 'ABCD23',
  name: 'Cuma',
  isActive: true,
  currentFileId: 5,
  currentFileStreamId: 's/5',
  currentFileName: 'film.mp4',
  currentFileContentType: 'video/mp4',
  currentFolderId: null,
  playbackPlaying: false,
  playbackTime: 0,
  playbackRate: 1,
  playbackUpdatedAtMs: 0,
}

beforeEach(() => {
  setActivePinia(createPinia())
  applySettings({ apiOrigin: 'https://api.zemlor.test' })
  localStorage.clear()
  service = fakeStorageService()
  setWatchHubFactory((url) => new FakeHubLink(url) as never)
  router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/media/watch-party', component: WatchPartyLobby },
      { path: '/media/watch-party/:code', component: WatchPartyRoom },
    ],
  })
})
afterEach(() => {
  for (const w of mounted.splice(0)) w.unmount()
  document.body.innerHTML = ''
})

async function visit(url: string) {
  await router.push(url)
  const w = mount({ template: '<router-view />' }, { global: { plugins: [router] }, attachTo: document.body })
  mounted.push(w)
  await flushPromises()
  return w
}

function asViewer(extra: Partial<Room> = {}) {
  localStorage.setItem('wp_token_ABCD23', 'stored')
  service.on('GET /watchparty/rooms/by-code/ABCD23', ok({ ...ROOM, ...extra }))
  service.on('POST /watchparty/rooms/by-code/ABCD23/join', ok({ sessionToken: 'yeni', memberId: 7, status: 'approved', role: 'viewer', room: { ...ROOM, ...extra } }))
  service.on('GET /watchparty/rooms/3/me', ok({ memberId: 7, status: 'approved', role: 'viewer', canControl: false }))
  service.on('GET /watchparty/rooms/3/members', ok([{ id: 1, name: 'ev', isGuest: false, role: 'host', status: 'approved', canControl: true }, { id: 7, name: 'Ayla', isGuest: true, role: 'viewer', status: 'approved', canControl: false }]))
  service.on('GET /watchparty/rooms/3/messages', ok([]))
}

describe('watch-party screens', () => {
  it('the lobby finds a code typed in lower case with blanks as its upper-case form, refuses other letters, and tells a closed room', async () => {
    service.on('GET /watchparty/rooms/by-code/ABCD23', ok({ ...ROOM, isActive: false }))
    const w = await visit('/media/watch-party')
    await w.get('[data-test="join-code"]').setValue('  abcd23 ')
    await w.get('[data-test="join"]').trigger('click')
    await flushPromises()
    expect(w.get('[data-test="notice"]').text()).toBe('Bu oda kapatılmış')
    await w.get('[data-test="join-code"]').setValue('../x')
    await w.get('[data-test="join"]').trigger('click')
    await flushPromises()
    expect(w.get('[data-test="notice"]').text()).toBe('Oda bulunamadı')
    expect(service.seen.map((r) => r.path)).toEqual(['/watchparty/rooms/by-code/ABCD23'])
  })

  it('an unknown room shows the not-found card', async () => {
    const w = await visit('/media/watch-party/ZZZZ99')
    expect(w.get('[data-test="card-notfound"]').text()).toContain('Bu kod ile aktif bir oda yok.')
  })

  it('a guest with a stored token joins without the form; a viewer without control gets a bare player', async () => {
    asViewer()
    const w = await visit('/media/watch-party/abcd23')
    const joins = service.sent('POST', '/watchparty/rooms/by-code/ABCD23/join')
    expect(joins).toHaveLength(1)
    expect(w.find('[data-test="card-guest"]').exists()).toBe(false)
    const video = w.get('[data-test="player"]')
    expect(video.attributes('src')).toBe('https://api.zemlor.test/api/storage/preview/s%2F5?wpToken=yeni')
    expect(video.attributes('controlslist')).toBe('nodownload noremoteplayback noplaybackrate')
    expect(w.find('[data-test="controls"]').exists()).toBe(false)
    expect(w.text()).toContain('Üyeler (2)')
  })

  it('a failed join with a stored token forgets it and shows the guest form; an empty name is refused', async () => {
    localStorage.setItem('wp_token_ABCD23', 'eski')
    service.on('GET /watchparty/rooms/by-code/ABCD23', ok(ROOM))
    service.on('POST /watchparty/rooms/by-code/ABCD23/join', fail(400, 'Misafir ismi gerekli'))
    const w = await visit('/media/watch-party/ABCD23')
    expect(localStorage.getItem('wp_token_ABCD23')).toBeNull()
    await w.get('[data-test="guest-join"]').trigger('click')
    expect(w.get('[data-test="notice"]').text()).toBe('İsim gerekli')
  })

  it('chat of blanks sends nothing; copying says when it failed', async () => {
    asViewer()
    vi.spyOn(clipboard, 'copyText').mockResolvedValue(false)
    const w = await visit('/media/watch-party/ABCD23')
    await w.get('[data-test="chat-input"]').setValue('   ')
    await w.get('[data-test="chat-send"]').trigger('click')
    expect(service.sent('POST', '/watchparty/rooms/3/chat')).toEqual([])
    await w.get('[data-test="copy-link"]').trigger('click')
    await flushPromises()
    expect(w.get('[data-test="notice"]').text()).toBe('Link kopyalanamadı')
  })

  it('the host\'s picker refuses a document without a call and sets a video with its folder', async () => {
    useAuthStore().token = 'tok'
    service.on('GET /watchparty/rooms/by-code/ABCD23', ok({ ...ROOM, currentFileStreamId: null, currentFileName: null }))
    service.on('POST /watchparty/rooms/by-code/ABCD23/join', ok({ sessionToken: 't', memberId: 1, status: 'approved', role: 'host', room: { ...ROOM, currentFileStreamId: null } }))
    service.on('GET /watchparty/rooms/3/me', ok({ memberId: 1, status: 'approved', role: 'host', canControl: true }))
    service.on('GET /watchparty/rooms/3/members', ok([]))
    service.on('GET /watchparty/rooms/3/messages', ok([]))
    service.on('GET /storage/items', ok({ items: [{ type: 'folder', id: 8, name: 'Filmler' }, { type: 'file', id: 9, name: 'not.pdf', contentType: 'application/pdf' }] }))
    service.on('GET /storage/items?folderId=8', ok({ items: [{ type: 'file', id: 10, name: 'film.mkv', contentType: 'video/x-matroska' }] }))
    service.on('POST /watchparty/rooms/3/file', ok({ success: true }))
    const w = await visit('/media/watch-party/ABCD23')
    await w.get('[data-test="pick-file"]').trigger('click')
    await flushPromises()
    await w.findAll('[data-test="picker-item"]')[1]!.trigger('click')
    expect(w.get('[data-test="notice"]').text()).toBe('Sadece video/ses dosyaları seçilebilir')
    await w.findAll('[data-test="picker-item"]')[0]!.trigger('click')
    await flushPromises()
    await w.get('[data-test="picker-item"]').trigger('click')
    await flushPromises()
    expect(service.sent('POST', '/watchparty/rooms/3/file').map((r) => r.body)).toEqual([{ fileId: 10, folderId: 8 }])
    expect(w.find('[data-test="picker"]').exists()).toBe(false)
  })
})
