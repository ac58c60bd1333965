// The store `assistant`: the visible conversation and the loop that drives the service's agent in
// steps until it is finished, needs the user (a confirmation or a choice), fails or is stopped. One loop
// at a time; the page and the floating panel share it.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { assistantApi, clientContext, type AgentAnswer, type AgentLink, type AttachedFile, type ConversationSummary } from './assistantApi'
import { failureText } from '../app/api/errors'

export interface AssistantMessage {
  id: number
  at: number
  role: 'user' | 'assistant' | 'tool'
  text: string
  preview?: Record<string, unknown>
  confirm?: boolean
  editSubject?: string
  editBody?: string
  options?: string[]
  links?: AgentLink[]
  error?: boolean
  directive?: string
}

export const MAX_STEPS = 40
export const STOPPED_TEXT = '⏹ Durduruldu.'
export const NO_ANSWER_TEXT = 'Asistan yanıt veremedi.'
export const STEP_LIMIT_TEXT = 'İş çok uzun sürdü, adım sınırına gelindi. "devam et" yazarak sürdürebilirsin.'
export const EMPTY_ANSWER_TEXT = '(boş yanıt)'

/** How long a 429 makes the loop wait, in seconds. */
export function rateLimitWait(retryAfter: number | undefined): number {
  return Math.min(60, retryAfter && retryAfter > 0 ? retryAfter : 10)
}

// Resolves after `ms`, or at once (false) when the signal aborts first.
function waitUnlessAborted(ms: number, signal: AbortSignal): Promise<boolean> {
  return new Promise((resolve) => {
    if (signal.aborted) return resolve(false)
    const timer = setTimeout(() => {
      signal.removeEventListener('abort', onAbort)
      resolve(true)
    }, ms)
    const onAbort = () => {
      clearTimeout(timer)
      resolve(false)
    }
    signal.addEventListener('abort', onAbort, { once: true })
  })
}

