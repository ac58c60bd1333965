import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia, type Pinia } from 'pinia'
import { installFakeBridge, uninstallFakeBridge, type FakeBridge } from '../app/testing/fakeBridge'
import { useJobsStore } from '../app/stores/jobsStore'
import { deferred } from './testing'
import ArchiveView from './ArchiveView.vue'

let fake: FakeBridge
let pinia: Pinia

beforeEach(() => {
  fake = installFakeBridge()
  pinia = createPinia()
  setActivePinia(pinia)
})

afterEach(() => {
  uninstallFakeBridge()
  vi.useRealTimers()
})

function mountView(): VueWrapper {
  return mount(ArchiveView, { global: { plugins: [pinia] } })
}

// Answers each file dialog in turn with the next of `answers`.
function answerDialogs(cmd: 'dialog|open' | 'dialog|save', ...answers: unknown[]) {
  fake.answer(cmd, () => answers.shift() ?? null)
}

const flash = (wrapper: VueWrapper) => wrapper.find('[data-test="flash"]')

async function chooseArchive(wrapper: VueWrapper, path: string) {
  answerDialogs('dialog|open', path)
  await wrapper.get('[data-test="choose"]').trigger('click')
  await flushPromises()
}

describe('ArchiveView head and tabs', () => {
  it('shows the title, subtitle and the two tabs with "Çıkar" open', () => {
    const wrapper = mountView()
    expect(wrapper.get('.tool-title').text()).toBe('Archive')
    expect(wrapper.get('.tool-subtitle').text()).toBe('Native — zip/tar.gz oluştur·çıkar, 7z·rar çıkar.')
    expect(wrapper.findAll('[role="tab"]').map((t) => [t.text(), t.attributes('aria-selected')])).toEqual([
      ['Çıkar', 'true'],
      ['Oluştur', 'false'],
    ])
    expect(wrapper.get('[data-pane="create"]').attributes('style')).toContain('display: none')
  })
})

