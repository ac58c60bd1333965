import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { installFakeBridge, uninstallFakeBridge, type FakeBridge } from '../testing/fakeBridge'
import { deferred } from '../../tools/testing'
import { resetSysDepsStateForTests, sysDepsState, type SysDeps } from './sysDepsState'
import SysDepsNotice from './SysDepsNotice.vue'

const base: SysDeps = { ok: false, missing: ['libgstlibav.so'], distro: 'debian', install_cmd: null, can_install: false }
const installCmd = "sudo sh -c 'apt-get update && apt-get install -y gstreamer1.0-plugins-good'"

let fake: FakeBridge

beforeEach(() => {
  resetSysDepsStateForTests()
  fake = installFakeBridge()
})

afterEach(() => uninstallFakeBridge())

async function mountWith(deps: SysDeps, mode?: 'inline' | 'dialog'): Promise<VueWrapper> {
  fake.answer('sysdeps_check', deps)
  await sysDepsState.check()
  const wrapper = mount(SysDepsNotice, { props: mode ? { mode } : {} })
  await flushPromises()
  return wrapper
}

const exact = (wrapper: VueWrapper, selector: string) => wrapper.get(selector).element.textContent

describe('SysDepsNotice', () => {
  it.each(['inline', 'dialog'] as const)('renders nothing in %s mode while nothing is missing', async (mode) => {
    const wrapper = await mountWith({ ...base, ok: true, missing: [], install_cmd: installCmd }, mode)
    expect(wrapper.find('[data-test="sysdeps-notice"]').exists()).toBe(false)
  })

  it('in dialog mode on an unknown distribution: the text, no install button, "Daha sonra" and the package hint', async () => {
    const wrapper = await mountWith({ ...base, distro: 'plan9' }, 'dialog')
    const notice = wrapper.get('[data-test="sysdeps-notice"]')
    expect(notice.classes()).toContain('sysdeps-backdrop')
    expect(notice.find('.pi-exclamation-triangle').exists()).toBe(true)
    expect(wrapper.get('.sysdeps-title').text()).toBe('Video/ses oynatma için sistem bileşenleri eksik')
    expect(exact(wrapper, '[data-test="message"]')).toBe(
      ' Bu bilgisayarda medya oynatma için gerekli GStreamer eklentileri kurulu değil. Kurulmadan video açılırsa uygulama çöker. Tek tıkla kurabilirsin, yönetici parolan sorulacak. ',
    )
    expect(wrapper.find('[data-test="install"]').exists()).toBe(false)
    expect(exact(wrapper, '[data-test="later"]')).toBe('Daha sonra')
    expect(exact(wrapper, '[data-test="unknown-distro"]')).toBe(
      ' Dağıtımın tanınamadı. Paket yöneticinden gstreamer plugins-good / plugins-bad / libav kur. ',
    )
    expect(wrapper.get('[data-test="unknown-distro"] code').text()).toBe('gstreamer plugins-good / plugins-bad / libav')
    await wrapper.get('[data-test="later"]').trigger('click')
    expect(sysDepsState.dismissed).toBe(true)
  })

  it('inline: fills its place and offers no "Daha sonra"; without pkexec it shows the command to run', async () => {
    const wrapper = await mountWith({ ...base, install_cmd: installCmd })
    expect(wrapper.get('[data-test="sysdeps-notice"]').classes()).toContain('sysdeps-inline')
    expect(wrapper.find('[data-test="later"]').exists()).toBe(false)
    expect(wrapper.find('[data-test="install"]').exists()).toBe(false)
    const manual = wrapper.get('[data-test="manual"]')
    expect(manual.get('span').element.textContent).toBe(' Otomatik kurulum bu sistemde yapılamıyor. Terminalde çalıştır:')
    expect(manual.find('br').exists()).toBe(true)
    expect(exact(wrapper, '[data-test="install-cmd"]')).toBe(installCmd)
    expect(wrapper.find('[data-test="unknown-distro"]').exists()).toBe(false)
  })

  it('installs with one click, shows the spinner meanwhile, then the restart prompt', async () => {
    const wrapper = await mountWith({ ...base, install_cmd: installCmd, can_install: true }, 'dialog')
    expect(wrapper.find('[data-test="manual"]').exists()).toBe(false)
    expect(wrapper.find('[data-test="unknown-distro"]').exists()).toBe(false)
    const install = wrapper.get('[data-test="install"]')
    expect(install.classes()).toContain('accent')
    expect(install.text()).toBe('Şimdi Kur')
    expect(install.find('.pi-download').exists()).toBe(true)

    const pending = deferred<string>()
    fake.answer('sysdeps_install', () => pending.promise)
    await install.trigger('click')
    expect(wrapper.get('[data-test="install"]').text()).toBe('Kuruluyor…')
    expect(wrapper.find('[data-test="install"] .pi-spinner').exists()).toBe(true)
    expect(wrapper.get('[data-test="install"]').attributes('disabled')).toBeDefined()
    expect(wrapper.get('[data-test="later"]').attributes('disabled')).toBeDefined()

    fake.answer('sysdeps_check', { ...base, ok: true, missing: [], install_cmd: installCmd })
    pending.resolve('Setting up gstreamer1.0-libav')
    await flushPromises()
    expect(wrapper.find('.pi-check-circle').exists()).toBe(true)
    expect(wrapper.get('.sysdeps-title').text()).toBe('Bileşenler kuruldu')
    expect(wrapper.get('.sysdeps-message').text()).toBe(
      'Video ve ses oynatmanın etkinleşmesi için uygulamanın yeniden başlatılması gerekiyor.',
    )
    expect(wrapper.find('[data-test="later"]').exists()).toBe(false)
    const restart = wrapper.get('[data-test="restart"]')
    expect(restart.get('span').element.textContent).toBe(' Yeniden Başlat')
    expect(restart.find('.pi-refresh').exists()).toBe(true)
    fake.answer('app_restart', () => new Promise(() => {}))
    await restart.trigger('click')
    expect(fake.callsOf('app_restart')).toHaveLength(1)
  })

  it('shows why when the restart failed, and clears it on the next try', async () => {
    const wrapper = await mountWith({ ...base, install_cmd: installCmd, can_install: true }, 'dialog')
    fake.answer('sysdeps_install', '').answer('sysdeps_check', { ...base, ok: true, missing: [] })
    await wrapper.get('[data-test="install"]').trigger('click')
    await flushPromises()
    fake.fail('app_restart', 'restart refused')
    await wrapper.get('[data-test="restart"]').trigger('click')
    await flushPromises()
    expect(wrapper.get('[data-test="error"]').text()).toBe('Yeniden başlatılamadı: restart refused')
    fake.answer('app_restart', () => new Promise(() => {}))
    await wrapper.get('[data-test="restart"]').trigger('click')
    await flushPromises()
    expect(wrapper.find('[data-test="error"]').exists()).toBe(false)
  })

  it('keeps the install prompt with the error when plug-ins are still missing', async () => {
    const deps = { ...base, install_cmd: installCmd, can_install: true }
    const wrapper = await mountWith(deps)
    fake.answer('sysdeps_install', '')
    await wrapper.get('[data-test="install"]').trigger('click')
    await flushPromises()
    expect(wrapper.get('[data-test="error"]').text()).toBe('Kurulum bitti ama eklentiler hâlâ bulunamadı: libgstlibav.so')
    expect(wrapper.get('[data-test="install"]').text()).toBe('Şimdi Kur')

    fake.fail('sysdeps_install', 'Kurulum başarısız (kod 100): E: Unable to locate package')
    await wrapper.get('[data-test="install"]').trigger('click')
    await flushPromises()
    expect(wrapper.get('[data-test="error"]').text()).toBe('Kurulum başarısız (kod 100): E: Unable to locate package')
  })
})
