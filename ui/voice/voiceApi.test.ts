// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest'
import { apiClient, applySettings } from '../app/api/client'
import { registerAvatarUrl, resetAreaHooksForTests } from '../app/frame/areaHooks'
import { avatarUrl, fitBytes, roomIdFromName, utf8Length, voiceApi, voiceServerAddress } from './voiceApi'

afterEach(() => {
  resetAreaHooksForTests()
  applySettings({ apiOrigin: '' })
})

describe('voiceApi', () => {
  it('asks the service for the token and the rooms, and sends a new room with a null password when empty', async () => {
    const get = vi.spyOn(apiClient, 'get').mockResolvedValue({ ok: true, status: 200, data: { data: [] } })
    const post = vi.spyOn(apiClient, 'post').mockResolvedValue({ ok: true, status: 200, data: { data: {} } })
    await voiceApi.token()
    await voiceApi.rooms()
    await voiceApi.createRoom('Oda', 4, '')
    await voiceApi.createRoom('Oda', 4, 'gizli')
    expect(get.mock.calls).toEqual([['/voicechat/web/token'], ['/voicechat/web/rooms']])
    expect(post.mock.calls).toEqual([
      ['/voicechat/web/rooms', { name: 'Oda', maxUsers: 4, password: null }],
      ['/voicechat/web/rooms', { name: 'Oda', maxUsers: 4, password: 'gizli' }],
    ])
  })

  it.each([
    ['https://api.zemlor.test', 'api.zemlor.test'],
    ['http://127.0.0.9:4100', '127.0.0.9'],
    ['http://[::1]:4100', '::1'],
  ])('finds the voice server at the API host %s on port 7777', (origin, host) => {
    applySettings({ apiOrigin: origin })
    expect(voiceServerAddress()).toEqual({ host, port: 7777 })
  })

  it('gives avatar addresses below the API, or by the account area rule once it is there', () => {
    applySettings({ apiOrigin: 'https://api.zemlor.test' })
    expect(avatarUrl(12)).toBe('https://api.zemlor.test/api/auth/avatar/12')
    expect(avatarUrl(null)).toBe('')
    expect(avatarUrl('')).toBe('')
    registerAvatarUrl((id) => `/a/${id}`)
    expect(avatarUrl('x')).toBe('/a/x')
  })

  it.each([
    ['  Takım  Toplantısı ', 'takım-toplantısı'],
    ['ILIK\tSU', 'ılık-su'],
    ['tek', 'tek'],
  ])('names the room of %j %j', (name, id) => {
    expect(roomIdFromName(name)).toBe(id)
  })

  it('cuts texts to a byte limit on whole characters', () => {
    expect(fitBytes('abc', 3)).toBe('abc')
    expect(fitBytes('şşş', 5)).toBe('şş')
    expect(fitBytes('a😀b', 4)).toBe('a')
    expect(fitBytes('a😀b', 5)).toBe('a😀')
    const name = 'Ç'.repeat(40)
    const fitted = fitBytes(name, 64, (t) => utf8Length(roomIdFromName(t)))
    expect(fitted).toBe('Ç'.repeat(32))
  })
})
