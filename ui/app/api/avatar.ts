// The one address of avatar images in the whole UI: the account page, the friends panel and the game
// manager's member list all show avatars by their file id.
import { API_BASE } from './client'

/** The address of an avatar image (loaded without an authorisation header); empty without a file id. */
export function avatarUrl(fileId: number | string | null | undefined): string {
  if (fileId === null || fileId === undefined || fileId === '') return ''
  return `${API_BASE}/auth/avatar/${encodeURIComponent(String(fileId))}`
}
