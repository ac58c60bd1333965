// The `syncShares` store: the folder and file shares between friends that the "Paylaşımlar" tab shows
// (the ones this user made, the ones made with this user, which of those this device mirrors), the
// shares being changed, and every call the tab makes. Its actions answer the text to show in the page's
// flash line. The state lives as long as the tab: `reset` runs when the tab goes.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { isNativeShell } from '../app/platform'
import { errorText } from '../app/util/errorText'
import { latestAsk } from '../app/util/latestAsk'
import { shareDeviceSlug } from './shareSlug'
import { syncApi, type Share } from './syncApi'
import type { SyncShareMirror } from './syncCommands'
import type { Outcome } from './syncStore'

export const useSyncSharesStore = defineStore('syncShares', () => {
  const byMe = ref<Share[]>([])
  const withMe = ref<Share[]>([])
  const mirrors = ref<SyncShareMirror[]>([])
  /** The shares whose change is on its way, by id. */
  const busy = ref<Record<number, boolean>>({})
  // Only the latest reload is shown: one asked before a removal or a new share and answered after the
  // reload that follows it would bring the old lists back.
  const loadAsk = latestAsk()

  async function load(): Promise<void> {
    const ask = loadAsk.next()
    try {
      const answer = await syncApi.shares()
      if (loadAsk.isLatest(ask)) {
        byMe.value = answer.byMe
        withMe.value = answer.withMe
      }
    } catch {
      // The lists stay as they were.
    }
    // Only the desktop program mirrors shares; the plain web has no marks to read.
    if (isNativeShell()) {
      try {
        const marks = await syncApi.shareMirrors()
        if (loadAsk.isLatest(ask)) mirrors.value = marks
      } catch {
        // The marks stay as they were.
      }
    }
  }

  const marked = (s: Share) => mirrors.value.some((m) => m.shareId === s.id && m.enabled)

  function setBusy(id: number, on: boolean) {
    busy.value = { ...busy.value, [id]: on }
  }

  /** Mirrors a share made with the user, or stops: the program is given every share with its mark. */
  async function toggleMirror(s: Share): Promise<string> {
    setBusy(s.id, true)
    const on = !marked(s)
    const list: SyncShareMirror[] = withMe.value.map((w) => ({
      shareId: w.id,
      ownerUsername: w.ownerUsername ?? '',
      deviceId: w.deviceId,
      deviceSlug: shareDeviceSlug(w, mirrors.value),
      path: w.path,
      kind: w.kind === 'dir' ? 'dir' : w.kind,
      mode: w.mode,
      enabled: w.id === s.id ? on : marked(w),
    }))
    try {
      await syncApi.setShareMirrors(list)
      mirrors.value = list
      return on ? `${s.path} yerelde aynalanacak` : 'Ayna kapatıldı'
    } catch (e) {
      return errorText(e)
    } finally {
      setBusy(s.id, false)
    }
  }

  async function changeMode(s: Share, next: 'ro' | 'rw'): Promise<string> {
    setBusy(s.id, true)
    try {
      await syncApi.updateShare(s.id, next)
      s.mode = next
      return 'Mod güncellendi'
    } catch (e) {
      return errorText(e)
    } finally {
      setBusy(s.id, false)
    }
  }

  async function remove(s: Share): Promise<Outcome> {
    try {
      await syncApi.removeShare(s.id)
      return { ok: true, text: 'Paylaşım kaldırıldı' }
    } catch (e) {
      return { ok: false, text: errorText(e) }
    }
  }

  async function create(nodeId: number, friendUserId: number, mode: 'ro' | 'rw'): Promise<Outcome> {
    try {
      await syncApi.createShare(nodeId, friendUserId, mode)
      return { ok: true, text: 'Paylaşıldı' }
    } catch (e) {
      return { ok: false, text: errorText(e) }
    }
  }

  function reset(): void {
    loadAsk.drop()
    byMe.value = []
    withMe.value = []
    mirrors.value = []
    busy.value = {}
  }

  return { byMe, withMe, mirrors, busy, load, marked, toggleMirror, changeMode, remove, create, reset }
})
