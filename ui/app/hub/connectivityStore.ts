// One connectivity label for the frame, from the browser's network state, whether the API answered the
// last request, and whether the notifications hub is connected.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'

export type ConnectivityState = 'offline' | 'online' | 'degraded'

export const useConnectivityStore = defineStore('connectivity', () => {
  // A browser that does not tell is taken to be online.
  const netOnline = ref(typeof navigator === 'undefined' || navigator.onLine !== false)
  /** Null until the first request; then whether the last request got an answer. */
  const apiOk = ref<boolean | null>(null)
  const hubOk = ref(false)
  /** The text of the last failed hub start; empty after a successful start. */
  const hubError = ref('')

  const offline = computed(() => !netOnline.value || apiOk.value === false)
  const label = computed(() => {
    if (!netOnline.value) return 'Ağ bağlantısı yok'
    if (apiOk.value === false) return 'Sunucuya ulaşılamıyor'
    return hubOk.value ? 'Bağlı' : 'Canlı bağlantı yok'
  })
  const state = computed<ConnectivityState>(() => {
    if (offline.value) return 'offline'
    return hubOk.value ? 'online' : 'degraded'
  })

  function reportApi(reached: boolean): void {
    apiOk.value = reached
  }

  function setHub(connected: boolean): void {
    hubOk.value = connected
    // A live hub proves both the network and the service are there.
    if (connected) {
      apiOk.value = true
      netOnline.value = true
    }
  }

  let installed = false
  function install(): void {
    if (installed || typeof window === 'undefined') return
    installed = true
    window.addEventListener('online', () => (netOnline.value = true))
    window.addEventListener('offline', () => (netOnline.value = false))
  }

  return { netOnline, apiOk, hubOk, hubError, offline, label, state, reportApi, setHub, install }
})
