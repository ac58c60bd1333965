// The community's shared scripts and app store on the service: thin layers over `apiClient`, every
// member resolving to its result object.
import { API_BASE, apiClient, type ApiResult, type BlobResult } from '../app/api/client'

export interface Script {
  id: number
  title: string
  description?: string | null
  category?: string | null
  fileName: string
  fileSize?: number | null
  downloadCount?: number
  commentCount?: number
  authorName?: string | null
  createdAt?: string | null
  userId?: number
}

export interface Comment {
  id: number
  authorName?: string | null
  username?: string | null
  createdAt?: string | null
  comment: string
  likeCount?: number
  isLiked?: boolean
  rating?: number | null
}

export interface ScriptCategory {
  value: string
  label: string
}

export const SCRIPT_PAGE_SIZE = 20

export const communityScriptsApi = {
  categories: (): Promise<ApiResult<ScriptCategory[]>> => apiClient.get('/community/categories'),
  scripts: (page: number, pageSize: number, category?: string, search?: string): Promise<ApiResult<{ scripts?: Script[]; total?: number; totalPages?: number }>> => {
    let path = `/community?page=${page}&pageSize=${pageSize}`
    if (category && category !== 'all') path += `&category=${encodeURIComponent(category)}`
    if (search) path += `&search=${encodeURIComponent(search)}`
    return apiClient.get(path)
  },
  detail: (id: number): Promise<ApiResult<{ comments?: Comment[] }>> => apiClient.get(`/community/${id}`),
  addComment: (id: number, comment: string): Promise<ApiResult<Comment>> => apiClient.post(`/community/${id}/comments`, { comment }),
  likeComment: (commentId: number): Promise<ApiResult<{ liked?: boolean; likeCount?: number }>> => apiClient.post(`/community/comments/${commentId}/like`),
  upload: (form: FormData): Promise<ApiResult> => apiClient.upload('/community', form),
  update: (id: number, form: FormData): Promise<ApiResult> => apiClient.uploadPut(`/community/${id}`, form),
  remove: (id: number): Promise<ApiResult> => apiClient.del(`/community/${id}`),
  mine: (): Promise<ApiResult<Script[]>> => apiClient.get('/community/mine'),
  blob: (id: number): Promise<BlobResult> => apiClient.getBlob(`/community/${id}/download`),
}

export interface AppMedia {
  id: number
  mediaType: 'screenshot' | 'video' | string
}

export interface App {
  id: number
  name: string
  shortDescription?: string | null
  description?: string | null
  categoryId?: number | null
  categoryName?: string | null
  authorName?: string | null
  downloadCount?: number
  latestVersion?: string | null
  iconFileId?: number | string | null
  coverFileId?: number | string | null
  media?: AppMedia[]
  repoUrl?: string | null
  websiteUrl?: string | null
}

export interface AppFile {
  id: number
  fileType: string
  platform?: string | null
  fileName: string
  fileSize?: number | null
}

export interface AppVersion {
  id: number
  version: string
  changelog?: string | null
  createdAt?: string | null
  files: AppFile[]
}

export interface AppCategory {
  id: number
  name: string
}

export interface AppBody {
  name: string
  shortDescription: string
  description: string
  categoryId: number | null
  repoUrl: string
  websiteUrl: string
}

export interface AppListQuery {
  categoryId?: number | null
  search?: string
  sort?: string
  page?: number
  pageSize?: number
}

function fileForm(file: File, fields: Record<string, string> = {}): FormData {
  const form = new FormData()
  form.append('file', file)
  for (const [key, value] of Object.entries(fields)) if (value) form.append(key, value)
  return form
}

export const communityAppsApi = {
  list: (q: AppListQuery = {}): Promise<ApiResult<{ apps?: App[]; totalPages?: number }>> => {
    const params = new URLSearchParams()
    if (q.categoryId !== undefined && q.categoryId !== null) params.set('categoryId', String(q.categoryId))
    if (q.search) params.set('search', q.search)
    if (q.sort) params.set('sort', q.sort)
    params.set('page', String(q.page ?? 1))
    params.set('pageSize', String(q.pageSize ?? 20))
    return apiClient.get(`/community-apps?${params.toString()}`)
  },
  get: (id: number): Promise<ApiResult<App>> => apiClient.get(`/community-apps/${id}`),
  categories: (): Promise<ApiResult<AppCategory[]>> => apiClient.get('/community-apps/categories'),
  versions: (id: number): Promise<ApiResult<AppVersion[]>> => apiClient.get(`/community-apps/${id}/versions`),
  comments: (id: number, page = 1): Promise<ApiResult<Comment[] | { comments?: Comment[] }>> => apiClient.get(`/community-apps/${id}/comments?page=${page}`),
  createApp: (body: AppBody): Promise<ApiResult<App>> => apiClient.post('/community-apps', body),
  updateApp: (id: number, body: AppBody): Promise<ApiResult> => apiClient.put(`/community-apps/${id}`, body),
  deleteApp: (id: number): Promise<ApiResult> => apiClient.del(`/community-apps/${id}`),
  myApps: (): Promise<ApiResult<App[]>> => apiClient.get('/community-apps/my-apps'),
  uploadIcon: (id: number, file: File): Promise<ApiResult> => apiClient.upload(`/community-apps/${id}/icon`, fileForm(file)),
  uploadCover: (id: number, file: File): Promise<ApiResult> => apiClient.upload(`/community-apps/${id}/cover`, fileForm(file)),
  createVersion: (id: number, body: { version: string; changelog: string }): Promise<ApiResult> => apiClient.post(`/community-apps/${id}/versions`, body),
  deleteVersion: (id: number, versionId: number): Promise<ApiResult> => apiClient.del(`/community-apps/${id}/versions/${versionId}`),
  uploadFile: (versionId: number, file: File, fileType: string, platform: string): Promise<ApiResult> =>
    apiClient.upload(`/community-apps/versions/${versionId}/files`, fileForm(file, { fileType, platform })),
  deleteFile: (fileId: number): Promise<ApiResult> => apiClient.del(`/community-apps/files/${fileId}`),
  uploadMedia: (id: number, file: File, mediaType: string): Promise<ApiResult> => apiClient.upload(`/community-apps/${id}/media`, fileForm(file, { mediaType })),
  deleteMedia: (mediaId: number): Promise<ApiResult> => apiClient.del(`/community-apps/media/${mediaId}`),
  addComment: (id: number, body: { comment: string; rating?: number }): Promise<ApiResult<Comment>> => apiClient.post(`/community-apps/${id}/comments`, body),
  deleteComment: (commentId: number): Promise<ApiResult> => apiClient.del(`/community-apps/comments/${commentId}`),
  toggleCommentLike: (commentId: number): Promise<ApiResult<{ liked?: boolean; likeCount?: number }>> => apiClient.post(`/community-apps/comments/${commentId}/like`),
}

export const iconUrl = (id: number) => `${API_BASE}/community-apps/${id}/icon`
export const coverUrl = (id: number) => `${API_BASE}/community-apps/${id}/cover`
export const mediaUrl = (mediaId: number) => `${API_BASE}/community-apps/media/${mediaId}/serve`
