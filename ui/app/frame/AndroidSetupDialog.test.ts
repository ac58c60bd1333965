import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { platform, resetPlatformForTests } from '../platform'
import { installFakeBridge, uninstallFakeBridge, type FakeBridge } from '../testing/fakeBridge'
import { androidSetupOpen } from '../util/android'
import AndroidSetupDialog from './AndroidSetupDialog.vue'
import { explanationFor } from './androidSetupSteps'

let fake: FakeBridge

beforeEach(() => {
  localStorage.clear()
  fake = installFakeBridge()
    .answer('android_manufacturer', 'Xiaomi')
    .answer('android_notif_granted', true)
    .answer('android_storage_granted', false)
    .answer('android_battery_status', false)
    .answer('android_battery_exempt', null)
  platform.value = 'android'
  androidSetupOpen.value = true
})
afterEach(() => {
  vi.useRealTimers()
  uninstallFakeBridge()
  resetPlatformForTests()
})

describe('AndroidSetupDialog', () => {
  it('walks the four steps with their statuses and finishes for good', async () => {
    const wrapper = mount(AndroidSetupDialog)
    await flushPromises()
    expect(wrapper.get('.setup-count').text()).toBe('1 / 4')
    expect(wrapper.get('.setup-title').text()).toBe('Bildirimler')
    expect(wrapper.get('.setup-status').text()).toBe('Verildi')
    expect(wrapper.find('.action').exists()).toBe(false)
    expect(wrapper.get('.forward').text()).toBe('İleri')
    await wrapper.get('.forward').trigger('click')
    expect(wrapper.get('.setup-status').text()).toBe('Henüz verilmedi (isteğe bağlı)')
    expect(wrapper.get('.forward').text()).toBe('Atla')
    await wrapper.get('.forward').trigger('click')
    expect(wrapper.get('.setup-status').text()).toBe('Henüz verilmedi')
    await wrapper.get('.forward').trigger('click')
    expect(wrapper.get('.setup-status').text()).toBe('Elle yapılır; buradan durum okunamaz')
    expect(wrapper.get('.setup-text').text()).toContain('Xiaomi / MIUI cihazlar')
    expect(wrapper.get('.forward').text()).toBe('Bitti')
    await wrapper.get('.forward').trigger('click')
    expect(localStorage.getItem('androidSetupDone')).toBe('1')
    expect(androidSetupOpen.value).toBe(false)
  })

  it('runs a step action and reads the statuses again 0.8 s later', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    const wrapper = mount(AndroidSetupDialog)
    await flushPromises()
    await wrapper.get('.forward').trigger('click')
    await wrapper.get('.forward').trigger('click')
    expect(wrapper.get('.setup-title').text()).toBe('Pil optimizasyonu muafiyeti')
    fake.answer('android_battery_status', true)
    await wrapper.get('.action').trigger('click')
    await flushPromises()
    expect(fake.callsOf('android_battery_exempt')).toHaveLength(1)
    expect(wrapper.get('.setup-status').text()).toBe('Henüz verilmedi')
    vi.advanceTimersByTime(800)
    await flushPromises()
    expect(wrapper.get('.setup-status').text()).toBe('Verildi')
  })

  it.each([
    ['REDMI', 'Xiaomi / MIUI cihazlar'],
    ['samsung', 'Samsung cihazlar'],
    ['nokia', 'Bazı üreticiler (Samsung, Xiaomi, Huawei, Oppo…)'],
  ])('gives the maker advice for %s', (maker, start) => {
    expect(explanationFor('oem', maker.toLowerCase()).startsWith(start)).toBe(true)
  })
})
