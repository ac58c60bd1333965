// The floating assistant panel's state, shared by the panel, the tasks view and the mobile navigation,
// and the notifier that tells the user about answers that arrive while the panel is minimised.
import { computed, reactive, watch } from 'vue'
import { useNotificationsStore } from '../app/notifications/notificationsStore'
import { onWindowEvent } from '../app/util/events'
import { useAssistantStore } from './assistantStore'

const state = reactive({ panelMin: true, unseen: 0, docked: false })

export const assistantPanelState = {
  get panelMin() {
    return state.panelMin
  },
  get unseen() {
    return state.unseen
  },
  set unseen(n: number) {
    state.unseen = n
  },
  get docked() {
    return state.docked
  },
  visible: computed(() => !state.panelMin),
  open(): void {
    state.docked = false
    state.panelMin = false
    state.unseen = 0
  },
  minimize(): void {
    state.panelMin = true
  },
  toggle(): void {
    if (!state.panelMin) assistantPanelState.minimize()
    else assistantPanelState.open()
  },
  dock(): void {
    state.docked = true
  },
  get store() {
    return useAssistantStore()
  },
}

/** The answer's text as one line of at most 160 characters. */
export function noticeText(text: string): string {
  return Array.from(text.replace(/\s+/g, ' ')).slice(0, 160).join('')
}

let installed = false

export function installAssistantNotifier(): void {
  if (installed) return
  installed = true
  const store = useAssistantStore()
  watch(
    () => store.messages.length,
    (now, before) => {
      if (now <= (before ?? 0) || !state.panelMin) return
      const last = store.messages[store.messages.length - 1]
      if (!last || last.role !== 'assistant') return
      state.unseen++
      useNotificationsStore().add({
        kind: last.error ? 'error' : 'info',
        title: 'Asistan cevap verdi',
        message: noticeText(last.text),
        source: 'assistant',
      })
    },
  )
  watch(
    () => state.panelMin,
    (min) => {
      if (!min) state.unseen = 0
    },
  )
  onWindowEvent('assistant:open', () => {
    state.panelMin = false
    state.unseen = 0
  })
}

export function resetPanelStateForTests(): void {
  installed = false
  state.panelMin = true
  state.unseen = 0
  state.docked = false
}