export const useAssistantStore = defineStore('assistant', () => {
  const messages = ref<AssistantMessage[]>([])
  const loading = ref(false)
  const continuing = ref(false)
  const uploading = ref(false)
  const attached = ref<AttachedFile | null>(null)
  const pendingToken = ref<string | null>(null)
  const conversationId = ref<number | string | null>(null)
  const conversations = ref<ConversationSummary[]>([])
  const convLoading = ref(false)
  const progressKey = ref('')
  let controller: AbortController | null = null
  let counter = 0

  function push(message: Omit<AssistantMessage, 'id' | 'at'> & { at?: number }): AssistantMessage {
    const full: AssistantMessage = { at: Date.now(), ...message, id: ++counter }
    messages.value.push(full)
    return full
  }

  function handle(answer: AgentAnswer): 'continue' | 'end' {
    if (answer.conversationId !== undefined && answer.conversationId !== null) conversationId.value = answer.conversationId
    if (answer.status === 'continue') {
      continuing.value = true
      pendingToken.value = null
      if (answer.message) push({ role: 'tool', text: answer.message })
      return 'continue'
    }
    continuing.value = false
    const text = answer.message ?? ''
    if (answer.status === 'confirmation') {
      const preview = answer.preview && typeof answer.preview === 'object' ? answer.preview : {}
      const m: Omit<AssistantMessage, 'id' | 'at'> = { role: 'assistant', text, preview, confirm: true }
      if (typeof preview.subject === 'string') m.editSubject = preview.subject
      if (typeof preview.body === 'string') m.editBody = preview.body
      push(m)
      pendingToken.value = answer.resumeToken ?? null
    } else if (answer.status === 'clarification') {
      push({ role: 'assistant', text, options: Array.isArray(answer.options) ? [...answer.options] : [] })
      pendingToken.value = null
    } else {
      const m: Omit<AssistantMessage, 'id' | 'at'> = { role: 'assistant', text: text || EMPTY_ANSWER_TEXT }
      if (Array.isArray(answer.links)) m.links = answer.links
      if (answer.status === 'error') m.error = true
      push(m)
      pendingToken.value = null
    }
    return 'end'
  }

  function leave(text: string, error: boolean): void {
    push(error ? { role: 'assistant', text, error: true } : { role: 'assistant', text })
    pendingToken.value = null
    continuing.value = false
  }

  async function loop(first: Record<string, unknown>): Promise<void> {
    const own = new AbortController()
    controller = own
    loading.value = true
    progressKey.value = ''
    let request: Record<string, unknown> = { ...first, ...(conversationId.value !== null ? { conversationId: conversationId.value } : {}), ...clientContext() }
    let reload = true
    try {
      let step = 0
      let ended = false
      for (; step < MAX_STEPS; step++) {
        const answer = await assistantApi.agent(request, own.signal)
        if (!answer.ok && answer.status === 429 && !own.signal.aborted) {
          const seconds = rateLimitWait(answer.retryAfter)
          push({ role: 'tool', text: `Hız sınırı: ${seconds} sn bekleniyor…` })
          if (!(await waitUnlessAborted(seconds * 1000, own.signal))) {
            leave(STOPPED_TEXT, false)
            reload = false
            return
          }
          continue
        }
        if (!answer.ok) {
          if (answer.status === 0 && own.signal.aborted) leave(STOPPED_TEXT, false)
          else leave(answer.error || NO_ANSWER_TEXT, true)
          reload = false
          return
        }
        if (own.signal.aborted) {
          // Stopped while the answer was on its way: nothing more is sent.
          leave(STOPPED_TEXT, false)
          reload = false
          return
        }
        if (!answer.data || handle(answer.data) === 'end') {
          ended = true
          break
        }
        const next: Record<string, unknown> = {}
        if (conversationId.value !== null) next.conversationId = conversationId.value
        if (answer.data.resumeToken) next.resumeToken = answer.data.resumeToken
        request = { ...next, ...clientContext() }
      }
      if (!ended && continuing.value) {
        continuing.value = false
        push({ role: 'assistant', text: STEP_LIMIT_TEXT, error: true })
      }
    } finally {
      if (reload) void loadConversations()
      loading.value = false
      continuing.value = false
      if (controller === own) controller = null
      progressKey.value = ''
    }
  }

  async function send(typed: string): Promise<void> {
    const text = typed.trim()
    if ((!text && !attached.value) || loading.value || pendingToken.value || uploading.value) return
    const file = attached.value
    push({ role: 'user', text: file ? `📎 ${file.fileName}\n${text}` : text })
    attached.value = null
    const body: Record<string, unknown> = { message: text }
    if (file) body.attachedFile = { ...file }
    await loop(body)
  }

  async function respondConfirm(approve: boolean, message?: AssistantMessage): Promise<void> {
    if (!pendingToken.value || loading.value) return
    const token = pendingToken.value
    for (const m of messages.value) m.confirm = false
    push({ role: 'user', text: approve ? '✅ Onayladım' : '❌ İptal' })
    pendingToken.value = null
    const body: Record<string, unknown> = { resumeToken: token, confirm: approve }
    if (approve && message) body.edits = { subject: message.editSubject, body: message.editBody }
    await loop(body)
  }

  async function pickOption(option: string, message: AssistantMessage): Promise<void> {
    if (loading.value) return
    delete message.options
    push({ role: 'user', text: option })
    await loop({ message: option })
  }

  async function recompose(message: AssistantMessage): Promise<void> {
    const directive = (message.directive ?? '').trim()
    if (!directive || loading.value || !pendingToken.value) return
    const token = pendingToken.value
    for (const m of messages.value) m.confirm = false
    push({ role: 'user', text: `↺ ${directive}` })
    pendingToken.value = null
    await loop({ message: directive, resumeToken: token })
  }

  function stop(): void {
    controller?.abort()
  }

  async function upload(file: File): Promise<string | null> {
    if (uploading.value) return null
    uploading.value = true
    const answer = await assistantApi.upload(file)
    uploading.value = false
    const id = answer.ok ? answer.data?.id : undefined
    if (!answer.ok || id === undefined || id === null) {
      attached.value = null
      return failureText(answer, 'Dosya yüklenemedi')
    }
    attached.value = {
      fileId: id,
      fileName: answer.data?.fileName || file.name,
      contentType: answer.data?.contentType || file.type,
    }
    return null
  }

  async function loadConversations(): Promise<void> {
    convLoading.value = true
    const answer = await assistantApi.conversations()
    convLoading.value = false
    if (answer.ok && Array.isArray(answer.data)) conversations.value = answer.data
  }

  async function open(id: number | string): Promise<boolean> {
    if (loading.value) return false
    const answer = await assistantApi.conversation(id)
    if (!answer.ok || !answer.data) return false
    conversationId.value = id
    pendingToken.value = null
    attached.value = null
    messages.value = (answer.data.messages ?? []).map((m) => {
      const at = Date.parse(m.createdAt ?? '')
      return {
        id: ++counter,
        at: Number.isNaN(at) ? Date.now() : at,
        role: (m.role === 'user' || m.role === 'tool' ? m.role : 'assistant') as AssistantMessage['role'],
        text: String(m.content ?? ''),
      }
    })
    return true
  }

  function newConversation(): void {
    stop()
    messages.value = []
    pendingToken.value = null
    conversationId.value = null
    attached.value = null
  }

  async function rename(id: number | string, title: string): Promise<void> {
    if (await assistantApi.rename(id, title)) await loadConversations()
  }

  async function remove(id: number | string): Promise<void> {
    const answer = await assistantApi.remove(id)
    if (!answer.ok) return
    if (String(conversationId.value) === String(id)) newConversation()
    await loadConversations()
  }

  function onProgress(key: string): void {
    if (loading.value) progressKey.value = key
  }

  return {
    messages,
    loading,
    continuing,
    uploading,
    attached,
    pendingToken,
    conversationId,
    conversations,
    convLoading,
    progressKey,
    send,
    respondConfirm,
    pickOption,
    recompose,
    stop,
    upload,
    loadConversations,
    open,
    newConversation,
    clear: newConversation,
    rename,
    remove,
    onProgress,
  }
})
