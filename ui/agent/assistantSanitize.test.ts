// @vitest-environment jsdom
// The chat's rendering of hostile answers, on jsdom like the sanitiser's own tests: happy-dom's node
// iterator stops early when a node is removed, which would hide what the web view does.
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { useAuthStore } from '../app/auth/authStore'
import { assistantApi } from './assistantApi'
import { useAssistantStore } from './assistantStore'
import AssistantChat from './AssistantChat.vue'

beforeEach(() => {
  setActivePinia(createPinia())
  useAuthStore().token = 'tok'
  vi.spyOn(assistantApi, 'conversations').mockResolvedValue({ ok: true, status: 200, data: [] })
})
afterEach(() => {
  document.body.innerHTML = ''
})

function say(text: string) {
  const store = useAssistantStore()
  store.messages.push({ id: store.messages.length + 1, at: Date.now(), role: 'assistant', text })
}

describe('AssistantChat with hostile answers', () => {
  it('renders hostile answers without scripts, handlers, script links, frames or forms', async () => {
    const wrapper = mount(AssistantChat, { attachTo: document.body })
    say(
      [
        '**kalın** <script>window.__pwned = 1</script>',
        '<img src="x" onerror="window.__pwned = 2">',
        '[tıkla](javascript:window.__pwned=3) <a href="javascript:alert(1)">a</a>',
        '<iframe src="https://evil.test"></iframe>',
        '<form action="https://evil.test"><input name="p"><button>Gönder</button></form>',
        '<a href="https://ok.test" onclick="window.__pwned=4">güvenli</a>',
        '<svg onload="window.__pwned=5"></svg><style>body{display:none}</style>',
      ].join('\n'),
    )
    await flushPromises()
    const html = wrapper.find('.ac-md').html()
    expect(html).toContain('<strong>kalın</strong>')
    for (const bad of ['<script', 'onerror', 'onclick', 'onload', 'javascript:', '<iframe', '<form', '<svg', '<style', '<button'])
      expect(html.toLowerCase()).not.toContain(bad)
    expect(html).toContain('href="https://ok.test"')
    expect((window as unknown as { __pwned?: number }).__pwned).toBeUndefined()
    wrapper.unmount()
  })

})
