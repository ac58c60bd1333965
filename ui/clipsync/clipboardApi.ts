// The clipboard pool: listed and managed over the service's REST below "/sync/clipboard" (also on the
// plain web), and this device's clipboard reached through the native commands. REST members resolve
// to the client's result objects; command members resolve to the command's answer or reject with its
// error text.
import { apiClient, type ApiResult } from '../app/api/client'
import { invoke } from '../app/native/bridge'
import type { ClipItem, ClipSettings } from './clipCommands'

export const CLIP_MAX_MB = 50
export const CLIP_PAGE_SIZE = 50

/** One device's share of the pool. */
export interface ClipSummaryRow {
  deviceId: number
  deviceName: string
  platform: string | null
  status: string | null
  count: number
  last: ClipItem | null
}

export const clipboardApi = {
  summary: (): Promise<ApiResult<ClipSummaryRow[]>> => apiClient.get<ClipSummaryRow[]>('/sync/clipboard/summary'),
  list(deviceId?: number | null, before?: number | null, limit = CLIP_PAGE_SIZE): Promise<ApiResult<ClipItem[]>> {
    const q = new URLSearchParams()
    if (deviceId != null) q.set('deviceId', String(deviceId))
    if (before != null) q.set('before', String(before))
    q.set('limit', String(limit))
    return apiClient.get<ClipItem[]>(`/sync/clipboard?${q.toString()}`)
  },
  get: (id: number): Promise<ApiResult<ClipItem>> => apiClient.get<ClipItem>(`/sync/clipboard/${id}`),
  remove: (id: number): Promise<ApiResult> => apiClient.del(`/sync/clipboard/${id}`),
  clear: (deviceId?: number | null): Promise<ApiResult> =>
    apiClient.del(deviceId != null ? `/sync/clipboard?deviceId=${deviceId}` : '/sync/clipboard'),
  downloadPath: (id: number): string => `/sync/clipboard/${id}/download`,
  /** An item's bytes to show (an image's thumbnail), asked for inline. */
  inlineBlob: (id: number) => apiClient.getBlob(`${clipboardApi.downloadPath(id)}?inline=true`),
  settings: (): Promise<ClipSettings> => invoke('clip_settings'),
  setSettings: (s: ClipSettings): Promise<ClipSettings> =>
    invoke('clip_set_settings', {
      autoSend: s.autoSend,
      autoReceiveFrom: s.autoReceiveFrom,
      maxMb: s.maxMb,
      sendText: s.sendText,
      sendImage: s.sendImage,
      sendFile: s.sendFile,
    }),
  start: async (): Promise<void> => {
    await invoke('clip_start')
  },
  sendNow: (): Promise<ClipItem> => invoke('clip_send_now'),
  copy: async (item: ClipItem): Promise<void> => {
    await invoke('clip_copy', { item })
  },
  received: (item: ClipItem): Promise<boolean> => invoke('clip_received', { item }),
}
