// @vitest-environment jsdom
// On jsdom, as the sanitiser's own tests: happy-dom's node iterator hides what DOMPurify does in the web view.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { apiClient, type ApiResult } from '../api/client'
import { resetPlatformForTests } from '../platform'
import { installFakeBridge, uninstallFakeBridge, type FakeBridge } from '../testing/fakeBridge'
import UpdateDialog from './UpdateDialog.vue'
import { checkForUpdate, dismissedVersion, resetUpdateStateForTests, updProgress, updState, update, type UpdateCheckAnswer } from './state'

let fake: FakeBridge
let wrapper: VueWrapper | null = null
const HANDLE = { rid: 1, version: '1.3.0', currentVersion: '1.2.0', date: '', body: '' }

function offer(over: Partial<UpdateCheckAnswer> = {}): UpdateCheckAnswer {
  return { updateAvailable: true, version: '1.3.0', pubDate: '2025-03-02T10:00:00Z', notes: '**Hızlı** eşitleme', hard: false, ...over }
}

async function offered(answer: UpdateCheckAnswer) {
  vi.spyOn(apiClient, 'get').mockResolvedValue({ ok: true, status: 200, data: answer } as ApiResult<unknown>)
  await checkForUpdate()
  wrapper = mount(UpdateDialog, { attachTo: document.body })
  await flushPromises()
}

const box = () => document.querySelector('.upd-box')
const buttons = () => [...document.querySelectorAll('.upd-actions button')].map((b) => [b.textContent!.trim(), (b as HTMLButtonElement).disabled])

beforeEach(() => {
  resetUpdateStateForTests()
  fake = installFakeBridge()
  resetPlatformForTests()
  fake.answer('app|version', '1.2.0').answer('app_platform', 'linux-x86_64').answer('updater|check', HANDLE)
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  uninstallFakeBridge()
  resetPlatformForTests()
  resetUpdateStateForTests()
})

