// The `clipboard` store: the calls of the clipboard tab and what they give (the pool's summary per device,
// each opened device's items, the thumbnails, this device's clipboard settings). The tab renders this
// state and calls the actions; it keeps only what belongs to its elements (which devices are open, the
// size field, the clear dialog). An action that says how it went answers its text, which the tab passes
// up to the page's flash line. The state lives as long as the tab: `reset` runs when it goes and
// revokes the thumbnails' addresses.
//
// The summary keeps the answer of its latest request, and a device's page is dropped when the device was
// cleared while it loaded: a late answer would otherwise put back what the user has since removed.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { startDownload } from '../app/downloads/downloadManager'
import { isNativeShell } from '../app/platform'
import { errorText } from '../app/util/errorText'
import { latestAsk, type LatestAsk } from '../app/util/latestAsk'
import { CLIP_PAGE_SIZE, clipboardApi, type ClipSummaryRow } from './clipboardApi'
import type { ClipItem, ClipSettings } from './clipCommands'
import { clampMb, type ClipRemoved } from './clipText'

const DEFAULT_SETTINGS: ClipSettings = { autoSend: false, autoReceiveFrom: [], maxMb: 20, sendText: true, sendImage: true, sendFile: true }

/** A device's id and name, for naming a device the summary did not list yet. */
export interface ClipKnownDevice {
  id: string
  name: string
}

