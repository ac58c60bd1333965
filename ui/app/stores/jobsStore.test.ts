import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { defineComponent, h, nextTick, ref } from 'vue'
import { mount } from '@vue/test-utils'
import { bindJob, FINISHED_JOB_MS, percentText, useJobsStore } from './jobsStore'
import { useShellStore } from './shellStore'

beforeEach(() => {
  setActivePinia(createPinia())
  vi.useFakeTimers()
  vi.setSystemTime(1_000_000)
})
afterEach(() => vi.useRealTimers())

describe('jobs store', () => {
  it('cancels one job by its id, leaves the others of its page, and tells progress as a percentage', async () => {
    const jobs = useJobsStore()
    const first = vi.fn()
    const second = vi.fn(() => {
      throw new Error('gitti')
    })
    jobs.start({ id: 'a', label: 'a.bin', path: '/storage/files', icon: 'i', cancel: first, progress: 0.5 })
    jobs.start({ id: 'b', label: 'b.bin', path: '/storage/files', icon: 'i', cancel: second })
    jobs.start({ id: 'c', label: 'c.bin', path: '/storage/files', icon: 'i' })
    await jobs.cancel('a')
    expect(first).toHaveBeenCalledTimes(1)
    expect(second).not.toHaveBeenCalled()
    expect(jobs.running.map((j) => j.id)).toEqual(['b', 'c'])
    await jobs.cancel('b') // a cancel that throws still ends the job
    await jobs.cancel('c') // nothing to cancel it with: it stays
    expect(jobs.running.map((j) => j.id)).toEqual(['c'])
    expect([percentText(0.424), percentText(1.2), percentText(undefined)]).toEqual(['%42', '%100', ''])
  })

  it('marks a group of open sessions only when every job of it is one', () => {
    const jobs = useJobsStore()
    jobs.start({ id: 'db', label: 'Veritabanı', path: '/server/database', icon: 'i', session: true })
    jobs.start({ id: 's1', label: 'SSH', path: '/server/ssh', icon: 'i', session: true })
    jobs.start({ id: 's2', label: 'Aktarım', path: '/server/ssh', icon: 'i' })
    expect(jobs.byPath.map((g) => [g.path, g.session ?? false])).toEqual([
      ['/server/database', true],
      ['/server/ssh', false],
    ])
  })

  it('groups running jobs by page with a combined label and progress only when all have one', () => {
    const jobs = useJobsStore()
    jobs.start({ id: 'a', label: 'Terminal 1', path: '/server/ssh', icon: 'pi pi-server', progress: 0.5 })
    vi.setSystemTime(1_000_010)
    jobs.start({ id: 'b', label: 'SFTP', path: '/server/ssh', icon: 'pi pi-folder' })
    jobs.start({ id: 'c', label: 'Yedek', path: '/server/database', icon: 'pi pi-database', progress: 0.2, cancel: () => {} })
    jobs.start({ id: 'd', label: 'Dışa aktar', path: '/server/database', icon: 'pi pi-database', progress: 0.6 })
    expect(jobs.byPath).toEqual([
      { path: '/server/ssh', icon: 'pi pi-server', count: 2, startedAt: 1_000_000, label: '2 iş: Terminal 1, SFTP', cancellable: false },
      {
        path: '/server/database',
        icon: 'pi pi-database',
        count: 2,
        startedAt: 1_000_010,
        progress: 0.4,
        label: '2 iş: Yedek, Dışa aktar',
        cancellable: true,
      },
    ])
  })

  it('replaces a job started again with the same id', () => {
    const jobs = useJobsStore()
    jobs.start({ id: 'a', label: 'one', path: '/p', icon: 'i' })
    jobs.start({ id: 'a', label: 'two', path: '/p', icon: 'i' })
    expect(jobs.jobs.map((j) => j.label)).toEqual(['two'])
  })

  it.each([
    { status: 'done' as const, progress: 1 },
    { status: 'error' as const, progress: undefined },
  ])('finish with $status sets progress $progress and removes the job after 1.5 s', ({ status, progress }) => {
    const jobs = useJobsStore()
    jobs.start({ id: 'a', label: 'x', path: '/p', icon: 'i', progress: 0.3 })
    jobs.finish('a', status, 'not')
    expect(jobs.jobs[0]).toMatchObject({ status, note: 'not' })
    expect(jobs.jobs[0]!.progress).toBe(progress)
    expect(jobs.running).toEqual([])
    vi.advanceTimersByTime(FINISHED_JOB_MS - 1)
    expect(jobs.jobs).toHaveLength(1)
    vi.advanceTimersByTime(1)
    expect(jobs.jobs).toHaveLength(0)
  })

  it('update merges fields', () => {
    const jobs = useJobsStore()
    jobs.start({ id: 'a', label: 'x', path: '/p', icon: 'i' })
    jobs.update('a', { progress: 0.7 })
    expect(jobs.jobs[0]!.progress).toBe(0.7)
  })

  it('cancelPath awaits each cancel in order, ignores failures, and finishes the jobs', async () => {
    const jobs = useJobsStore()
    const order: string[] = []
    jobs.start({ id: 'a', label: 'a', path: '/p', icon: 'i', cancel: async () => void order.push('a') })
    jobs.start({ id: 'b', label: 'b', path: '/p', icon: 'i', cancel: () => Promise.reject(new Error('x')) })
    jobs.start({ id: 'c', label: 'c', path: '/p', icon: 'i' })
    jobs.start({ id: 'd', label: 'd', path: '/other', icon: 'i', cancel: () => void order.push('d') })
    await jobs.cancelPath('/p')
    expect(order).toEqual(['a'])
    expect(jobs.running.map((j) => j.id)).toEqual(['c', 'd'])
  })
})

describe('bindJob', () => {
  it('lists the job while the form is open and finishes it on close and on unmount', async () => {
    const open = ref(false)
    const close = vi.fn()
    const Host = defineComponent({
      setup() {
        bindJob('editor', () => open.value, { label: () => `Düzenle ${open.value}`, path: '/community/feed', icon: 'pi pi-pencil', close })
        return () => h('div')
      },
    })
    const wrapper = mount(Host)
    const jobs = useJobsStore()
    expect(jobs.running).toEqual([])
    open.value = true
    await nextTick()
    expect(jobs.running).toMatchObject([{ id: 'editor', label: 'Düzenle true', cancel: close }])
    open.value = false
    await nextTick()
    expect(jobs.running).toEqual([])
    open.value = true
    await nextTick()
    wrapper.unmount()
    expect(jobs.running).toEqual([])
  })
})

describe('shell store', () => {
  it('tracks the active section and the mobile sheet', () => {
    const shell = useShellStore()
    expect(shell.activeParentId).toBe('home')
    shell.openMobileSheet('server')
    expect([shell.activeParentId, shell.mobileSheetOpen]).toEqual(['server', true])
    shell.closeMobileSheet()
    shell.selectParent('media')
    expect([shell.activeParentId, shell.mobileSheetOpen]).toEqual(['media', false])
  })
})
