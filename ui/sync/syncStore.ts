// The `sync` store: what the sync views show (status, devices and their roots, conflicts, activity)
// and the device chosen in the "Dosyalar" tab. Loads never throw: a failed load keeps or empties its
// value, so a view always has something to render.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { listen as listenNative } from '../app/native/bridge'
import { syncApi } from './syncApi'
import { statusView, type ActivityItem, type ConflictView, type DeviceView, type RootView, type StatusView } from './syncRecords'

export const ACTIVITY_LIMIT = 30

export const useSyncStore = defineStore('sync', () => {
  const ready = ref(false)
  const isSetUp = ref(false)
  const status = ref<StatusView>({ state: 'idle', queued: 0 })
  const devices = ref<DeviceView[]>([])
  const rootsByDevice = ref<Record<string, RootView[]>>({})
  const conflicts = ref<ConflictView[]>([])
  const activity = ref<ActivityItem[]>([])
  const selectedDeviceId = ref<string | null>(null)
  let listening = false

  const thisDevice = computed(() => devices.value.find((d) => d.isThis) ?? null)
  const selectedDevice = computed(() => devices.value.find((d) => d.id === selectedDeviceId.value) ?? null)
  const selectedRoots = computed(() => (selectedDeviceId.value ? rootsByDevice.value[selectedDeviceId.value] ?? [] : []))

  async function loadRoots(id: string): Promise<void> {
    let list: RootView[] = []
    try {
      list = await syncApi.roots(id)
    } catch {
      list = []
    }
    rootsByDevice.value = { ...rootsByDevice.value, [id]: list }
  }

  async function loadConflicts(): Promise<void> {
    conflicts.value = await syncApi.conflicts().catch(() => [])
  }

  async function loadActivity(): Promise<void> {
    activity.value = await syncApi.activity(ACTIVITY_LIMIT).catch(() => [])
  }

  async function refresh(): Promise<void> {
    const [s, d, c, a] = await Promise.allSettled([
      syncApi.status(),
      syncApi.devices(),
      syncApi.conflicts(),
      syncApi.activity(ACTIVITY_LIMIT),
    ])
    if (s.status === 'fulfilled') status.value = s.value
    if (d.status === 'fulfilled') devices.value = d.value
    conflicts.value = c.status === 'fulfilled' ? c.value : []
    activity.value = a.status === 'fulfilled' ? a.value : []
    if (!selectedDeviceId.value) selectedDeviceId.value = thisDevice.value?.id ?? devices.value[0]?.id ?? null
    if (selectedDeviceId.value) await loadRoots(selectedDeviceId.value)
  }

  async function init(): Promise<void> {
    isSetUp.value = await syncApi.isSetUp().catch(() => false)
    ready.value = true
    if (isSetUp.value) await refresh()
  }

  async function select(id: string): Promise<void> {
    selectedDeviceId.value = id
    if (!rootsByDevice.value[id]) await loadRoots(id)
  }

  async function pollStatus(): Promise<void> {
    if (!isSetUp.value) return
    try {
      status.value = await syncApi.status()
    } catch {
      // The last status stays until an answer comes.
    }
  }

  function listen(): void {
    if (listening) return
    listening = true
    const quietly = (p: Promise<unknown>) => p.catch(() => {})
    quietly(listenNative('sync:status', ({ payload }) => (status.value = statusView(payload))))
    quietly(listenNative('sync:conflict', () => void loadConflicts()))
    // A pull can find a conflict settled elsewhere (another device, the web page): the list is reread.
    quietly(
      listenNative('sync:changed', () => {
        void loadActivity()
        void loadConflicts()
      }),
    )
  }

  return {
    ready,
    isSetUp,
    status,
    devices,
    rootsByDevice,
    conflicts,
    activity,
    selectedDeviceId,
    thisDevice,
    selectedDevice,
    selectedRoots,
    init,
    refresh,
    loadRoots,
    select,
    pollStatus,
    listen,
  }
})
