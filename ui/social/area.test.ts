import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { socialArea } from './area'

beforeEach(() => setActivePinia(createPinia()))

describe('the social area', () => {
  it('hands a friend request pushed as the page starts to the friends store once it has loaded, and the badge counts it', async () => {
    const badge = socialArea.panels!.friends!.badge
    expect(badge()).toBe(0)
    // The store loads with this first push; the push is not lost meanwhile.
    const handled = socialArea.hubMethods!.ReceiveFriendRequest!({ requestId: 5, senderId: 9, senderUsername: 'deniz', timestamp: '2026-01-02T03:04:05Z' })
    await handled
    await vi.waitFor(() => expect(badge()).toBe(1))
    const { useFriendsStore } = await import('../app/friends/friendsStore')
    expect(useFriendsStore().incoming.map((r) => r.senderUsername)).toEqual(['deniz'])
  })
})
