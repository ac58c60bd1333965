// The service's friends and direct chat: thin layers over `apiClient`, every member resolving to its
// result object.
import { apiClient, type ApiResult, type BlobResult } from '../api/client'

export type FriendshipStatus = 'none' | 'pending_sent' | 'pending_received' | 'friends'
export type FileId = number | string

export interface Friend {
  id: number
  friendId: number
  username: string
  avatarFileId?: FileId | null
  badge?: string | null
  isOnline?: boolean
  unreadCount?: number
}

export interface IncomingRequest {
  id: number
  senderId: number
  senderUsername: string
  senderAvatarFileId?: FileId | null
  senderBadge?: string | null
  createdAt?: string
}

export interface OutgoingRequest {
  id: number
  receiverUsername: string
  receiverAvatarFileId?: FileId | null
}

export interface UserHit {
  id: number
  username: string
  avatarFileId?: FileId | null
  bio?: string | null
  badge?: string | null
  friendshipStatus: FriendshipStatus
  requestId?: number | null
}

export interface ChatMessage {
  id: number
  senderId: number
  receiverId: number
  senderUsername?: string
  isMine: boolean
  isRead: boolean
  messageType: 'text' | 'image' | 'file'
  content?: string | null
  fileId?: FileId | null
  fileName?: string | null
  fileSize?: number | null
  createdAt: string
}

export interface Conversation {
  friendId: number
  friendUsername: string
  friendAvatarFileId?: FileId | null
  friendBadge?: string | null
  isOnline?: boolean
  unreadCount?: number
  lastMessage?: ChatMessage | null
}

export const MESSAGE_PAGE = 50

export const friendsApi = {
  list: (): Promise<ApiResult<{ friends?: Friend[] }>> => apiClient.get('/friends'),
  counts: (): Promise<ApiResult> => apiClient.get('/friends/count'),
  incoming: (): Promise<ApiResult<{ requests?: IncomingRequest[] }>> => apiClient.get('/friends/requests/incoming'),
  outgoing: (): Promise<ApiResult<{ requests?: OutgoingRequest[] }>> => apiClient.get('/friends/requests/outgoing'),
  search: (query: string): Promise<ApiResult<{ users?: UserHit[] }>> => apiClient.get(`/friends/search?q=${encodeURIComponent(query)}`),
  sendRequest: (userId: number): Promise<ApiResult<{ requestId?: number }>> => apiClient.post('/friends/requests', { userId }),
  accept: (requestId: number): Promise<ApiResult> => apiClient.post(`/friends/requests/${requestId}/accept`),
  reject: (requestId: number): Promise<ApiResult> => apiClient.post(`/friends/requests/${requestId}/reject`),
  cancel: (requestId: number): Promise<ApiResult> => apiClient.del(`/friends/requests/${requestId}`),
  remove: (friendId: number): Promise<ApiResult> => apiClient.del(`/friends/${friendId}`),
  status: (userId: number): Promise<ApiResult<{ status?: FriendshipStatus; requestId?: number | null }>> =>
    apiClient.get(`/friends/status/${userId}`),
}

export const chatApi = {
  conversations: (): Promise<ApiResult<{ conversations?: Conversation[] }>> => apiClient.get('/chat/conversations'),
  messages: (friendId: number, limit = MESSAGE_PAGE, beforeId?: number): Promise<ApiResult<{ messages?: ChatMessage[] }>> =>
    apiClient.get(`/chat/messages/${friendId}?limit=${limit}${beforeId !== undefined ? `&beforeId=${beforeId}` : ''}`),
  send: (friendId: number, content: string): Promise<ApiResult<{ message?: ChatMessage }>> =>
    apiClient.post('/chat/messages', { receiverId: friendId, content }),
  sendFile: (friendId: number, file: File): Promise<ApiResult<{ message?: ChatMessage }>> => {
    const form = new FormData()
    form.append('receiverId', String(friendId))
    form.append('file', file)
    return apiClient.upload('/chat/messages/file', form)
  },
  markRead: (friendId: number): Promise<ApiResult> => apiClient.post(`/chat/read/${friendId}`),
  unread: (): Promise<ApiResult> => apiClient.get('/chat/unread'),
  delete: (messageId: number): Promise<ApiResult> => apiClient.del(`/chat/messages/${messageId}`),
  typing: (friendId: number): Promise<ApiResult> => apiClient.post(`/chat/typing/${friendId}`),
  fileBlob: (fileId: FileId): Promise<BlobResult> => apiClient.getBlob(`/chat/file/${encodeURIComponent(String(fileId))}`),
}
