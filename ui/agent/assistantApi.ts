// The assistant's endpoints on the service: the agent's steps, attachments, conversations, scheduled
// tasks and the actions waiting for approval.
import { apiClient, type ApiResult } from '../app/api/client'
import { API_BASE, ready } from '../app/api/config'
import { tokenStore } from '../app/api/tokenStore'
import { shellFetch } from '../app/native/http'
import { isNativeShell } from '../app/native/shell'

export interface AttachedFile {
  fileId: number | string
  fileName: string
  contentType: string
}

export interface AgentLink {
  url: string
  label: string
  type?: string
}

export interface AgentAnswer {
  status?: string
  message?: string
  conversationId?: number | string
  resumeToken?: string
  preview?: Record<string, unknown>
  options?: string[]
  links?: AgentLink[]
}

export interface ConversationSummary {
  id: number | string
  title?: string | null
  updatedAt?: string | null
  messageCount?: number
}

export interface ConversationDetail {
  messages?: { role: string; content: string; createdAt?: string }[]
}

export interface AssistantTask {
  id: number | string
  title?: string
  enabled?: boolean
  lastStatus?: string | null
  schedule?: { kind?: string; pathPrefix?: string } | null
  scheduleText?: string
  nextRunLocal?: string | null
  lastRunAt?: string | null
  lastSummary?: string | null
  conversationId?: number | string | null
}

export interface TaskRun {
  id: number | string
  status?: string
  startedAt?: string | null
  pendingCount?: number
  trigger?: string | null
  conversationId?: number | string | null
  summary?: string | null
  error?: string | null
}

export interface PendingAction {
  id: number | string
  status?: string
  resolvedAt?: string | null
  tool?: string
  description?: string
  preview?: Record<string, unknown> | null
  createdAt?: string | null
  taskId?: number | string | null
}

const seg = (id: number | string) => encodeURIComponent(String(id))

async function rename(id: number | string, title: string): Promise<boolean> {
  try {
    await ready()
    const headers: Record<string, string> = { 'Content-Type': 'application/json' }
    const token = await tokenStore.get()
    if (token) headers.Authorization = `Bearer ${token}`
    const init = { method: 'PATCH', headers, body: JSON.stringify({ title }) }
    const url = `${API_BASE}/ai/conversations/${seg(id)}`
    const response = isNativeShell() ? await shellFetch(url, init) : await fetch(url, init)
    return response.status >= 200 && response.status <= 299
  } catch {
    return false
  }
}

export const assistantApi = {
  agent: (body: Record<string, unknown>, signal?: AbortSignal): Promise<ApiResult<AgentAnswer>> =>
    apiClient.postAbortable<AgentAnswer>('/ai/agent', body, signal),
  upload: (file: File): Promise<ApiResult<{ id?: number | string; fileName?: string; contentType?: string }>> => {
    const form = new FormData()
    form.append('file', file)
    return apiClient.upload('/files/upload', form)
  },
  conversations: () => apiClient.get<ConversationSummary[]>('/ai/conversations'),
  conversation: (id: number | string) => apiClient.get<ConversationDetail>(`/ai/conversations/${seg(id)}`),
  rename,
  remove: (id: number | string) => apiClient.del(`/ai/conversations/${seg(id)}`),
  tasks: () => apiClient.get<AssistantTask[]>('/ai/tasks'),
  updateTask: (id: number | string, body: Record<string, unknown>) => apiClient.put(`/ai/tasks/${seg(id)}`, body),
  runTask: (id: number | string) => apiClient.post(`/ai/tasks/${seg(id)}/run`, {}),
  deleteTask: (id: number | string) => apiClient.del(`/ai/tasks/${seg(id)}`),
  taskRuns: (id: number | string, limit = 20) => apiClient.get<TaskRun[]>(`/ai/tasks/${seg(id)}/runs?limit=${limit}`),
  pendingActions: () => apiClient.get<PendingAction[]>('/ai/pending-actions'),
  approveAction: (id: number | string) => apiClient.post(`/ai/pending-actions/${seg(id)}/approve`, {}),
  rejectAction: (id: number | string) => apiClient.post(`/ai/pending-actions/${seg(id)}/reject`, {}),
}

function two(n: number): string {
  return String(n).padStart(2, '0')
}

/** The local time with its UTC offset ("2025-03-01T09:05:00+03:00") and the browser's time-zone name. */
export function clientContext(now: Date = new Date()): { clientTime: string; timeZone: string } {
  const offset = -now.getTimezoneOffset()
  const sign = offset >= 0 ? '+' : '-'
  const abs = Math.abs(offset)
  const clientTime =
    `${String(now.getFullYear()).padStart(4, '0')}-${two(now.getMonth() + 1)}-${two(now.getDate())}` +
    `T${two(now.getHours())}:${two(now.getMinutes())}:${two(now.getSeconds())}${sign}${two(Math.floor(abs / 60))}:${two(abs % 60)}`
  let timeZone = 'UTC'
  try {
    timeZone = Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC'
  } catch {
    timeZone = 'UTC'
  }
  return { clientTime, timeZone }
}
