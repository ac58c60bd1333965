import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { installFakeBridge, uninstallFakeBridge, type FakeBridge, type RecordedCall } from '../app/testing/fakeBridge'
import type { FileEntry } from './sftpApi'
import { clearFinished, sftpDownloadList } from './sftpDownloads'
import SftpPanel from './SftpPanel.vue'
import ConfirmDialog from '../app/components/ConfirmDialog.vue'
import InputDialog from '../app/components/InputDialog.vue'

const entry = (name: string, is_dir = false, size = 10): FileEntry => ({ name, is_dir, size, mtime: 0, permissions: 0o644 })

let fake: FakeBridge
let listing: Record<string, FileEntry[]>

beforeEach(() => {
  setActivePinia(createPinia())
  listing = {
    '/home/u': [entry('.'), entry('..'), entry('notlar.txt', false, 1536), entry('src', true), entry('../escape', false, 5)],
    '/home/u/src': [],
    '/': [entry('home', true)],
    '/home': [entry('u', true)],
  }
  fake = installFakeBridge()
    .answer('sftp_connect', null)
    .answer('sftp_realpath', '/home/u')
    .answer('sftp_list', (c: RecordedCall) => {
      const l = listing[String(c.args!.pathRaw ?? c.args!.path)]
      return l ?? Promise.reject('No such file')
    })
    .answer('sftp_close', null)
    .answer('sftp_download', null)
    .answer('sftp_mkdir', null)
    .answer('sftp_remove', null)
    .answer('sftp_rename', null)
    .answer('sftp_upload', (c: RecordedCall) => (String(c.args!.localPath).includes('bad') ? Promise.reject('Permission denied') : null))
    .answer('path|download_dir', '/dl')
    .answer('path|base_dir', '/dl')
    .answer('path|join', (c: RecordedCall) => (c.args!.parts as string[]).join('/'))
    .answer('fs|mkdir', null)
})

afterEach(() => {
  uninstallFakeBridge()
  document.body.innerHTML = ''
  sftpDownloadList.splice(0)
})

const spec = { host: 'h', port: 22, username: 'u', password: 'p' }

async function panel(props: Record<string, unknown> = {}): Promise<VueWrapper> {
  const w = mount(SftpPanel, { props: { spec, color: '#60A5FA', locked: false, syncPath: null, ...props }, attachTo: document.body })
  await flushPromises()
  return w
}

const names = (w: VueWrapper) => w.findAll('[data-test="sftp-name"]').map((n) => n.text())

