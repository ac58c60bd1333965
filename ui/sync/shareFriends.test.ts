// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { apiClient, type ApiResult } from '../app/api/client'
import { setShareFriendsProvider, shareFriends } from './shareFriends'

beforeEach(() => setActivePinia(createPinia()))
afterEach(() => {
  vi.restoreAllMocks()
  setShareFriendsProvider()
})

const ok = <T>(data: T): Promise<ApiResult<T>> => Promise.resolve({ ok: true, status: 200, data } as ApiResult<T>)

describe('the friends a share can go to', () => {
  it('are the friends store’s list, loaded from the service when the dialog asks', async () => {
    const get = vi.spyOn(apiClient, 'get').mockImplementation(((path: string) => {
      if (path === '/friends') return ok({ friends: [{ id: 3, friendId: 9, username: 'bob', isOnline: true, unreadCount: 0 }] })
      return ok({ requests: [], conversations: [] })
    }) as typeof apiClient.get)
    expect(await shareFriends()).toEqual([{ friendId: 9, username: 'bob' }])
    expect(get.mock.calls.map((c) => c[0])).toContain('/friends')
  })

  it('are nobody when the list cannot be loaded, or when a test takes the source away', async () => {
    vi.spyOn(apiClient, 'get').mockResolvedValue({ ok: false, status: 0, error: 'yok' } as ApiResult<never>)
    expect(await shareFriends()).toEqual([])
    setShareFriendsProvider(null)
    expect(await shareFriends()).toEqual([])
  })
})
