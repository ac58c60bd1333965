// The friends a sync share can go to: the friends store's list, loaded when the share dialog opens.
// Tests may put another source in its place.
import { useFriendsStore } from '../app/friends/friendsStore'

export interface ShareFriend {
  friendId: number
  username: string
}

type Provider = () => Promise<ShareFriend[]>

const fromFriendsStore: Provider = async () => {
  const store = useFriendsStore()
  await store.loadAll()
  return store.friends.map((f) => ({ friendId: f.friendId, username: f.username }))
}

let provider: Provider | null = fromFriendsStore

/** Another source of friends; null offers nobody, undefined goes back to the friends store. */
export function setShareFriendsProvider(next?: Provider | null): void {
  provider = next === undefined ? fromFriendsStore : next
}

export async function shareFriends(): Promise<ShareFriend[]> {
  if (!provider) return []
  try {
    return await provider()
  } catch {
    return []
  }
}
