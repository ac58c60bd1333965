import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { installFakeBridge, uninstallFakeBridge } from './testing/fakeBridge'
import HomePage from './HomePage.vue'

afterEach(() => uninstallFakeBridge())

describe('HomePage', () => {
  it('shows the shell platform and reports ready through dbg_log', async () => {
    const fake = installFakeBridge().answer('app_platform', 'linux-aarch64').answer('dbg_log', null)
    const wrapper = mount(HomePage)
    await flushPromises()
    expect(wrapper.get('#platform').text()).toBe('linux-aarch64')
    expect(fake.callsOf('dbg_log')).toEqual([{ cmd: 'dbg_log', args: { msg: '[page] ready linux-aarch64' } }])
  })

  it('shows "web" outside the shell', async () => {
    const wrapper = mount(HomePage)
    await flushPromises()
    expect(wrapper.get('#platform').text()).toBe('web')
  })
})
