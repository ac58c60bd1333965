import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { resetPlatformForTests } from '../platform'
import { installFakeBridge, uninstallFakeBridge } from '../testing/fakeBridge'
import { deviceHeaders, getDeviceInfo, resetDeviceInfoForTests, webDeviceName } from './deviceInfo'

beforeEach(() => {
  resetDeviceInfoForTests()
  resetPlatformForTests()
})
afterEach(() => uninstallFakeBridge())

describe('webDeviceName', () => {
  it.each([
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Chrome/120.0 Safari/537.36 Edg/120.0', 'Edge · Windows'],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 Chrome/120.0 Safari/537.36 OPR/105.0', 'Opera · Linux'],
    ['Mozilla/5.0 (Linux; Android 14) AppleWebKit/537.36 Chrome/120.0 Mobile Safari/537.36', 'Chrome · Android'],
    ['Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0', 'Firefox · Linux'],
    ['Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 Version/17.0 Mobile/15E148 Safari/604.1', 'Safari · iOS'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15 Version/17.0 Safari/605.1.15', 'Safari · macOS'],
    ['SomeBot/1.0', 'Tarayıcı'],
  ])('%s gives %s', (agent, name) => {
    expect(webDeviceName(agent)).toBe(name)
  })
})

describe('getDeviceInfo inside the shell', () => {
  it.each([
    { title: 'a registered device uses its sync name', platform: 'linux-x86_64', sync: { deviceId: 4, name: 'Masaüstü' }, host: 'box', info: { deviceName: 'Masaüstü', platform: 'linux' } },
    { title: 'an unregistered desktop uses the host name', platform: 'linux-aarch64', sync: { deviceId: null, name: 'eski' }, host: 'box', info: { deviceName: 'box', platform: 'linux' } },
    { title: 'failed commands give the fixed name', platform: null, sync: null, host: null, info: { deviceName: 'Bu bilgisayar', platform: 'linux' } },
    { title: 'Android without a name', platform: 'android-aarch64', sync: null, host: '', info: { deviceName: 'Android cihaz', platform: 'android' } },
    { title: 'iOS without a name', platform: 'ios-arm64', sync: null, host: '', info: { deviceName: 'iPhone', platform: 'ios' } },
    { title: 'macOS', platform: 'darwin-aarch64', sync: null, host: 'mac', info: { deviceName: 'mac', platform: 'macos' } },
    { title: 'Windows', platform: 'windows-x86_64', sync: null, host: 'pc', info: { deviceName: 'pc', platform: 'windows' } },
  ])('$title', async ({ platform, sync, host, info }) => {
    const fake = installFakeBridge()
    if (platform === null) fake.fail('app_platform', 'x')
    else fake.answer('app_platform', platform)
    if (sync === null) fake.fail('sync_config', 'x')
    else fake.answer('sync_config', sync)
    if (host === null) fake.fail('app_hostname', 'x')
    else fake.answer('app_hostname', host)
    expect(await getDeviceInfo()).toEqual(info)
  })

  it('is worked out once and gives the device headers', async () => {
    const fake = installFakeBridge().answer('app_platform', 'linux-aarch64').fail('sync_config', 'x').answer('app_hostname', 'box')
    expect(await deviceHeaders()).toEqual({ 'X-Device-Name': 'box', 'X-Device-Platform': 'linux' })
    await getDeviceInfo()
    expect(fake.callsOf('app_hostname')).toHaveLength(1)
  })
})

describe('getDeviceInfo on the plain web', () => {
  it('names the browser and calls nothing', async () => {
    vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue('Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0')
    expect(await getDeviceInfo()).toEqual({ deviceName: 'Firefox · Linux', platform: 'web' })
  })
})
