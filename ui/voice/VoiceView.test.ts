import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { defineComponent, h, KeepAlive, nextTick, ref } from 'vue'
import { applySettings, type ApiResult } from '../app/api/client'
import { useAuthStore } from '../app/auth/authStore'
import { installFakeBridge, uninstallFakeBridge, type FakeBridge } from '../app/testing/fakeBridge'
import { voiceApi, type VoiceRoom } from './voiceApi'
import { useVoiceStore } from './voiceStore'
import VoiceView from './VoiceView.vue'

const ok = <T>(data: T): ApiResult<T> => ({ ok: true, status: 200, data }) as ApiResult<T>
const token = { apiKey: 'k', apiSecret: 's', userId: '7', displayName: 'Ayla' }
const room = (roomId: string, extra: Partial<VoiceRoom> = {}): VoiceRoom => ({
  roomId, userCount: 0, maxUsers: 8, hasPassword: false, users: [], ...extra,
})

let fake: FakeBridge
let rooms: VoiceRoom[]
const mounted: VueWrapper[] = []

beforeEach(() => {
  setActivePinia(createPinia())
  applySettings({ apiOrigin: 'https://api.zemlor.test' })
  useAuthStore().token = 'tok'
  rooms = [
    room('açık', { userCount: 1, users: [{ userId: '9', displayName: 'bora', isMuted: false, isSpeaking: true }] }),
    room('gizli', { hasPassword: true, maxUsers: 4 }),
    room('dolu', { userCount: 2, maxUsers: 2 }),
  ]
  fake = installFakeBridge()
  for (const cmd of ['voice_join', 'voice_leave', 'voice_disconnect', 'voice_set_muted', 'voice_set_deafened', 'voice_set_volume', 'voice_set_devices'])
    fake.answer(cmd, null)
  fake.answer('voice_connect', 'client-1')
  fake.answer('voice_devices', { inputs: ['Mik A', 'Mik B'], outputs: ['Hop A'], default_input: 'Mik A', default_output: null })
  vi.spyOn(voiceApi, 'token').mockResolvedValue(ok({ data: token }))
  vi.spyOn(voiceApi, 'rooms').mockImplementation(async () => ok({ data: rooms }))
})
afterEach(() => {
  for (const w of mounted.splice(0)) w.unmount()
  uninstallFakeBridge()
  vi.useRealTimers()
  applySettings({ apiOrigin: '' })
  document.body.innerHTML = ''
})

async function mountView(): Promise<VueWrapper> {
  const wrapper = mount(VoiceView, { attachTo: document.body })
  mounted.push(wrapper)
  await flushPromises()
  return wrapper
}
const body = () => document.body
const q = (sel: string) => body().querySelector(sel) as HTMLElement | null
const roomCard = (w: VueWrapper, id: string) => w.findAll('[data-test="room"]').find((r) => r.get('[data-test="room-name"]').text() === id)!
async function type(sel: string, value: string) {
  const input = q(sel) as HTMLInputElement
  input.value = value
  input.dispatchEvent(new Event('input'))
  await nextTick()
  await nextTick()
}

