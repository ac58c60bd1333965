// Long-running work listed per page, shown by the side rail with progress and a cancel button.
import { defineStore } from 'pinia'
import { computed, getCurrentInstance, onBeforeUnmount, ref, watch } from 'vue'

export type JobStatus = 'running' | 'done' | 'error'

export interface Job {
  id: string
  label: string
  /** The page that owns the job. */
  path: string
  icon: string
  cancel?: () => unknown
  startedAt: number
  status: JobStatus
  /** 0 to 1. */
  progress?: number
  note?: string
  /** An open session or form, listed so that it can be found and closed: no work is going on in it. */
  session?: boolean
}

export type JobStart = Omit<Job, 'status' | 'startedAt'> & Partial<Pick<Job, 'status' | 'startedAt'>>

export interface JobGroup {
  path: string
  icon: string
  count: number
  startedAt: number
  progress?: number
  label: string
  cancellable: boolean
  /** Set when every job of the group is an open session, not running work. */
  session?: true
}

/** How long a finished job stays listed. */
export const FINISHED_JOB_MS = 1500

export const useJobsStore = defineStore('jobs', () => {
  const jobs = ref<Job[]>([])

  const running = computed(() =>
    jobs.value.filter((j) => j.status === 'running').sort((a, b) => a.startedAt - b.startedAt),
  )

  const byPath = computed<JobGroup[]>(() => {
    const groups = new Map<string, Job[]>()
    for (const job of running.value) {
      const list = groups.get(job.path)
      if (list) list.push(job)
      else groups.set(job.path, [job])
    }
    return [...groups.entries()].map(([path, list]) => {
      const oldest = list[0]!
      const group: JobGroup = {
        path,
        icon: oldest.icon,
        count: list.length,
        startedAt: oldest.startedAt,
        label: list.length === 1 ? oldest.label : `${list.length} iş: ${list.map((j) => j.label).join(', ')}`,
        cancellable: list.some((j) => typeof j.cancel === 'function'),
      }
      if (list.every((j) => j.session === true)) group.session = true
      if (list.every((j) => typeof j.progress === 'number')) {
        group.progress = list.reduce((sum, j) => sum + (j.progress as number), 0) / list.length
      }
      return group
    })
  })

  function start(job: JobStart): Job {
    const entry: Job = { startedAt: Date.now(), status: 'running', ...job }
    const at = jobs.value.findIndex((j) => j.id === job.id)
    if (at >= 0) jobs.value.splice(at, 1, entry)
    else jobs.value.push(entry)
    return entry
  }

  function update(id: string, fields: Partial<Omit<Job, 'id'>>): void {
    const job = jobs.value.find((j) => j.id === id)
    if (job) Object.assign(job, fields)
  }

  function finish(id: string, status: Exclude<JobStatus, 'running'> = 'done', note?: string): void {
    const job = jobs.value.find((j) => j.id === id)
    if (!job) return
    job.status = status
    if (note !== undefined) job.note = note
    if (status === 'done') job.progress = 1
    else delete job.progress
    setTimeout(() => {
      const at = jobs.value.indexOf(job)
      if (at >= 0 && jobs.value[at]!.status !== 'running') jobs.value.splice(at, 1)
    }, FINISHED_JOB_MS)
  }

  async function cancelJob(job: Job): Promise<void> {
    try {
      await job.cancel!()
    } catch {
      // A failed cancel still ends the entry: the user asked for it to go.
    }
    finish(job.id, 'done')
  }

  async function cancelPath(path: string): Promise<void> {
    const targets = running.value.filter((j) => j.path === path && typeof j.cancel === 'function')
    for (const job of targets) await cancelJob(job)
  }

  /** Cancels the one running job with this id, when it can be cancelled. */
  async function cancel(id: string): Promise<void> {
    const job = running.value.find((j) => j.id === id)
    if (job && typeof job.cancel === 'function') await cancelJob(job)
  }

  return { jobs, running, byPath, start, update, finish, cancelPath, cancel }
})

export interface BindJobOptions {
  label: string | (() => string)
  path: string
  icon: string
  close: () => unknown
}

/**
 * Keeps a job listed while `isOpen` gives true (an open form or session), with `close` as its cancel;
 * finishes it when the getter turns false or the calling component is destroyed.
 */
export function bindJob(id: string, isOpen: () => boolean, options: BindJobOptions): () => void {
  const jobs = useJobsStore()
  let listed = false
  const stopWatch = watch(
    isOpen,
    (open) => {
      if (open) {
        jobs.start({
          id,
          label: typeof options.label === 'function' ? options.label() : options.label,
          path: options.path,
          icon: options.icon,
          cancel: options.close,
          session: true,
        })
        listed = true
      } else if (listed) {
        jobs.finish(id)
        listed = false
      }
    },
    { immediate: true },
  )
  const stop = () => {
    stopWatch()
    if (listed) {
      jobs.finish(id)
      listed = false
    }
  }
  if (getCurrentInstance()) onBeforeUnmount(stop)
  return stop
}

/** A progress of 0 to 1 as a whole percentage, or null when the job tells none. */
export function jobPercent(progress: number | undefined): number | null {
  return typeof progress === 'number' ? Math.round(Math.min(Math.max(progress, 0), 1) * 100) : null
}

/** The percentage as Turkish writes it ("%42"), or empty when the job tells none. */
export function percentText(progress: number | undefined): string {
  const p = jobPercent(progress)
  return p === null ? '' : `%${p}`
}