describe('ArchiveView "Çıkar"', () => {
  it('asks for an archive with its title and filter and lists its entries', async () => {
    fake.answer('archive_list', [
      { name: 'photos/', size: 0, isDir: true },
      { name: 'photos/a.jpg', size: 1536, isDir: false },
      { name: 'notes.txt', size: 0, isDir: false },
    ])
    const wrapper = mountView()
    expect(wrapper.get('[data-test="choose"] span').element.textContent).toBe(' Arşiv Seç')
    expect(wrapper.get('[data-test="extract"]').attributes('disabled')).toBeDefined()
    await chooseArchive(wrapper, '/home/ada/inbox/photos.zip')
    expect(fake.callsOf('dialog|open')[0]!.args).toEqual({
      title: 'Arşiv seç',
      filters: [{ name: 'Arşiv', extensions: ['zip', 'rar', '7z', 'tar', 'gz', 'tgz'] }],
    })
    expect(fake.callsOf('archive_list')[0]!.args).toEqual({ path: '/home/ada/inbox/photos.zip' })
    expect(wrapper.get('[data-test="archive"] b').text()).toBe('photos.zip')
    expect(wrapper.get('[data-test="count"]').text()).toBe('· 3 öğe')
    const rows = wrapper.findAll('[data-test="entry"]')
    expect(rows.map((r) => [r.get('i').classes().includes('pi-folder'), r.get('[data-test="entry-name"]').text(), r.find('[data-test="entry-size"]').exists() ? r.get('[data-test="entry-size"]').text() : null])).toEqual([
      [true, 'photos/', null],
      [false, 'photos/a.jpg', '1.5 KB'],
      [false, 'notes.txt', '0 B'],
    ])
    expect(wrapper.get('[data-test="extract"]').attributes('disabled')).toBeUndefined()
  })

  it('shows the listing error and keeps extraction possible', async () => {
    fake.fail('archive_list', '7z için önizleme yok — doğrudan çıkarın.')
    const wrapper = mountView()
    await chooseArchive(wrapper, '/tmp/a.7z')
    expect(wrapper.get('[data-test="listing-error"]').text()).toBe('7z için önizleme yok — doğrudan çıkarın.')
    expect(wrapper.get('[data-test="count"]').text()).toBe('· 0 öğe')
    expect(wrapper.get('[data-test="extract"]').attributes('disabled')).toBeUndefined()
  })

  it('a cancelled chooser changes nothing', async () => {
    fake.answer('archive_list', [{ name: 'a', size: 1, isDir: false }])
    const wrapper = mountView()
    await chooseArchive(wrapper, '/tmp/a.zip')
    answerDialogs('dialog|open', null)
    await wrapper.get('[data-test="choose"]').trigger('click')
    await flushPromises()
    expect(fake.callsOf('archive_list')).toHaveLength(1)
    expect(wrapper.findAll('[data-test="entry"]')).toHaveLength(1)
  })

  it.each([
    ['a ZIP flashes the count', '/tmp/twelve.zip', 12, '12 öğe çıkarıldı'],
    ['a TAR flashes without a number', '/tmp/a.tar', 0, 'Çıkarıldı'],
  ])('extracting %s, lists a job and offers the folder', async (_name, path, count, text) => {
    fake.answer('archive_list', []).answer('opener|open_path', null)
    const pending = deferred<number>()
    fake.answer('archive_extract', () => pending.promise)
    const wrapper = mountView()
    const jobs = useJobsStore()
    await chooseArchive(wrapper, path)
    answerDialogs('dialog|open', '/home/ada/out')
    await wrapper.get('[data-test="extract"]').trigger('click')
    await flushPromises()
    expect(fake.callsOf('dialog|open')[1]!.args).toEqual({ title: 'Çıkarılacak klasör', directory: true })
    expect(fake.callsOf('archive_extract')[0]!.args).toEqual({ path, dest: '/home/ada/out' })
    expect(jobs.running.map((j) => ({ id: j.id, label: j.label, path: j.path, icon: j.icon }))).toEqual([
      { id: 'archive-extract', label: `Arşiv çıkarılıyor: ${path.split('/').pop()}`, path: '/tools/archive', icon: 'pi pi-box' },
    ])
    const button = wrapper.get('[data-test="extract"]')
    expect(button.attributes('disabled')).toBeDefined()
    expect(button.get('i').classes()).toContain('pi-spin')
    pending.resolve(count)
    await flushPromises()
    expect(flash(wrapper).text()).toBe(text)
    expect(jobs.jobs.find((j) => j.id === 'archive-extract')!.status).toBe('done')
    expect(wrapper.get('[data-test="extract"]').attributes('disabled')).toBeUndefined()
    const open = wrapper.get('[data-test="open-folder"]')
    expect(open.get('span').element.textContent).toBe(' Klasörü Aç')
    await open.trigger('click')
    await flushPromises()
    expect(fake.callsOf('opener|open_path')[0]!.args).toEqual({ path: '/home/ada/out' })
  })

  it('a failed extraction flashes the native text and its job leaves the running list', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    fake
      .answer('archive_list', [])
      .fail('archive_extract', 'invalid Zip archive: Invalid file path')
    const wrapper = mountView()
    const jobs = useJobsStore()
    await chooseArchive(wrapper, '/tmp/evil.zip')
    answerDialogs('dialog|open', '/tmp/out')
    await wrapper.get('[data-test="extract"]').trigger('click')
    await flushPromises()
    expect(flash(wrapper).text()).toBe('invalid Zip archive: Invalid file path')
    expect(jobs.running).toHaveLength(0)
    expect(jobs.jobs.find((j) => j.id === 'archive-extract')!.status).toBe('error')
    expect(wrapper.find('[data-test="open-folder"]').exists()).toBe(false)
    vi.advanceTimersByTime(2799)
    await flushPromises()
    expect(flash(wrapper).exists()).toBe(true)
    vi.advanceTimersByTime(1)
    await flushPromises()
    expect(flash(wrapper).exists()).toBe(false)
  })

  it('an archive chosen while the last one still lists keeps its own entries', async () => {
    const first = deferred<unknown>()
    const second = deferred<unknown>()
    const listings = [first, second]
    fake.answer('archive_list', () => listings.shift()!.promise)
    const wrapper = mountView()
    await chooseArchive(wrapper, '/tmp/old.zip')
    await chooseArchive(wrapper, '/tmp/new.zip')
    second.resolve([{ name: 'new.txt', size: 1, isDir: false }])
    await flushPromises()
    first.resolve([{ name: 'old.txt', size: 1, isDir: false }])
    await flushPromises()
    expect(wrapper.get('[data-test="archive"] b').text()).toBe('new.zip')
    expect(wrapper.findAll('[data-test="entry-name"]').map((e) => e.text())).toEqual(['new.txt'])
  })

  it('choosing another archive forgets the last folder', async () => {
    fake.answer('archive_list', []).answer('archive_extract', 3)
    const wrapper = mountView()
    await chooseArchive(wrapper, '/tmp/a.zip')
    answerDialogs('dialog|open', '/tmp/out')
    await wrapper.get('[data-test="extract"]').trigger('click')
    await flushPromises()
    expect(wrapper.find('[data-test="open-folder"]').exists()).toBe(true)
    await chooseArchive(wrapper, '/tmp/b.zip')
    expect(wrapper.find('[data-test="open-folder"]').exists()).toBe(false)
  })
})