describe('SftpPanel', () => {
  it('opens at the home folder, folders first, without . and .., sizes in KB', async () => {
    const w = await panel()
    expect(fake.callsOf('sftp_connect')[0]!.args).toMatchObject({ host: 'h', port: 22, username: 'u', password: 'p', privateKey: null })
    expect(names(w)).toEqual(['src', '../escape', 'notlar.txt'])
    expect(w.text()).toContain('1.5 KB')
    expect(w.findAll('[data-test="sftp-crumb"]').map((c) => c.text())).toEqual(['/', 'home', 'u'])

    await w.findAll('[data-test="sftp-entry"]')[0]!.trigger('dblclick')
    await flushPromises()
    expect(w.emitted('manualNav')).toHaveLength(1)
    expect(w.text()).toContain('Bu klasör boş.')
    w.unmount()
    await flushPromises()
    expect(fake.callsOf('sftp_close')).toHaveLength(1)
  })

  it('shows the connection failure in place of the list', async () => {
    fake.fail('sftp_connect', 'Bağlantı hatası: refused')
    const w = await panel()
    expect(w.get('[data-test="sftp-error"]').text()).toBe('Bağlantı hatası: refused')
    expect(fake.callsOf('sftp_list')).toHaveLength(0)
  })

  it('follows a new sync path without a manual navigation and keeps entries when a listing fails', async () => {
    const w = await panel({ locked: true, syncPath: '/home' })
    expect(fake.callsOf('sftp_list').map((c) => c.args!.path)).toEqual(['/home'])
    await w.setProps({ syncPath: '/home' })
    await w.setProps({ syncPath: '/gone' })
    await flushPromises()
    expect(fake.callsOf('sftp_list').map((c) => c.args!.path)).toEqual(['/home', '/gone'])
    expect(names(w)).toEqual(['u'])
    expect(w.get('[data-test="sftp-flash"]').text()).toBe('No such file')
    expect(w.emitted('manualNav')).toBeUndefined()
    await w.get('[data-test="sftp-up"]').trigger('click')
    await flushPromises()
    expect(w.get('[data-test="sftp-up"]').attributes('disabled')).toBeDefined()
  })

  it('downloads into the fixed folder under a name that stays inside it', async () => {
    clearFinished()
    const w = await panel()
    const row = w.findAll('[data-test="sftp-entry"]').find((r) => r.text().includes('../escape'))!
    await row.get('[data-test="sftp-download"]').trigger('click')
    await flushPromises()
    expect(fake.callsOf('fs|mkdir')[0]!.args).toMatchObject({ path: '/dl/ostrel', recursive: true })
    expect(fake.callsOf('sftp_download')[0]!.args).toMatchObject({ remotePath: '/home/u/../escape', localPath: '/dl/ostrel/.._escape' })
    expect(sftpDownloadList.map((d) => [d.name, d.status])).toEqual([['../escape', 'done']])
  })

  it('uploads every chosen file, flashing a failure and going on', async () => {
    fake.answer('dialog|open', ['/tmp/a.txt', '/tmp/bad.txt', '/tmp/c.txt'])
    const w = await panel()
    await w.get('[data-test="sftp-upload"]').trigger('click')
    await flushPromises()
    expect(fake.callsOf('sftp_upload').map((c) => c.args!.remotePath)).toEqual(['/home/u/a.txt', '/home/u/bad.txt', '/home/u/c.txt'])
    expect(fake.callsOf('dialog|open')[0]!.args).toMatchObject({ multiple: true, title: 'Yüklenecek dosyalar' })
    expect(w.get('[data-test="sftp-flash"]').text()).toBe('Yüklendi')
    expect(fake.callsOf('sftp_list').length).toBe(2)
  })
  it('keeps the later of two listings however late the earlier one answers', async () => {
    const w = await panel()
    let answerHome!: () => void
    fake.answer('sftp_list', (c: RecordedCall) =>
      c.args!.path === '/home' ? new Promise((done) => (answerHome = () => done(listing['/home']))) : listing[String(c.args!.path)],
    )
    await w.get('[data-test="sftp-up"]').trigger('click')
    await w.findAll('[data-test="sftp-crumb"]')[0]!.trigger('click')
    await flushPromises()
    answerHome()
    await flushPromises()
    expect(names(w)).toEqual(['home'])
    expect(w.findAll('[data-test="sftp-crumb"]').map((c) => c.text())).toEqual(['/'])
    expect(w.text()).not.toContain('Yükleniyor…')
  })

  it('names an entry that is not UTF-8 by its bytes, also inside a folder whose own name is not', async () => {
    // "/home/u/" in hex; the names' bytes are k\xff and d\xfe.
    const home = '2f686f6d652f752f'
    listing['/home/u'] = [{ ...entry('k\uFFFD'), nameRaw: '6bff' }, { ...entry('d\uFFFD', true), nameRaw: '64fe' }]
    listing[`${home}64fe`] = [{ ...entry('f\uFFFD'), nameRaw: '66fd' }, entry('plain')]
    const w = await panel()
    const row = (name: string) => w.findAll('[data-test="sftp-entry"]').find((r) => r.text().includes(name))!

    await row('k\uFFFD').get('[data-test="sftp-download"]').trigger('click')
    await flushPromises()
    expect(fake.callsOf('sftp_download')[0]!.args).toMatchObject({ remotePath: '/home/u/k\uFFFD', remotePathRaw: `${home}6bff` })

    await row('k\uFFFD').get('[data-test="sftp-remove"]').trigger('click')
    w.findComponent(ConfirmDialog).vm.$emit('confirm')
    await flushPromises()
    expect(fake.callsOf('sftp_remove')[0]!.args).toMatchObject({ pathRaw: `${home}6bff`, isDir: false })

    await row('k\uFFFD').get('[data-test="sftp-rename"]').trigger('click')
    w.findAllComponents(InputDialog)[1]!.vm.$emit('confirm', 'yeni')
    await flushPromises()
    const renamed = fake.callsOf('sftp_rename')[0]!.args!
    expect(renamed).toMatchObject({ fromRaw: `${home}6bff`, to: '/home/u/yeni' })
    expect(renamed).not.toHaveProperty('toRaw')

    // Inside the folder every path is its bytes: the listing, the entries, a new folder and an upload.
    await row('d\uFFFD').trigger('dblclick')
    await flushPromises()
    expect(fake.callsOf('sftp_list').at(-1)!.args).toMatchObject({ path: '/home/u/d\uFFFD', pathRaw: `${home}64fe` })
    expect(names(w)).toEqual(['f\uFFFD', 'plain'])
    await row('plain').get('[data-test="sftp-download"]').trigger('click')
    await flushPromises()
    expect(fake.callsOf('sftp_download')[1]!.args).toMatchObject({ remotePathRaw: `${home}64fe2f` + '706c61696e' })
    w.findAllComponents(InputDialog)[0]!.vm.$emit('confirm', 'yeni')
    await flushPromises()
    expect(fake.callsOf('sftp_mkdir')[0]!.args).toMatchObject({ pathRaw: `${home}64fe2f` + '79656e69' })
    fake.answer('dialog|open', ['/tmp/a.txt'])
    await w.get('[data-test="sftp-upload"]').trigger('click')
    await flushPromises()
    expect(fake.callsOf('sftp_upload')[0]!.args).toMatchObject({ remotePathRaw: `${home}64fe2f` + '612e747874' })

    // The crumbs and the way up lead back to paths that are text again.
    expect(w.findAll('[data-test="sftp-crumb"]').map((c) => c.text())).toEqual(['/', 'home', 'u', 'd\uFFFD'])
    await w.get('[data-test="sftp-up"]').trigger('click')
    await flushPromises()
    const up = fake.callsOf('sftp_list').at(-1)!.args!
    expect(up).toMatchObject({ path: '/home/u' })
    expect(up).not.toHaveProperty('pathRaw')
    expect(names(w)).toEqual(['d\uFFFD', 'k\uFFFD'])
  })
})
