// The service's mail: the managed mailbox (`/mailbox`) and the mail sessions over the user's accounts
// (`/mail`). A thin layer over `apiClient`: every member answers its result object and never throws.
import { apiClient } from '../app/api/client'

export interface ServerSettings {
  host: string
  port: number
  security: string
}

export interface ManagedMailbox {
  address: string
  username: string
  usedBytes: number
  quotaBytes: number
  locked: boolean
  imap: ServerSettings
  smtp: ServerSettings
}

export interface MailboxAnswer {
  exists: boolean
  mailbox?: ManagedMailbox
  canCreate?: boolean
  error?: string
  message?: string
}

export interface MailSession {
  id: string
  email?: string
}

export interface SavedAccount {
  id: number
  email: string
  isManaged: boolean
}

export interface MailFolder {
  name: string
  unreadCount: number
  totalCount: number
  isInbox: boolean
  isSent: boolean
  isDrafts: boolean
  isSpam: boolean
  isTrash: boolean
}

export interface MailPerson {
  name?: string
  email?: string
}

export interface MessageSummary {
  uniqueId: string
  id?: number | string
  messageId?: string
  from?: MailPerson
  date?: string
  subject?: string
  isRead: boolean
  hasAttachments?: boolean
}

export interface MessagePage {
  messages: MessageSummary[]
  totalCount?: number
  unreadCount?: number
}

export interface MailMessage {
  uniqueId: string
  subject?: string
  from?: MailPerson
  date?: string
  htmlBody?: string | null
  textBody?: string | null
  attachments?: { fileName: string }[]
}

export interface ConnectRequest {
  type: 0 | 1
  host: string
  port: number
  username: string
  email?: string
  password: string
  useSsl: boolean
  smtpHost?: string
  smtpPort: number
}

export interface OutgoingMail {
  to: string
  cc?: string
  subject: string
  body: string
  isHtml: boolean
}

const enc = encodeURIComponent

export const mailApi = {
  mailbox: () => apiClient.get<MailboxAnswer>('/mailbox'),
  createMailbox: () => apiClient.post<ManagedMailbox>('/mailbox', {}),
  resetMailboxPassword: () => apiClient.post<{ password?: string }>('/mailbox/reset-password', {}),
  sessions: () => apiClient.get<MailSession[]>('/mail/sessions'),
  savedAccounts: () => apiClient.get<SavedAccount[]>('/mail/saved-accounts'),
  connect: (request: ConnectRequest) => {
    const body: Record<string, unknown> = { ...request }
    if (!request.email) delete body.email
    if (!request.smtpHost) delete body.smtpHost
    return apiClient.post<MailSession>('/mail/connect', body)
  },
  connectSaved: (id: number) => apiClient.post<MailSession>(`/mail/connect-saved/${id}`),
  deleteSaved: (id: number) => apiClient.del(`/mail/saved-accounts/${id}`),
  disconnect: (sessionId: string) => apiClient.del(`/mail/disconnect/${enc(sessionId)}`),
  folders: (sessionId: string) => apiClient.get<MailFolder[]>(`/mail/folders/${enc(sessionId)}`),
  messages: (sessionId: string, folder: string, page: number, pageSize: number) =>
    apiClient.get<MessagePage>(
      `/mail/messages/${enc(sessionId)}?folder=${enc(folder)}&page=${page}&pageSize=${pageSize}`,
    ),
  message: (sessionId: string, folder: string, uniqueId: string) =>
    apiClient.get<MailMessage>(`/mail/message/${enc(sessionId)}/${enc(folder)}/${enc(uniqueId)}`),
  send: (sessionId: string, mail: OutgoingMail) => {
    const body: Record<string, unknown> = { to: mail.to, subject: mail.subject, body: mail.body, isHtml: mail.isHtml }
    if (mail.cc) body.cc = mail.cc
    return apiClient.post(`/mail/send/${enc(sessionId)}`, body)
  },
  read: (sessionId: string, folder: string, uniqueId: string) =>
    apiClient.put(`/mail/read/${enc(sessionId)}/${enc(folder)}/${enc(uniqueId)}`),
  remove: (sessionId: string, folder: string, uniqueId: string) =>
    apiClient.del(`/mail/message/${enc(sessionId)}/${enc(folder)}/${enc(uniqueId)}`),
}
