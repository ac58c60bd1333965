import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installFakeBridge, uninstallFakeBridge, type FakeBridge } from '../testing/fakeBridge'
import { platform, resetPlatformForTests } from '../platform'
import {
  androidBatteryExempted,
  androidManufacturer,
  androidNotifGranted,
  androidSetupDone,
  androidSetupOpen,
  bgSyncEnabled,
  checkStorageAccess,
  markAndroidSetupDone,
  requestStorageAccess,
  setBgSync,
  startAndroidBackground,
  stopAndroidBackground,
} from './android'

beforeEach(() => localStorage.clear())
afterEach(() => {
  uninstallFakeBridge()
  resetPlatformForTests()
})

describe('on the desktop', () => {
  it('answers as granted and makes no native call', async () => {
    const fake = installFakeBridge()
    resetPlatformForTests()
    platform.value = 'desktop'
    expect(await checkStorageAccess()).toBe(true)
    expect(await androidNotifGranted()).toBe(true)
    expect(await androidBatteryExempted()).toBe(true)
    expect(await androidManufacturer()).toBe('')
    await requestStorageAccess()
    await setBgSync(false)
    await startAndroidBackground()
    expect(localStorage.getItem('bgSync')).toBe('0')
    expect(bgSyncEnabled()).toBe(false)
    expect(fake.calls).toEqual([])
  })
})

describe('on Android', () => {
  let fake: FakeBridge
  beforeEach(() => {
    fake = installFakeBridge()
    resetPlatformForTests()
    platform.value = 'android'
  })

  it.each([
    { title: 'granted answers', answer: true, expected: true },
    { title: 'refused answers', answer: false, expected: false },
    { title: 'failed commands', answer: null, expected: false },
  ])('$title', async ({ answer, expected }) => {
    for (const cmd of ['android_storage_granted', 'android_notif_granted', 'android_battery_status']) {
      if (answer === null) fake.fail(cmd, 'x')
      else fake.answer(cmd, answer)
    }
    expect([await checkStorageAccess(), await androidNotifGranted(), await androidBatteryExempted()]).toEqual([expected, expected, expected])
  })

  it('lower-cases the maker name, and a failure gives the empty text', async () => {
    fake.answer('android_manufacturer', 'Xiaomi')
    expect(await androidManufacturer()).toBe('xiaomi')
    fake.fail('android_manufacturer', 'x')
    expect(await androidManufacturer()).toBe('')
  })

  it('asks for the battery exemption at the first background start only', async () => {
    fake.answer('android_bg_service', null).answer('android_battery_exempt', null)
    await startAndroidBackground()
    await startAndroidBackground()
    expect(fake.calls.map((c) => c.cmd)).toEqual(['android_bg_service', 'android_battery_exempt', 'android_bg_service'])
    expect(localStorage.getItem('bgAsked')).toBe('1')
  })

  it('a failed background start logs a warning with bg_service', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    fake.fail('android_bg_service', 'servis yok')
    await startAndroidBackground()
    expect(warn).toHaveBeenCalledWith('bg_service', 'servis yok')
  })

  it('does not start the service when background sync is off', async () => {
    localStorage.setItem('bgSync', '0')
    await startAndroidBackground()
    expect(fake.calls).toEqual([])
  })

  it('setBgSync switches the service and asks for the exemption only when on; failures are ignored', async () => {
    fake.answer('android_bg_service', null).fail('android_battery_exempt', 'x')
    await setBgSync(true)
    await setBgSync(false)
    expect(fake.calls.map((c) => [c.cmd, c.args])).toEqual([
      ['android_bg_service', { enable: true }],
      ['android_battery_exempt', {}],
      ['android_bg_service', { enable: false }],
    ])
    await stopAndroidBackground()
    expect(fake.calls.at(-1)).toEqual({ cmd: 'android_bg_service', args: { enable: false } })
  })

  it('finishing the set-up stores the flag and closes the dialog', () => {
    androidSetupOpen.value = true
    expect(androidSetupDone()).toBe(false)
    markAndroidSetupDone()
    expect(androidSetupDone()).toBe(true)
    expect(androidSetupOpen.value).toBe(false)
  })
})
