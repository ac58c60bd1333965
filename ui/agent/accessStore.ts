// The `agentAccess` store: what the access panel shows (the account's devices with a draft of each one's
// settings, the saved connections to choose from, the chosen device's history) and its changes. The
// panel lives in the profile page and in its own page; its state lives as long as the panel (`reset`
// when it goes). Only the answer to the latest ask of each kind is shown, however late an earlier one
// arrives: a slow history of the device chosen before does not replace that of the one chosen now.
import { defineStore } from 'pinia'
import { computed, reactive, ref } from 'vue'
import { connectionProfileApi } from '../app/connections'
import { errorText } from '../app/util/errorText'
import { latestAsk } from '../app/util/latestAsk'
import { ASK_THAT_DEVICE, WIDEN_REFUSED, bodyOf, connectionEntry, draftOf, orderDevices, widens, type ConnectionEntry, type Draft } from './accessPanel'
import { deviceAgentApi, readAgentIdentity, type AgentDevice, type AgentHistoryJob } from './bridge'
import { failureText } from '../app/api/errors'

const clear = (record: Record<number, unknown>) => {
  for (const key of Object.keys(record)) delete record[Number(key)]
}

export const useAgentAccessStore = defineStore('agentAccess', () => {
  const devices = ref<AgentDevice[]>([])
  const hereId = ref<number | null>(null)
  const loading = ref(true)
  const error = ref('')
  const drafts = reactive<Record<number, Draft>>({})
  const saving = reactive<Record<number, boolean>>({})
  // Bumped when a draft returns to its record, so the inputs the user just flipped are drawn anew.
  const revision = reactive<Record<number, number>>({})
  const connections = ref<ConnectionEntry[]>([])
  const selected = ref<number | null>(null)
  const history = ref<AgentHistoryJob[]>([])
  const historyLoading = ref(false)
  const ordered = computed(() => orderDevices(devices.value, hereId.value))

  const devicesAsk = latestAsk()
  const connectionsAsk = latestAsk()
  const historyAsk = latestAsk()

  /** The devices and this device's id; the first load chooses this device (or the first) for the history. */
  async function load(): Promise<void> {
    const mine = devicesAsk.next()
    loading.value = true
    error.value = ''
    const [answer, identity] = await Promise.all([deviceAgentApi.devices(), readAgentIdentity()])
    if (!devicesAsk.isLatest(mine)) return
    hereId.value = identity?.deviceId ?? null
    if (answer.ok && Array.isArray(answer.data)) {
      devices.value = answer.data
      for (const d of answer.data) drafts[d.deviceId] = draftOf(d)
    } else {
      error.value = failureText(answer, 'Cihazlar alınamadı')
    }
    loading.value = false
    if (selected.value === null) {
      const first = ordered.value[0]
      selected.value = hereId.value !== null && devices.value.some((d) => d.deviceId === hereId.value) ? hereId.value : first ? first.deviceId : null
      if (selected.value !== null) void loadHistory()
    }
  }

  async function loadConnections(): Promise<void> {
    const mine = connectionsAsk.next()
    const list: ConnectionEntry[] = []
    for (const type of ['ssh', 'database', 'redis'] as const) {
      const answer = await connectionProfileApi(type).list()
      if (answer.ok && Array.isArray(answer.data)) for (const p of answer.data as Record<string, unknown>[]) list.push(connectionEntry(p, type))
    }
    if (connectionsAsk.isLatest(mine)) connections.value = list
  }

  async function loadHistory(): Promise<void> {
    if (selected.value === null) return
    const mine = historyAsk.next()
    historyLoading.value = true
    const answer = await deviceAgentApi.jobs(selected.value, 50)
    if (!historyAsk.isLatest(mine)) return
    const data = answer.ok ? answer.data : undefined
    history.value = Array.isArray(data) ? data : data && Array.isArray(data.items) ? data.items : []
    historyLoading.value = false
  }

  function select(deviceId: number): void {
    selected.value = deviceId
    void loadHistory()
  }

  function undo(device: AgentDevice): void {
    drafts[device.deviceId] = draftOf(device)
    revision[device.deviceId] = (revision[device.deviceId] ?? 0) + 1
  }

  /**
   * Applies a change to a device's draft and saves it: on this device natively, on another through the
   * service, which may only narrow it. Answers the text to show and whether it was saved (the panel then
   * loads the devices again); a refused or failed change returns the draft to the device's record.
   */
  async function change(device: AgentDevice, apply: (d: Draft) => void): Promise<{ text: string; saved: boolean }> {
    const draft = drafts[device.deviceId] ?? draftOf(device)
    apply(draft)
    drafts[device.deviceId] = draft
    const here = device.deviceId === hereId.value
    if (!here && widens(draft, device)) {
      undo(device)
      return { text: WIDEN_REFUSED, saved: false }
    }
    saving[device.deviceId] = true
    const body = bodyOf(draft)
    let failure: string | null = null
    if (here) {
      try {
        await deviceAgentApi.saveHere(device.deviceId, body)
      } catch (e) {
        failure = errorText(e, 'Kaydedilemedi')
      }
    } else {
      const answer = await deviceAgentApi.saveRemote(device.deviceId, body)
      if (!answer.ok) failure = answer.status === 403 ? 'device_required' : failureText(answer, 'Kaydedilemedi')
    }
    if (failure === null) {
      saving[device.deviceId] = false
      return { text: draft.enabled ? 'Asistan erişimi kaydedildi' : 'Asistan erişimi kapatıldı', saved: true }
    }
    undo(device)
    saving[device.deviceId] = false
    return { text: failure.includes('device_required') ? ASK_THAT_DEVICE : failure, saved: false }
  }

  function reset(): void {
    devicesAsk.drop()
    connectionsAsk.drop()
    historyAsk.drop()
    devices.value = []
    hereId.value = null
    loading.value = true
    error.value = ''
    clear(drafts)
    clear(saving)
    clear(revision)
    connections.value = []
    selected.value = null
    history.value = []
    historyLoading.value = false
  }

  return {
    devices, hereId, loading, error, drafts, saving, revision, connections, selected, history, historyLoading, ordered,
    load, loadConnections, loadHistory, select, change, reset,
  }
})
