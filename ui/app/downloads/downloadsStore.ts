// The download list: every file the UI saves, with its progress, kept across restarts inside the shell
// in the key-value file "downloads.json" (key "tasks"), on the plain web in local storage ("downloads").
// What else a restart must know of a task (its part file, why it failed) is in its record (taskRecords).
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { load } from '../native/kv'
import { isNativeShell } from '../platform'
import { settleRecords, type Recovered } from './taskRecords'

export type DownloadStatus = 'downloading' | 'paused' | 'done' | 'error'

export interface DownloadTask {
  id: number
  name: string
  status: DownloadStatus
  loaded: number
  total: number
  path?: string
  srcPath?: string
  folder?: boolean
  error?: string
  /** Something the finished task wants said beside "Tamamlandı" (files that were not listed). */
  note?: string
  speed?: number
  eta?: number
}

const KV_FILE = 'downloads.json'
const KV_KEY = 'tasks'
const LOCAL_KEY = 'downloads'

/** The saved form of a task: exactly these fields, absent ones left out; a running task as paused. */
function saved(task: DownloadTask): Record<string, unknown> {
  const out: Record<string, unknown> = {
    id: task.id,
    name: task.name,
    status: task.status === 'downloading' ? 'paused' : task.status,
    loaded: task.loaded,
    total: task.total,
  }
  if (task.path !== undefined) out.path = task.path
  if (task.srcPath !== undefined) out.srcPath = task.srcPath
  if (task.folder !== undefined) out.folder = task.folder
  return out
}

function restored(value: unknown): DownloadTask | null {
  if (typeof value !== 'object' || value === null) return null
  const v = value as Record<string, unknown>
  if (typeof v.id !== 'number' || typeof v.name !== 'string') return null
  const status: DownloadStatus = ['paused', 'done', 'error'].includes(v.status as string)
    ? (v.status as DownloadStatus)
    : 'paused'
  const task: DownloadTask = {
    id: v.id,
    name: v.name,
    status,
    loaded: typeof v.loaded === 'number' ? v.loaded : 0,
    total: typeof v.total === 'number' ? v.total : 0,
  }
  if (typeof v.path === 'string') task.path = v.path
  if (typeof v.srcPath === 'string') task.srcPath = v.srcPath
  if (typeof v.folder === 'boolean') task.folder = v.folder
  return task
}

async function readSaved(): Promise<unknown> {
  if (isNativeShell()) return (await load(KV_FILE)).get(KV_KEY)
  const text = localStorage.getItem(LOCAL_KEY)
  return text ? JSON.parse(text) : []
}

async function writeSaved(list: Record<string, unknown>[]): Promise<void> {
  if (isNativeShell()) {
    const kv = await load(KV_FILE)
    await kv.set(KV_KEY, list)
    await kv.save()
  } else {
    localStorage.setItem(LOCAL_KEY, JSON.stringify(list))
  }
}

export const useDownloadsStore = defineStore('downloads', () => {
  const tasks = ref<DownloadTask[]>([])
  const unseen = ref(0)
  const activeCount = computed(() => tasks.value.filter((t) => t.status === 'downloading').length)
  let lastId = 0
  let hydrated = false
  // Saves run one after another, so an older list never lands after a newer one.
  let saving: Promise<void> = Promise.resolve()

  function save(): Promise<void> {
    const list = tasks.value.map(saved)
    saving = saving.then(() => writeSaved(list)).catch(() => {})
    return saving
  }

  async function hydrate(): Promise<void> {
    if (hydrated) return
    hydrated = true
    let list: unknown = []
    let read = true
    try {
      list = await readSaved()
    } catch {
      list = []
      read = false
    }
    const loaded = Array.isArray(list) ? list.map(restored).filter((t): t is DownloadTask => t !== null) : []
    // Tasks added while the list was loading stay in front.
    tasks.value = [...tasks.value, ...loaded.filter((t) => !tasks.value.some((x) => x.id === t.id))]
    lastId = Math.max(lastId, 0, ...tasks.value.map((t) => t.id))
    // Only a list that was read (none saved yet counts as empty) can tell which records are stale: an
    // unreadable one would cost every part file.
    if (!read || !(list === undefined || Array.isArray(list))) return
    const recovered = await settleRecords(tasks.value).catch(() => new Map<number, Recovered>())
    for (const task of tasks.value) {
      const found = recovered.get(task.id)
      if (found === undefined || (task.status !== 'paused' && task.status !== 'error')) continue
      if (task.status === 'error' && task.error === undefined && found.error !== undefined) task.error = found.error
      // A resume goes on from the part file: the row counts what it holds.
      if (found.kept !== undefined) task.loaded = found.kept
      if (found.total !== undefined) task.total = found.total
    }
  }

  function add(name: string, srcPath?: string): DownloadTask {
    lastId += 1
    const task: DownloadTask = { id: lastId, name, status: 'downloading', loaded: 0, total: 0 }
    if (srcPath !== undefined) task.srcPath = srcPath
    tasks.value = [task, ...tasks.value]
    void save()
    return tasks.value[0]!
  }

  function find(id: number): DownloadTask | undefined {
    return tasks.value.find((t) => t.id === id)
  }

  function update(id: number, patch: Partial<Omit<DownloadTask, 'id'>>): void {
    const task = find(id)
    if (!task) return
    if (patch.status === 'done' && task.status !== 'done') unseen.value += 1
    Object.assign(task, patch)
    for (const [key, value] of Object.entries(patch)) {
      if (value === undefined) delete (task as unknown as Record<string, unknown>)[key]
    }
    if ('status' in patch) void save()
  }

  function remove(id: number): void {
    tasks.value = tasks.value.filter((t) => t.id !== id)
    void save()
  }

  function clearFinished(): void {
    tasks.value = tasks.value.filter((t) => t.status === 'downloading' || t.status === 'paused')
    void save()
  }

  function markSeen(): void {
    unseen.value = 0
  }

  /** Waits for the saves started so far; for tests. */
  function settled(): Promise<void> {
    return saving
  }

  return { tasks, unseen, activeCount, hydrate, add, find, update, remove, clearFinished, markSeen, settled }
})
