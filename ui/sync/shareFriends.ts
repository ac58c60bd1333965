// The friends a sync share can go to. The friends area provides the list when it is present (its
// store loads the friends); without it the share dialog offers nobody.
export interface ShareFriend {
  friendId: number
  username: string
}

type Provider = () => Promise<ShareFriend[]>

let provider: Provider | null = null

export function setShareFriendsProvider(next: Provider | null): void {
  provider = next
}

export async function shareFriends(): Promise<ShareFriend[]> {
  if (!provider) return []
  try {
    return await provider()
  } catch {
    return []
  }
}
