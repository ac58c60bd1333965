// The social area's plug-ins of the frame: the friends popover and sheet with its badge, the store's
// sign-in load and sign-out reset, and the hub's friend and chat pushes.
import { defineAsyncComponent } from 'vue'
import type { AreaDefinition } from '../app/area'
import { useNotificationsStore } from '../app/notifications/notificationsStore'
import { previewOf } from './chatText'
import type { ChatMessage, IncomingRequest } from '../app/friends/friendsApi'
import type { useFriendsStore } from '../app/friends/friendsStore'
import { onDemand } from '../app/util/onDemand'

// The panel (chats, requests, file shares) loads when it is first opened.
const FriendsPanel = defineAsyncComponent(() => import('./FriendsPanel.vue'))
// The friends store loads with the first sign-in step or push, not with the page; the panel's badge
// counts nothing until it has.
const friends = onDemand(() => import('../app/friends/friendsStore'))
const withStore = <R>(use: (store: ReturnType<typeof useFriendsStore>) => R) => friends((m) => use(m.useFriendsStore()))

type Payload = Record<string, unknown>

function payload(args: unknown[]): Payload {
  const first = args[0]
  return first !== null && typeof first === 'object' && !Array.isArray(first) ? (first as Payload) : {}
}

const text = (value: unknown) => (typeof value === 'string' ? value : '')
const present = (value: unknown) => value !== undefined && value !== null && value !== ''

/** The store's record of a pushed friend request, or null when it lacks its ids. */
export function requestOfPush(p: Payload): IncomingRequest | null {
  if (!present(p.requestId) || !present(p.senderId)) return null
  return {
    id: Number(p.requestId),
    senderId: Number(p.senderId),
    senderUsername: text(p.senderUsername),
    senderAvatarFileId: (p.senderAvatarFileId as IncomingRequest['senderAvatarFileId']) ?? null,
    senderBadge: text(p.senderBadge) || null,
    createdAt: text(p.timestamp) || new Date().toISOString(),
  }
}

export const socialArea: AreaDefinition = {
  id: 'social',
  panels: {
    friends: {
      component: FriendsPanel,
      badge: () => friends.loaded.value?.useFriendsStore().badge ?? 0,
      onOpen: () => {
        void withStore((store) => (store.panelOpen = true))
      },
      onClose: () => {
        void withStore((store) => (store.panelOpen = false))
      },
    },
  },
  lifecycle: {
    onSignIn: () => withStore((store) => store.loadAll(true)),
    // A store never loaded holds nobody's friends.
    onSignOut: () => friends.ifStarted((m) => m.useFriendsStore().reset()),
  },
  hubMethods: {
    ReceiveFriendRequest: (...args) => {
      const request = requestOfPush(payload(args))
      if (request) return withStore((store) => store.onFriendRequest(request))
    },
    FriendRequestAccepted: () => withStore((store) => store.onFriendAccepted()),
    FriendRequestRejected: () => withStore((store) => store.refreshRequests()),
    FriendRemoved: (...args) => {
      const id = Number(payload(args).removedByUserId)
      if (Number.isFinite(id)) return withStore((store) => store.onFriendRemoved(id))
    },
    ReceiveChatMessage: (...args) => {
      const message = payload(args) as unknown as ChatMessage
      if (!present(message.id)) return
      return withStore((store) => {
        if (!store.onMessage(message)) return
        useNotificationsStore().add({
          kind: 'info',
          title: text(message.senderUsername) || 'Mesaj',
          message: previewOf(message),
          source: 'chat',
        })
      })
    },
    MessagesRead: (...args) => withStore((store) => store.onRead(Number(payload(args).readByUserId))),
    UserTyping: (...args) => withStore((store) => store.onTyping(Number(payload(args).userId))),
  },
}
