import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { createMemoryHistory, createRouter } from 'vue-router'
import { apiClient, type ApiResult } from '../app/api/client'
import * as downloads from '../app/downloads/downloadManager'
import type { ChatMessage } from '../app/friends/friendsApi'
import FriendsPanel from './FriendsPanel.vue'
import { useFriendsStore } from '../app/friends/friendsStore'

const mounted: VueWrapper[] = []
let posted: { path: string; body: unknown }[]
let uploads: File[]

const msg = (id: number, fields: Partial<ChatMessage> = {}): ChatMessage => ({
  id, senderId: 2, receiverId: 1, isMine: false, isRead: false, messageType: 'text', content: `m${id}`, createdAt: new Date().toISOString(), ...fields,
})

beforeEach(() => {
  setActivePinia(createPinia())
  posted = []
  uploads = []
  const ok = (data?: unknown) => Promise.resolve({ ok: true, status: 200, data } as ApiResult<never>)
  vi.spyOn(apiClient, 'get').mockImplementation(() => ok({}))
  vi.spyOn(apiClient, 'post').mockImplementation((path, body) => {
    posted.push({ path, body })
    return path === '/chat/messages' ? ok({ message: msg(900, { isMine: true, content: String((body as { content: string }).content) }) }) : ok({})
  })
  vi.spyOn(apiClient, 'upload').mockImplementation((_path, form) => {
    uploads.push(form.get('file') as File)
    return ok({ message: msg(901 + uploads.length, { isMine: true, messageType: 'file', fileName: (form.get('file') as File).name }) })
  })
})
afterEach(() => {
  for (const w of mounted.splice(0)) w.unmount()
  vi.restoreAllMocks()
  document.body.innerHTML = ''
})

async function mountPanel(): Promise<VueWrapper> {
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:p(.*)*', component: { template: '<div/>' } }] })
  const store = useFriendsStore()
  store.friends = [{ id: 1, friendId: 2, username: 'veli', isOnline: true }]
  store.messages[2] = [msg(1, { content: '<img src=x onerror="window.hacked=1"><b>kalın</b>' }), msg(2, { isMine: true, messageType: 'file', fileName: '../../.bashrc', fileId: 'f9', fileSize: 512 })]
  store.hasMore[2] = true
  store.activeFriendId = 2
  const w = mount(FriendsPanel, { attachTo: document.body, global: { plugins: [router] } })
  mounted.push(w)
  await flushPromises()
  return w
}

describe('FriendsPanel', () => {
  it('shows message texts as text, never as HTML', async () => {
    const w = await mountPanel()
    const text = w.findAll('[data-test="message-text"]')[0]!
    expect(text.text()).toBe('<img src=x onerror="window.hacked=1"><b>kalın</b>')
    expect(text.find('img').exists()).toBe(false)
    expect(text.find('b').exists()).toBe(false)
  })

  it('sends on Enter, not on Shift+Enter (which signals typing), and empties the draft', async () => {
    const w = await mountPanel()
    const box = w.get('[data-test="draft"]')
    await box.setValue('  selam  ')
    await box.trigger('keydown', { key: 'Enter', shiftKey: true })
    expect(posted.map((p) => p.path)).toEqual(['/chat/typing/2'])
    await box.trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(posted.find((p) => p.path === '/chat/messages')!.body).toEqual({ receiverId: 2, content: 'selam' })
    expect((box.element as HTMLTextAreaElement).value).toBe('')
    expect(w.findAll('[data-test="message"]')).toHaveLength(3)
  })

  it('sends pasted files one after another and skips the one over 50 MiB', async () => {
    const w = await mountPanel()
    const big = new File(['x'], 'buyuk.bin')
    Object.defineProperty(big, 'size', { value: 52_428_801 })
    const files = [new File(['a'], 'a.txt'), big, new File(['c'], 'c.txt')]
    const event = new Event('paste', { bubbles: true, cancelable: true }) as ClipboardEvent
    Object.defineProperty(event, 'clipboardData', { value: { files } })
    w.get('[data-test="draft"]').element.dispatchEvent(event)
    await flushPromises()
    expect(uploads.map((f) => f.name)).toEqual(['a.txt', 'c.txt'])
    expect(w.get('[data-test="fp-flash"]').text()).toBe('Dosya en fazla 50 MB')
    expect(event.defaultPrevented).toBe(true)
  })

  it('downloads a file message through the download manager under a plain base name', async () => {
    const start = vi.spyOn(downloads, 'startDownload').mockResolvedValue({ ok: true })
    const w = await mountPanel()
    expect(w.get('[data-test="chat-file"]').text()).toContain('512.0 B')
    await w.get('[data-test="chat-file"]').trigger('click')
    expect(start).toHaveBeenCalledWith('/chat/file/f9', '_bashrc')
  })

  it.each([
    [40, true],
    [41, false],
  ])('loads the older page when scrolled to %i px from the top: %s', async (top, loads) => {
    const w = await mountPanel()
    const store = useFriendsStore()
    const older = vi.spyOn(store, 'loadOlder').mockResolvedValue()
    const list = w.get('[data-test="messages"]').element as HTMLElement
    list.scrollTop = top
    await w.get('[data-test="messages"]').trigger('scroll')
    expect(older.mock.calls.length).toBe(loads ? 1 : 0)
  })
})
