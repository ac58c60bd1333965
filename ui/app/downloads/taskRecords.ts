// What a restart must still know of a download task that the saved list does not hold (its entries keep
// their few keys): the part file the task owns, the validator and size of the file whose bytes the part
// file holds, and why the task failed. Inside the shell the records live in the key-value file
// "download-jobs.json" (key "jobs", by task id); the plain web keeps no part files and no records.
//
// Every change is saved before the effect it describes takes place: a part file is named in its record
// before its first byte is written, a new validator before the part file is emptied for another version.
// A part file is removed only for the record that names it, and never while another record names the
// same path. Changes run one after another, so a record and the file it names never disagree halfway.
import * as fs from '../native/fs'
import { load } from '../native/kv'
import { isNativeShell } from '../platform'

export interface TaskRecord {
  /** The API path the part file's bytes came from; a record under a reused id whose source differs is stale. */
  srcPath?: string
  /** The part file this task alone writes. */
  part?: string
  /** The ETag (else Last-Modified) of the file the part file's bytes are of; a resume asks for the rest only with it. */
  validator?: string
  /** That file's whole size. */
  total?: number
  /** Why the task failed. */
  error?: string
}

/** A task of the list as the records judge it. */
export interface ListedTask {
  id: number
  status: string
  srcPath?: string
}

const KV_FILE = 'download-jobs.json'
const KV_KEY = 'jobs'

let records: Map<number, TaskRecord> | null = null
let queue: Promise<unknown> = Promise.resolve()

function restored(value: unknown): TaskRecord | null {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return null
  const v = value as Record<string, unknown>
  const out: TaskRecord = {}
  if (typeof v.srcPath === 'string') out.srcPath = v.srcPath
  if (typeof v.part === 'string' && v.part !== '') out.part = v.part
  if (typeof v.validator === 'string' && v.validator !== '') out.validator = v.validator
  if (typeof v.total === 'number' && Number.isFinite(v.total) && v.total > 0) out.total = v.total
  if (typeof v.error === 'string' && v.error !== '') out.error = v.error
  return out
}

async function loaded(): Promise<Map<number, TaskRecord>> {
  if (records !== null) return records
  const map = new Map<number, TaskRecord>()
  try {
    const saved = await (await load(KV_FILE)).get(KV_KEY)
    if (typeof saved === 'object' && saved !== null && !Array.isArray(saved)) {
      for (const [key, value] of Object.entries(saved)) {
        const id = Number(key)
        const record = restored(value)
        if (Number.isSafeInteger(id) && record !== null) map.set(id, record)
      }
    }
  } catch {
    // Unreadable records count as none: the tasks then start their part files anew.
  }
  records = map
  return map
}

async function save(map: Map<number, TaskRecord>): Promise<void> {
  const out: Record<string, TaskRecord> = {}
  for (const [id, record] of map) out[String(id)] = record
  try {
    const kv = await load(KV_FILE)
    await kv.set(KV_KEY, out)
    await kv.save()
  } catch {
    // As with the list itself, a failed save is silent; what this run knows stays in memory.
  }
}

/** Runs `work` after every change asked for before it; never rejects for an earlier one. */
function serially<T>(work: (map: Map<number, TaskRecord>) => Promise<T>): Promise<T> {
  const run = queue.then(async () => work(await loaded()))
  queue = run.catch(() => {})
  return run
}

function namedElsewhere(map: Map<number, TaskRecord>, id: number, part: string): boolean {
  for (const [other, record] of map) if (other !== id && record.part === part) return true
  return false
}

async function removePart(map: Map<number, TaskRecord>, id: number, part: string | undefined): Promise<void> {
  if (part === undefined || namedElsewhere(map, id, part)) return
  await fs.remove(part).catch(() => {})
}

/** The task's record, or undefined (always outside the shell). */
export function recordOf(id: number): Promise<TaskRecord | undefined> {
  if (!isNativeShell()) return Promise.resolve(undefined)
  return serially(async (map) => {
    const record = map.get(id)
    return record === undefined ? undefined : { ...record }
  })
}

/**
 * Creates the task's part file through `create` (which must create it exclusively and answer its path)
 * and names it in the task's record, which is saved before the answer: no byte is written to a part
 * file its record does not name. Created first, so a record never names a file someone else made; a
 * program ended between the two leaves that file empty. A record the task had is replaced; its old
 * part file is not touched.
 */