describe('VoiceView', () => {
  it('asks a signed-out user to sign in, and says it needs the desktop app outside the shell', async () => {
    useAuthStore().token = null
    let w = await mountView()
    expect(w.text()).toBe('Sesli sohbet için giriş yap.')
    useAuthStore().token = 'tok'
    uninstallFakeBridge()
    w.unmount()
    w = await mountView()
    expect(w.text()).toBe('Sesli sohbet yalnız masaüstü uygulamasında çalışır.')
    expect(voiceApi.rooms).not.toHaveBeenCalled()
  })

  it('lists the rooms with their icons, counts and members, and a full room cannot be joined', async () => {
    const w = await mountView()
    expect(w.text()).toContain('Sesli Sohbet')
    expect(w.text()).toContain('Odalar herkese açık; şifreli oda da kurabilirsin. Ses doğrudan UDP ile gider (düşük gecikme).')
    expect(w.findAll('[data-test="room-name"]').map((e) => e.text())).toEqual(['açık', 'gizli', 'dolu'])
    expect(w.findAll('[data-test="room-count"]').map((e) => e.text())).toEqual(['1/8', '0/4', '2/2'])
    expect(w.findAll('[data-test="room-icon"]').map((e) => e.classes().includes('pi-lock'))).toEqual([false, true, false])
    const chip = roomCard(w, 'açık').get('[data-test="chip"]')
    expect([chip.text(), chip.attributes('title'), chip.classes().includes('speaking')]).toEqual(['B', 'bora', true])
    expect(roomCard(w, 'dolu').get('[data-test="room-join"]').attributes('disabled')).toBeDefined()
    expect(roomCard(w, 'açık').get('[data-test="room-join"]').attributes('disabled')).toBeUndefined()
    expect(fake.callsOf('voice_devices')).toHaveLength(1)
    rooms = []
    await w.get('[data-test="refresh"]').trigger('click')
    await flushPromises()
    expect(w.text()).toContain('Şu an açık oda yok. İlk odayı sen kur.')
  })

  it('joins, shows the room with RTT, own row, badges, mute state and volumes, and leaves', async () => {
    const w = await mountView()
    rooms[0]!.users.push({ userId: '7', displayName: 'Ayla', badge: 'gold', isMuted: false, isSpeaking: false })
    rooms[0]!.users[0]!.badge = 'mystery'
    await roomCard(w, 'açık').get('[data-test="room-join"]').trigger('click')
    await flushPromises()
    expect(fake.callsOf('voice_join')[0]!.args).toEqual({ roomId: 'açık', password: null, maxUsers: 8 })
    fake.emit('voice:state', { connected: true, in_room: true, room_id: 'açık', user_count: 2, max_users: 8 })
    fake.emit('voice:rtt', { ms: 150 })
    await nextTick()
    expect(w.get('[data-test="side-room"]').text()).toBe('açık')
    expect(w.get('[data-test="rtt"]').text()).toBe('150 ms')
    expect(w.get('[data-test="rtt"]').classes()).not.toContain('bad')
    fake.emit('voice:rtt', { ms: 151 })
    await nextTick()
    expect(w.get('[data-test="rtt"]').classes()).toContain('bad')
    expect(w.findAll('[data-test="user-name"]').map((e) => e.text())).toEqual(['bora', 'Ayla (sen)'])
    expect(w.findAll('[data-test="user-badge"]').map((e) => e.text())).toEqual(['', 'Altın'])
    expect(w.findAll('[data-test="volume"]')).toHaveLength(1)
    expect(roomCard(w, 'açık').get('[data-test="room-leave"]').text()).toBe('Ayrıl')

    // Speaking: another user by the event, the own row by the microphone level while not muted.
    fake.emit('voice:speaking', { user_id: '9', speaking: true })
    fake.emit('voice:level', { mic: 0.05 })
    await nextTick()
    expect(w.findAll('[data-test="user-row"]').map((r) => r.classes().includes('speaking'))).toEqual([true, true])
    expect((w.get('[data-test="mic-meter"] .voice-meter-bar').element as HTMLElement).style.width).toBe('30%')
    await w.get('[data-test="mute"]').trigger('click')
    await flushPromises()
    expect(w.get('[data-test="mute"]').attributes('title')).toBe('Mikrofonu aç')
    expect(w.findAll('[data-test="user-row"]')[1]!.find('[data-test="user-muted"]').exists()).toBe(true)
    expect(w.findAll('[data-test="user-row"]')[1]!.classes()).not.toContain('speaking')
    await w.get('[data-test="deafen"]').trigger('click')
    await flushPromises()
    expect(w.get('[data-test="deafen"]').attributes('title')).toBe('Sesi aç')

    const slider = w.get('[data-test="volume"]')
    expect((slider.element as HTMLInputElement).value).toBe('1')
    ;(slider.element as HTMLInputElement).value = '1.35'
    await slider.trigger('input')
    expect(fake.callsOf('voice_set_volume').at(-1)!.args).toEqual({ userId: '9', volume: 1.35 })

    await w.get('[data-test="leave"]').trigger('click')
    await flushPromises()
    expect(fake.callsOf('voice_leave')).toHaveLength(1)
    expect(w.text()).toContain('Bir odaya katıl ya da yeni oda kur.')
    await w.get('[data-test="disconnect"]').trigger('click')
    await flushPromises()
    expect(fake.callsOf('voice_disconnect')).toHaveLength(1)
    expect(w.find('[data-test="disconnect"]').exists()).toBe(false)
  })

  it('asks for the password of a locked room and shows a failed join as a flash', async () => {
    const w = await mountView()
    fake.fail('voice_join', 'Odaya katılınamadı (şifre yanlış olabilir)')
    await roomCard(w, 'gizli').get('[data-test="room-join"]').trigger('click')
    await flushPromises()
    expect(fake.callsOf('voice_join')).toHaveLength(0)
    expect(q('[data-test="password-dialog"]')?.textContent).toContain('gizli')
    expect((q('[data-test="join-locked"]') as HTMLButtonElement).disabled).toBe(true)
    await type('[data-test="join-password"]', 'yanlış')
    ;(q('[data-test="join-locked"]') as HTMLButtonElement).click()
    await flushPromises()
    expect(fake.callsOf('voice_join')[0]!.args).toEqual({ roomId: 'gizli', password: 'yanlış', maxUsers: 4 })
    expect(w.get('[data-test="flash"]').text()).toBe('Odaya katılınamadı (şifre yanlış olabilir)')
    expect(q('[data-test="password-dialog"]')).not.toBeNull()
    fake.answer('voice_join', null)
    ;(q('[data-test="join-locked"]') as HTMLButtonElement).click()
    await flushPromises()
    expect(q('[data-test="password-dialog"]')).toBeNull()
  })

  it('creates a room by name, joins it under the id the service gives, and keeps the form on an error', async () => {
    const w = await mountView()
    const create = vi.spyOn(voiceApi, 'createRoom')
    await w.get('[data-test="open-create"]').trigger('click')
    expect((q('[data-test="create-room"]') as HTMLButtonElement).disabled).toBe(true)
    expect(document.activeElement).toBe(q('[data-test="new-room-name"]'))
    create.mockResolvedValueOnce({ ok: false, status: 409, error: 'Bu isimde bir oda zaten var' } as ApiResult<never>)
    await type('[data-test="new-room-name"]', '  Takım  Toplantısı ')
    await type('[data-test="room-capacity"]', '5')
    await type('[data-test="room-password"]', ' gizli ')
    ;(q('[data-test="create-room"]') as HTMLButtonElement).click()
    await flushPromises()
    expect(create).toHaveBeenLastCalledWith('Takım  Toplantısı', 5, 'gizli')
    expect(w.get('[data-test="flash"]').text()).toBe('Bu isimde bir oda zaten var')
    expect(q('[data-test="create-dialog"]')).not.toBeNull()

    // Without an id in the answer the view derives it from the name as the service does.
    create.mockResolvedValueOnce(ok({ data: {} }))
    ;(q('[data-test="create-room"]') as HTMLButtonElement).click()
    await flushPromises()
    expect(q('[data-test="create-dialog"]')).toBeNull()
    expect(fake.callsOf('voice_join').at(-1)!.args).toEqual({ roomId: 'takım-toplantısı', password: 'gizli', maxUsers: 5 })
    await w.get('[data-test="open-create"]').trigger('click')
    expect((q('[data-test="new-room-name"]') as HTMLInputElement).value).toBe('')
    expect((q('[data-test="room-capacity"]') as HTMLInputElement).value).toBe('8')

    create.mockResolvedValueOnce(ok({ data: { roomId: 'sunucunun-adı' } }))
    await type('[data-test="new-room-name"]', 'Başka')
    q('[data-test="new-room-name"]')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }))
    await flushPromises()
    expect(fake.callsOf('voice_join').at(-1)!.args).toEqual({ roomId: 'sunucunun-adı', password: null, maxUsers: 8 })
  })

  it('keeps names and passwords within their wire fields', async () => {
    const w = await mountView()
    await w.get('[data-test="open-create"]').trigger('click')
    await type('[data-test="new-room-name"]', 'ş'.repeat(40))
    expect((q('[data-test="new-room-name"]') as HTMLInputElement).value).toBe('ş'.repeat(32))
    await type('[data-test="room-password"]', 'ğ'.repeat(20))
    expect((q('[data-test="room-password"]') as HTMLInputElement).value).toBe('ğ'.repeat(16))
  })

  it('offers the devices with the default first and applies a choice with the other list kept', async () => {
    const w = await mountView()
    await w.get('[data-test="open-devices"]').trigger('click')
    await flushPromises()
    const options = (sel: string) => [...(q(sel) as HTMLSelectElement).options].map((o) => o.text)
    expect(options('[data-test="input-device"]')).toEqual(['Varsayılan (Mik A)', 'Mik A', 'Mik B'])
    expect(options('[data-test="output-device"]')).toEqual(['Varsayılan', 'Hop A'])
    const input = q('[data-test="input-device"]') as HTMLSelectElement
    input.value = 'Mik B'
    input.dispatchEvent(new Event('change'))
    await flushPromises()
    const output = q('[data-test="output-device"]') as HTMLSelectElement
    output.value = 'Hop A'
    output.dispatchEvent(new Event('change'))
    await flushPromises()
    input.value = ''
    input.dispatchEvent(new Event('change'))
    await flushPromises()
    expect(fake.callsOf('voice_set_devices').map((c) => c.args)).toEqual([
      { input: 'Mik B', output: null },
      { input: 'Mik B', output: 'Hop A' },
      { input: null, output: 'Hop A' },
    ])
    expect(body().textContent).toContain('Mikrofon seviyesi (bağlıyken görünür).')
    ;(q('[data-test="close-devices"]') as HTMLButtonElement).click()
    await nextTick()
    expect(q('[data-test="devices-dialog"]')).toBeNull()
  })

  it('polls while shown, stops when deactivated, and the call goes on', async () => {
    vi.useFakeTimers()
    const shown = ref(true)
    const Host = defineComponent(() => () => h(KeepAlive, null, shown.value ? [h(VoiceView)] : []))
    const w = mount(Host, { attachTo: document.body })
    mounted.push(w)
    await flushPromises()
    await useVoiceStore().join('açık')
    vi.mocked(voiceApi.rooms).mockClear()
    await vi.advanceTimersByTimeAsync(5000)
    expect(voiceApi.rooms).toHaveBeenCalledTimes(1)
    shown.value = false
    await nextTick()
    await vi.advanceTimersByTimeAsync(15000)
    expect(voiceApi.rooms).toHaveBeenCalledTimes(1)
    expect(fake.callsOf('voice_leave')).toHaveLength(0)
    shown.value = true
    await nextTick()
    await flushPromises()
    expect(voiceApi.rooms).toHaveBeenCalledTimes(2)
  })
})
