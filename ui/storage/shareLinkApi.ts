// The public side of shared links: a storage file's share link ("/share/<code>") and a public upload
// ("/d/<id>"), and content reports. Codes, ids and tokens are URI-component encoded.
import { API_BASE, API_ORIGIN, apiClient } from '../app/api/client'

export interface LinkFileInfo {
  fileName: string
  fileSize?: number
  contentType?: string
  downloadCount?: number | null
  hasPassword?: boolean
}

export interface ReportReason {
  id?: string
  code?: string
  tr?: string
  en?: string
  label?: string
}

export interface ReportBody {
  url: string
  kind?: string
  fileRef?: string
  reason: string
  details?: string
  email?: string
}

const enc = encodeURIComponent

export const shareLinkApi = {
  shareInfo: (code: string) => apiClient.get<LinkFileInfo>(`/share/${enc(code)}/info`),
  shareVerify: (code: string, password: string) => apiClient.post<{ token?: string; error?: string }>(`/share/${enc(code)}/verify`, { password }),
  shareDownloadUrl: (code: string, token?: string) =>
    `${API_ORIGIN}/share/${enc(code)}/download${token ? `?token=${enc(token)}` : ''}`,
  fileInfo: (id: string) => apiClient.get<LinkFileInfo>(`/files/${enc(id)}/info`),
  fileDownloadUrl: (id: string) => `${API_BASE}/files/download/${enc(id)}`,
}

export const abuseApi = {
  reasons: () => apiClient.get<ReportReason[] | { reasons?: ReportReason[] }>('/abuse/reasons'),
  report: (body: ReportBody) => apiClient.post('/abuse/report', body),
}

export const BUILT_IN_REASONS: ReportReason[] = [
  { id: 'illegal', tr: 'Yasa dışı içerik' },
  { id: 'copyright', tr: 'Telif ihlali' },
  { id: 'spam', tr: 'Spam / zararlı yazılım' },
  { id: 'privacy', tr: 'Kişisel veri / gizlilik' },
  { id: 'other', tr: 'Diğer' },
]

export const reasonKey = (r: ReportReason): string => r.id || r.code || 'other'

export function reasonLabel(r: ReportReason, lang: 'tr' | 'en' = 'tr'): string {
  return (lang === 'en' ? r.en : r.tr) || r.label || r.tr || r.en || reasonKey(r)
}
