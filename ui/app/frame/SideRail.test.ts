import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { platform, resetPlatformForTests } from '../platform'
import { useJobsStore } from '../stores/jobsStore'
import { useShellStore } from '../stores/shellStore'
import { mountFrame, quietService } from './frameHarness'
import SideRail from './SideRail.vue'

beforeEach(() => {
  setActivePinia(createPinia())
  quietService()
  platform.value = 'desktop'
})
afterEach(() => {
  resetPlatformForTests()
  document.body.innerHTML = ''
})

describe('SideRail', () => {
  it('lists the routed pages of the active section and highlights the open one', async () => {
    useShellStore().selectParent('server')
    const { wrapper } = await mountFrame(SideRail, '/server/redis')
    expect(wrapper.findAll('.rail-page').map((b) => b.attributes('data-path'))).toEqual([
      '/server/ssh',
      '/server/database',
      '/server/redis',
      '/server/mail',
    ])
    expect(wrapper.get('[data-path="/server/redis"]').classes()).toContain('active')
  })

  it('shows running jobs grouped by page with their progress, count and close button', async () => {
    const jobs = useJobsStore()
    const cancel = vi.fn()
    jobs.start({ id: 'a', label: 'İndirme', path: '/storage/files', icon: 'pi pi-download', progress: 0.424 })
    jobs.start({ id: 'b', label: 'SSH', path: '/server/ssh', icon: 'pi pi-code', cancel })
    jobs.start({ id: 'c', label: 'SSH 2', path: '/server/ssh', icon: 'pi pi-code', cancel })
    const { wrapper, router } = await mountFrame(SideRail)
    const download = wrapper.get('[data-job-path="/storage/files"]')
    expect(download.get('.rail-ring-bar').attributes('data-percent')).toBe('42')
    expect(download.find('.rail-count').exists()).toBe(false)
    expect(download.find('.rail-close').exists()).toBe(false)
    const ssh = wrapper.get('[data-job-path="/server/ssh"]')
    expect(ssh.get('.rail-ring').classes()).toContain('spinning')
    expect(ssh.get('.rail-count').text()).toBe('2')
    expect(ssh.get('.rail-close').attributes('title')).toBe('Hepsini kapat')
    await ssh.get('.rail-job-button').trigger('click')
    await flushPromises()
    expect(router.currentRoute.value.path).toBe('/server/ssh')
    await ssh.get('.rail-close').trigger('click')
    await flushPromises()
    expect(cancel).toHaveBeenCalledTimes(2)
  })

  it('names a job with its progress, and keeps the ring of an open session still', async () => {
    const jobs = useJobsStore()
    jobs.start({ id: 'up', label: 'Dosyalarım: rapor.pdf', path: '/storage/files', icon: 'pi pi-folder-open', progress: 0.07 })
    jobs.start({ id: 'db', label: 'Veritabanı: demo@localhost', path: '/server/database', icon: 'pi pi-database', cancel: vi.fn(), session: true })
    jobs.start({ id: 'x', label: 'Arşiv çıkarılıyor: a.zip', path: '/tools/archive', icon: 'pi pi-box' })
    const { wrapper } = await mountFrame(SideRail)
    const upload = wrapper.get('[data-job-path="/storage/files"]')
    expect(upload.get('.rail-job-button').attributes('aria-label')).toBe('Dosyalarım: rapor.pdf · %7')
    const session = wrapper.get('[data-job-path="/server/database"]')
    expect(session.get('.rail-ring').classes()).not.toContain('spinning')
    expect(session.find('.rail-ring-bar').exists()).toBe(false)
    expect(session.get('.rail-job-button').attributes('aria-label')).toBe('Veritabanı: demo@localhost')
    expect(session.get('.rail-close').attributes('aria-label')).toBe('Kapat: Veritabanı: demo@localhost')
    // Work without a known progress still turns.
    expect(wrapper.get('[data-job-path="/tools/archive"] .rail-ring').classes()).toContain('spinning')
  })
})