describe('UpdateDialog', () => {
  it('offers an optional update with its notes, date and all three choices but retry', async () => {
    await offered(offer())
    expect(box()!.querySelector('h3')!.textContent!.trim()).toBe('Yeni sürüm: 1.3.0')
    expect(box()!.querySelector('.pi-arrow-circle-up')).not.toBeNull()
    expect(box()!.querySelector('.upd-current')!.textContent!.replace(/\s+/g, ' ').trim()).toBe(
      `Şu an 1.2.0 kullanıyorsun · ${new Date('2025-03-02T10:00:00Z').toLocaleDateString('tr-TR')}`,
    )
    expect(box()!.querySelector('.upd-mandatory')).toBeNull()
    expect(box()!.querySelector('.upd-notes strong')!.textContent).toBe('Hızlı')
    expect(buttons()).toEqual([
      ['Sonra', false],
      ['Şimdi güncelle', false],
    ])
  })

  it('"Sonra" hides it; the same version stays hidden, a newer one shows again', async () => {
    await offered(offer({ version: '1.2.0' }))
    ;(document.querySelector('.upd-actions button') as HTMLButtonElement).click()
    await flushPromises()
    expect(dismissedVersion.value).toBe('1.2.0')
    expect(box()).toBeNull()
    await checkForUpdate()
    await flushPromises()
    expect(box()).toBeNull()
    vi.mocked(apiClient.get).mockResolvedValue({ ok: true, status: 200, data: offer({ version: '1.2.1' }) } as ApiResult<unknown>)
    await checkForUpdate()
    await flushPromises()
    expect(box()!.querySelector('h3')!.textContent).toContain('1.2.1')
  })

  it('a mandatory update says why and cannot be postponed', async () => {
    await offered(offer({ hard: true, minSupported: '1.1.0' }))
    expect(box()!.classList).toContain('upd-hard')
    expect(box()!.querySelector('h3')!.textContent!.trim()).toBe('Zorunlu güncelleme: 1.3.0')
    expect(box()!.querySelector('.pi-lock')).not.toBeNull()
    expect(box()!.querySelector('.upd-mandatory')!.textContent!.replace(/\s+/g, ' ').trim()).toBe(
      'Bu sürüm güncellenmeden uygulama kullanılamaz (en düşük desteklenen: 1.1.0).',
    )
    expect(buttons()).toEqual([['Şimdi güncelle', false]])
  })

  it('a mandatory update without a package for this platform still blocks, with retry and update but no "Sonra"', async () => {
    fake.answer('updater|check', null)
    await offered(offer({ hard: true, version: undefined }))
    expect(box()!.querySelector('h3')!.textContent!.trim()).toBe('Zorunlu güncelleme: ?')
    expect(box()!.querySelector('.upd-mandatory')!.textContent!.replace(/\s+/g, ' ').trim()).toBe(
      'Bu sürüm güncellenmeden uygulama kullanılamaz.',
    )
    expect(box()!.querySelector('.upd-error')!.textContent).toBe('Güncelleme paketi bulunamadı (latest.json)')
    expect(buttons()).toEqual([
      ['Tekrar dene', false],
      ['Şimdi güncelle', false],
    ])
    // Retrying shows the check running, with the buttons held.
    let answer!: (r: ApiResult<unknown>) => void
    vi.mocked(apiClient.get).mockImplementation(() => new Promise((resolve) => (answer = resolve)))
    ;(document.querySelectorAll('.upd-actions button')[0] as HTMLButtonElement).click()
    await flushPromises()
    expect(box()!.querySelector('.upd-status')!.textContent!.trim()).toBe('Kontrol ediliyor…')
    expect(buttons()).toEqual([['Şimdi güncelle', true]])
    fake.answer('updater|check', HANDLE)
    answer({ ok: true, status: 200, data: offer({ hard: true }) })
    await flushPromises()
    expect(buttons()).toEqual([['Şimdi güncelle', false]])
  })

  it('release notes with a script tag show it as text and never run it', async () => {
    const w = window as unknown as { __ran?: number }
    delete w.__ran
    await offered(
      offer({ notes: 'Düzeltme\n\n<script>window.__ran = 1</script>\n\n<img src="x" onerror="window.__ran = 2">\n\n[bağ](javascript:window.__ran=3)' }),
    )
    const notes = box()!.querySelector('.upd-notes')!
    expect(notes.querySelector('script, img, [onerror]')).toBeNull()
    expect(notes.textContent).toContain('<script>window.__ran = 1</script>')
    expect(notes.innerHTML).not.toContain('javascript:')
    ;(notes.querySelector('a') as HTMLAnchorElement | null)?.click()
    await flushPromises()
    expect(w.__ran).toBeUndefined()
  })

  it('shows the download, the install and the restart', async () => {
    await offered(offer())
    updState.value = 'downloading'
    updProgress.value = 0.426
    await flushPromises()
    expect((box()!.querySelector('.upd-bar-fill') as HTMLElement).style.width).toBe('43%')
    expect(box()!.querySelector('.upd-status')!.textContent).toBe('İndiriliyor… %43')
    expect(buttons()).toEqual([])
    updState.value = 'installing'
    await flushPromises()
    expect(box()!.querySelector('.upd-status')!.textContent).toBe('Kuruluyor…')
    updState.value = 'ready'
    await flushPromises()
    expect(box()!.querySelector('.upd-bar')).toBeNull()
    expect(box()!.querySelector('.upd-status')!.textContent).toBe('Güncelleme kuruldu. Yeniden başlatınca yeni sürüm açılır.')
    expect(buttons()).toEqual([['Yeniden başlat', false]])
    fake.answer('process|restart', null)
    ;(document.querySelector('.upd-actions button') as HTMLButtonElement).click()
    await flushPromises()
    expect(fake.callsOf('process|restart')).toHaveLength(1)
  })

  it('"Şimdi güncelle" installs, and a failed install offers a retry', async () => {
    await offered(offer())
    fake.fail('updater|download_and_install', 'indirme kesildi')
    const update = [...document.querySelectorAll('.upd-actions button')].at(-1) as HTMLButtonElement
    update.click()
    await flushPromises()
    expect(fake.callsOf('updater|download_and_install')).toHaveLength(1)
    expect(box()!.querySelector('.upd-error')!.textContent).toBe('indirme kesildi')
    expect(buttons().map(([label]) => label)).toEqual(['Sonra', 'Tekrar dene', 'Şimdi güncelle'])
  })

  it('shows nothing without an offer, or while a check runs for an optional one', async () => {
    wrapper = mount(UpdateDialog, { attachTo: document.body })
    expect(box()).toBeNull()
    update.value = { version: '2.0.0', currentVersion: '1.2.0', date: '', body: '', hard: false, minSupported: '' }
    updState.value = 'checking'
    await flushPromises()
    expect(box()).toBeNull()
  })
})