export const useClipboardStore = defineStore('clipboard', () => {
  const rows = ref<ClipSummaryRow[]>([])
  const loading = ref(true)
  const settings = ref<ClipSettings>({ ...DEFAULT_SETTINGS })
  const rowThumbs = ref<Record<number, string>>({})
  const itemThumbs = ref<Record<number, string>>({})
  const lists = ref<Record<number, ClipItem[]>>({})
  const hasMore = ref<Record<number, boolean>>({})
  const listLoading = ref<Record<number, boolean>>({})

  const total = computed(() => rows.value.reduce((sum, r) => sum + r.count, 0))

  const summaryAsks = latestAsk()
  const pageAsks = new Map<number, LatestAsk>()
  const pageAsksOf = (deviceId: number) => {
    let asks = pageAsks.get(deviceId)
    if (!asks) pageAsks.set(deviceId, (asks = latestAsk()))
    return asks
  }
  const dropPages = (deviceId?: number) => {
    if (deviceId === undefined) pageAsks.forEach((asks) => asks.drop())
    else pageAsks.get(deviceId)?.drop()
  }

  async function loadThumb(which: 'row' | 'item', item: ClipItem): Promise<void> {
    const map = which === 'row' ? rowThumbs : itemThumbs
    if (map.value[item.id] !== undefined) return
    try {
      const result = await clipboardApi.inlineBlob(item.id)
      if (result.ok && result.blob && map.value[item.id] === undefined)
        map.value = { ...map.value, [item.id]: URL.createObjectURL(result.blob) }
    } catch {
      // A missing thumbnail leaves the kind's icon in its place.
    }
  }

  async function loadSummary(): Promise<void> {
    const ask = summaryAsks.next()
    loading.value = true
    const result = await clipboardApi.summary()
    if (!summaryAsks.isLatest(ask)) return
    rows.value = result.ok && Array.isArray(result.data) ? result.data : []
    loading.value = false
    for (const row of rows.value) if (row.last?.kind === 'image') void loadThumb('row', row.last)
  }

  async function loadSettings(): Promise<void> {
    if (!isNativeShell()) return
    try {
      settings.value = await clipboardApi.settings()
    } catch {
      // The defaults stay on screen.
    }
  }

  /** Saves `change` over the settings; answers the text to show: `message` once saved, the refusal's text otherwise. */
  async function save(change: Partial<ClipSettings>, message = 'Pano ayarı kaydedildi'): Promise<string> {
    const next: ClipSettings = { ...settings.value, ...change, maxMb: clampMb(change.maxMb ?? settings.value.maxMb) }
    try {
      settings.value = await clipboardApi.setSettings(next)
      return message
    } catch (e) {
      // The shell rejects with the native side's own text; show it rather than a bare "Kaydedilemedi".
      return errorText(e, 'Kaydedilemedi')
    }
  }

  async function loadPage(deviceId: number): Promise<void> {
    const asks = pageAsksOf(deviceId)
    const ask = asks.next()
    listLoading.value = { ...listLoading.value, [deviceId]: true }
    const current = lists.value[deviceId] ?? []
    const before = current.length ? current[current.length - 1]!.id : null
    const result = await clipboardApi.list(deviceId, before, CLIP_PAGE_SIZE)
    if (!asks.isLatest(ask)) return
    const page = result.ok && Array.isArray(result.data) ? result.data : []
    const known = new Set((lists.value[deviceId] ?? []).map((i) => i.id))
    lists.value = { ...lists.value, [deviceId]: [...(lists.value[deviceId] ?? []), ...page.filter((i) => !known.has(i.id))] }
    hasMore.value = { ...hasMore.value, [deviceId]: page.length >= CLIP_PAGE_SIZE }
    listLoading.value = { ...listLoading.value, [deviceId]: false }
  }

  /** Puts a text or image item on this device's clipboard, or downloads a file item; answers the text to show, if any. */
  async function use(item: ClipItem): Promise<string | null> {
    try {
      if (item.kind === 'file') {
        await startDownload(clipboardApi.downloadPath(item.id), item.fileName || 'dosya')
        return null
      }
      await clipboardApi.copy(item)
      return item.kind === 'text' ? 'Metin panoya kopyalandı' : 'Görsel panoya kopyalandı'
    } catch (e) {
      return errorText(e)
    }
  }

  function dropLocally(deviceId: number, itemId: number): void {
    const list = lists.value[deviceId]
    if (list) lists.value = { ...lists.value, [deviceId]: list.filter((i) => i.id !== itemId) }
    const row = rows.value.find((r) => r.deviceId === deviceId)
    if (!row) return
    row.count = Math.max(0, row.count - 1)
    if (row.last?.id === itemId) row.last = lists.value[deviceId]?.[0] ?? null
  }

  /** Empties one device's share locally, to `count` items left. */
  function emptyDevice(deviceId: number, count = 0): void {
    dropPages(deviceId)
    const row = rows.value.find((r) => r.deviceId === deviceId)
    if (row) {
      row.count = count
      if (count === 0) row.last = null
    }
    lists.value = { ...lists.value, [deviceId]: [] }
    hasMore.value = { ...hasMore.value, [deviceId]: false }
    listLoading.value = { ...listLoading.value, [deviceId]: false }
  }

  async function remove(item: ClipItem): Promise<void> {
    const result = await clipboardApi.remove(item.id)
    if (result.ok) dropLocally(item.deviceId, item.id)
  }

  /** Clears the whole pool or one device's share; answers "Temizlendi" once done, null when refused. */
  async function clear(target: 'all' | number): Promise<string | null> {
    const result = await clipboardApi.clear(target === 'all' ? undefined : target)
    if (!result.ok) return null
    if (target === 'all') {
      dropPages()
      for (const row of rows.value) {
        row.count = 0
        row.last = null
      }
      lists.value = {}
      hasMore.value = {}
      listLoading.value = {}
    } else emptyDevice(target)
    return 'Temizlendi'
  }

  async function sendNow(devices: readonly ClipKnownDevice[]): Promise<string> {
    try {
      onAdded(await clipboardApi.sendNow(), devices)
      return 'Pano havuza gönderildi'
    } catch (e) {
      return errorText(e)
    }
  }

  function onAdded(item: ClipItem, devices: readonly ClipKnownDevice[]): void {
    if (!item || typeof item.id !== 'number') return
    const row = rows.value.find((r) => r.deviceId === item.deviceId)
    if (row) {
      if (!row.last || row.last.id !== item.id) {
        row.count += 1
        row.last = item
      }
    } else {
      const known = devices.find((d) => d.id === String(item.deviceId))
      rows.value.push({
        deviceId: item.deviceId,
        deviceName: item.deviceName || known?.name || `#${item.deviceId}`,
        platform: null,
        status: null,
        count: 1,
        last: item,
      })
    }
    if (item.kind === 'image') void loadThumb('row', item)
    const list = lists.value[item.deviceId]
    if (list && !list.some((i) => i.id === item.id)) lists.value = { ...lists.value, [item.deviceId]: [item, ...list] }
  }

  function onRemoved(payload: ClipRemoved | null | undefined): void {
    const itemId = payload?.id ?? null
    const deviceId = payload?.deviceId ?? null
    if (itemId != null && deviceId != null) dropLocally(deviceId, itemId)
    else if (deviceId != null) emptyDevice(deviceId, payload?.count ?? 0)
    else void loadSummary()
  }

  function reset(): void {
    summaryAsks.drop()
    dropPages()
    pageAsks.clear()
    for (const url of [...Object.values(rowThumbs.value), ...Object.values(itemThumbs.value)]) URL.revokeObjectURL(url)
    rows.value = []
    loading.value = true
    settings.value = { ...DEFAULT_SETTINGS }
    rowThumbs.value = {}
    itemThumbs.value = {}
    lists.value = {}
    hasMore.value = {}
    listLoading.value = {}
  }

  return {
    rows,
    loading,
    settings,
    rowThumbs,
    itemThumbs,
    lists,
    hasMore,
    listLoading,
    total,
    loadThumb,
    loadSummary,
    loadSettings,
    save,
    loadPage,
    use,
    remove,
    clear,
    sendNow,
    onAdded,
    onRemoved,
    reset,
  }
})
