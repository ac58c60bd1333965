// @vitest-environment node
// The public profile store on its own: a profile that cannot be shown says why in the page's words, the
// friendship is asked only of another user by a signed-in visitor, and a friendship change shows the
// service's refusal under the card and then asks the friendship again.
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { apiClient, type ApiResult } from '../app/api/client'
import { useAuthStore, type AuthUser } from '../app/auth/authStore'
import { usePublicProfileStore, type FriendshipChange } from './publicProfileStore'

type Answer = ApiResult<unknown>
const ok = (data?: unknown): Answer => ({ ok: true, status: 200, data })
const no = (status: number, error = ''): Answer => ({ ok: false, status, error })

let sent: string[]
let answers: Record<string, Answer>

beforeEach(() => {
  setActivePinia(createPinia())
  useAuthStore().token = 'tok'
  sent = []
  answers = { 'GET /auth/profile/veli': ok({ id: 2, username: 'veli' }) }
  const answer = (method: string) => (path: string) => {
    sent.push(`${method} ${path}`)
    return Promise.resolve((answers[`${method} ${path}`] ?? ok({})) as ApiResult<never>)
  }
  vi.spyOn(apiClient, 'get').mockImplementation(answer('GET'))
  vi.spyOn(apiClient, 'post').mockImplementation(answer('POST'))
  vi.spyOn(apiClient, 'del').mockImplementation(answer('DELETE'))
})
afterEach(() => vi.restoreAllMocks())

describe('the public profile store', () => {
  it.each([
    [no(404, 'Not Found'), 'Profil bulunamadı veya gizli.'],
    [no(403, 'Profil gizli'), 'Profil gizli'],
    [no(500), 'Profil yüklenemedi'],
    [ok(null), 'Profil yüklenemedi'],
  ])('a profile answered %j says “%s” and asks no friendship', async (answer, text) => {
    answers['GET /auth/profile/veli'] = answer
    const store = usePublicProfileStore()
    await store.open('veli')
    expect([store.error, store.profile, store.loading, sent]).toEqual([text, null, false, ['GET /auth/profile/veli']])
  })

  it.each([
    ['the own profile, whatever its case', 'tok', 'VELİ'],
    ['a visitor who is not signed in', null, 'ali'],
  ])('asks no friendship for %s', async (_, token, own) => {
    const auth = useAuthStore()
    auth.token = token
    auth.user = { id: 2, username: own } as AuthUser
    const store = usePublicProfileStore()
    await store.open('veli')
    expect([store.profile?.username, store.status, sent]).toEqual(['veli', null, ['GET /auth/profile/veli']])
  })

  it.each([
    { change: 'add', status: { status: 'none' }, call: 'POST /friends/requests', text: 'İstek gönderilemedi' },
    { change: 'cancel', status: { status: 'pending_sent', requestId: 31 }, call: 'DELETE /friends/requests/31', text: 'İptal edilemedi' },
    { change: 'accept', status: { status: 'pending_received', requestId: 32 }, call: 'POST /friends/requests/32/accept', text: 'Kabul edilemedi' },
    { change: 'remove', status: { status: 'accepted' }, call: 'DELETE /friends/2', text: 'Çıkarılamadı' },
  ])('$change: sent, then the friendship asked again; a refusal shows “$text” until the next change', async ({ change, status, call, text }) => {
    answers['GET /friends/status/2'] = ok(status)
    const store = usePublicProfileStore()
    await store.open('veli')
    answers[call] = no(500)
    sent = []
    await store.changeFriendship(change as FriendshipChange)
    expect([sent, store.actionError, store.busy]).toEqual([[call, 'GET /friends/status/2'], text, false])
    answers[call] = ok({})
    answers['GET /friends/status/2'] = ok({ status: 'accepted' })
    await store.changeFriendship(change as FriendshipChange)
    expect([store.actionError, store.status]).toEqual(['', 'accepted'])
  })

  it('sends no answer to a request the service has not named, and forgets everything when the page goes', async () => {
    answers['GET /friends/status/2'] = ok({ status: 'pending_received' })
    const store = usePublicProfileStore()
    await store.open('veli')
    sent = []
    await store.changeFriendship('accept')
    expect(sent).toEqual([])
    store.close()
    expect([store.name, store.profile, store.status, store.requestId]).toEqual(['', null, null, null])
  })
})