describe('ArchiveView "Oluştur"', () => {
  async function openCreate(wrapper: VueWrapper) {
    await wrapper.get('[data-tab="create"]').trigger('click')
    return wrapper.get('[data-pane="create"]')
  }

  it('gathers files and folders once each and removes them again', async () => {
    const wrapper = mountView()
    const pane = await openCreate(wrapper)
    expect(pane.get('[data-test="no-items"]').text()).toBe('Henüz öğe eklenmedi.')
    expect(pane.get('[data-test="create"]').attributes('disabled')).toBeDefined()
    answerDialogs('dialog|open', ['/home/ada/a.txt', '/home/ada/b.txt'], '/home/ada/photos', ['/home/ada/a.txt'])
    await pane.get('[data-test="add-files"]').trigger('click')
    await flushPromises()
    await pane.get('[data-test="add-folder"]').trigger('click')
    await flushPromises()
    await pane.get('[data-test="add-files"]').trigger('click')
    await flushPromises()
    expect(fake.callsOf('dialog|open').map((c) => c.args)).toEqual([
      { title: 'Dosya ekle', multiple: true },
      { title: 'Klasör ekle', directory: true },
      { title: 'Dosya ekle', multiple: true },
    ])
    expect(pane.findAll('[data-test="item-path"]').map((i) => i.text())).toEqual([
      '/home/ada/a.txt',
      '/home/ada/b.txt',
      '/home/ada/photos',
    ])
    await pane.findAll('[data-test="remove"]')[1]!.trigger('click')
    expect(pane.findAll('[data-test="item-path"]').map((i) => i.text())).toEqual(['/home/ada/a.txt', '/home/ada/photos'])
  })

  it.each([
    ['zip', 'ZIP', 'zip', '/home/ada/arsiv.zip'],
    ['tar.gz', 'TAR.GZ', 'gz', '/home/ada/arsiv.tar.gz'],
  ])('creates a %s archive through the save dialog', async (format, filterName, extension, output) => {
    fake.answer('archive_create', null).answer('opener|open_path', null)
    const wrapper = mountView()
    const jobs = useJobsStore()
    const pane = await openCreate(wrapper)
    expect(pane.findAll('[data-test="format"] option').map((o) => [o.attributes('value'), o.text()])).toEqual([
      ['zip', 'ZIP'],
      ['tar.gz', 'TAR.GZ'],
    ])
    await pane.get('[data-test="format"]').setValue(format)
    answerDialogs('dialog|open', ['/home/ada/a.txt', '/home/ada/photos'])
    await pane.get('[data-test="add-files"]').trigger('click')
    await flushPromises()
    answerDialogs('dialog|save', output)
    await pane.get('[data-test="create"]').trigger('click')
    await flushPromises()
    expect(fake.callsOf('dialog|save')[0]!.args).toEqual({
      title: 'Arşivi kaydet',
      defaultPath: `arsiv.${format}`,
      filters: [{ name: filterName, extensions: [extension] }],
    })
    expect(fake.callsOf('archive_create')[0]!.args).toEqual({
      format,
      output,
      items: ['/home/ada/a.txt', '/home/ada/photos'],
    })
    const job = jobs.jobs.find((j) => j.id === 'archive-create')!
    expect(job).toMatchObject({ label: `Arşiv oluşturuluyor: ${output.split('/').pop()}`, path: '/tools/archive', icon: 'pi pi-box', status: 'done' })
    expect(flash(wrapper).text()).toBe('Arşiv oluşturuldu')
    // The list stays for another archive.
    expect(pane.findAll('[data-test="item"]')).toHaveLength(2)
    await pane.get('[data-test="open-folder"]').trigger('click')
    await flushPromises()
    expect(fake.callsOf('opener|open_path')[0]!.args).toEqual({ path: '/home/ada' })
  })

  it('a cancelled save dialog creates nothing, and a failure flashes the native text', async () => {
    fake.fail('archive_create', 'Permission denied (os error 13)')
    const wrapper = mountView()
    const jobs = useJobsStore()
    const pane = await openCreate(wrapper)
    answerDialogs('dialog|open', '/home/ada/a.txt')
    await pane.get('[data-test="add-files"]').trigger('click')
    await flushPromises()
    answerDialogs('dialog|save', null, '/root/arsiv.zip')
    await pane.get('[data-test="create"]').trigger('click')
    await flushPromises()
    expect(fake.callsOf('archive_create')).toHaveLength(0)
    expect(jobs.jobs).toHaveLength(0)
    await pane.get('[data-test="create"]').trigger('click')
    await flushPromises()
    expect(flash(wrapper).text()).toBe('Permission denied (os error 13)')
    expect(jobs.jobs.find((j) => j.id === 'archive-create')!.status).toBe('error')
    expect(jobs.running).toHaveLength(0)
    expect(pane.find('[data-test="open-folder"]').exists()).toBe(false)
  })

  it('the busy flag of one tab holds the other tab\'s action back', async () => {
    const pending = deferred<number>()
    fake.answer('archive_list', []).answer('archive_extract', () => pending.promise)
    const wrapper = mountView()
    await chooseArchive(wrapper, '/tmp/a.zip')
    answerDialogs('dialog|open', '/tmp/out')
    await wrapper.get('[data-test="extract"]').trigger('click')
    await flushPromises()
    const pane = await openCreate(wrapper)
    expect(pane.get('[data-test="create"]').attributes('disabled')).toBeDefined()
    expect(pane.get('[data-test="create"] i').classes()).toContain('pi-spinner')
    pending.resolve(1)
    await flushPromises()
  })
})