export function reservePart(id: number, srcPath: string, create: () => Promise<string>): Promise<string> {
  if (!isNativeShell()) return create()
  return serially(async (map) => {
    const part = await create()
    map.set(id, { srcPath, part })
    await save(map)
    return part
  })
}

/** Merges the patch into the task's record (an absent value removes the key); nothing when it has none. */
export function updateRecord(id: number, patch: Partial<TaskRecord>): Promise<void> {
  if (!isNativeShell()) return Promise.resolve()
  return serially(async (map) => {
    const record = map.get(id)
    if (record === undefined) return
    map.set(id, merged(record, patch))
    await save(map)
  })
}

function merged(record: TaskRecord, patch: Partial<TaskRecord>): TaskRecord {
  const out: TaskRecord = { ...record }
  for (const [key, value] of Object.entries(patch) as [keyof TaskRecord, unknown][]) {
    if (value === undefined) delete out[key]
    else (out as Record<string, unknown>)[key] = value
  }
  return out
}

/** Notes why the task failed, beside whatever else its record holds. */
export function recordError(id: number, error: string): Promise<void> {
  if (!isNativeShell()) return Promise.resolve()
  return serially(async (map) => {
    map.set(id, { ...map.get(id), error })
    await save(map)
  })
}

/** Removes the task's part file, then forgets it in the record (the record stays for its error). */
export function dropPart(id: number): Promise<void> {
  if (!isNativeShell()) return Promise.resolve()
  return serially(async (map) => {
    const record = map.get(id)
    if (record?.part === undefined) return
    await removePart(map, id, record.part)
    const { part: _part, validator: _validator, total: _total, ...rest } = record
    map.set(id, rest)
    await save(map)
  })
}

/** Forgets the task: its part file is removed with its record (a cancel, a removal from the list). */
export function forgetTask(id: number): Promise<void> {
  if (!isNativeShell()) return Promise.resolve()
  return serially(async (map) => {
    const record = map.get(id)
    if (record === undefined) return
    await removePart(map, id, record.part)
    map.delete(id)
    await save(map)
  })
}

/** Forgets the record of a finished task, whose part file became the file itself. */
export function dropRecord(id: number): Promise<void> {
  if (!isNativeShell()) return Promise.resolve()
  return serially(async (map) => {
    if (!map.delete(id)) return
    await save(map)
  })
}

/** What a listed task's record tells at start: why it failed, and what its part file holds of how much. */
export interface Recovered {
  error?: string
  /** Bytes in the part file, which the saved list may count short (it is saved on status changes only). */
  kept?: number
  total?: number
}

/**
 * Squares the records with the list as it was loaded at start: a record of a task no longer listed
 * (removed while its record could not be saved), of a finished task, or whose source is not the
 * listed task's (an id used again) goes with its part file. Answers what the others recover, by id.
 */
export function settleRecords(tasks: readonly ListedTask[]): Promise<Map<number, Recovered>> {
  if (!isNativeShell()) return Promise.resolve(new Map())
  return serially(async (map) => {
    const byId = new Map(tasks.map((t) => [t.id, t]))
    const stale = [...map].filter(([id, record]) => {
      const task = byId.get(id)
      return task === undefined || task.status === 'done' || (record.srcPath !== undefined && record.srcPath !== task.srcPath)
    })
    for (const [id, record] of stale) {
      // A finished task's part file was renamed into place; only the others still name one.
      if (byId.get(id)?.status !== 'done') await removePart(map, id, record.part)
      map.delete(id)
    }
    if (stale.length > 0) await save(map)
    const recovered = new Map<number, Recovered>()
    for (const [id, record] of map) {
      const out: Recovered = {}
      if (record.error !== undefined && byId.get(id)?.status === 'error') out.error = record.error
      if (record.part !== undefined) {
        const size = await fs.stat(record.part).then((s) => s.size, () => undefined)
        if (size !== undefined) out.kept = size
        if (record.total !== undefined) out.total = record.total
      }
      recovered.set(id, out)
    }
    return recovered
  })
}

/** Waits for the changes asked for so far; for tests. */
export function taskRecordsSettled(): Promise<void> {
  return queue.then(() => {})
}

/** Forgets what was loaded, as a restart does; for tests. */
export function resetTaskRecordsForTests(): void {
  records = null
  queue = Promise.resolve()
}
