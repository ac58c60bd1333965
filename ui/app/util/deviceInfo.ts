// How this device names itself to the service (sign-in requests, sync registration).
import { invoke } from '../native/bridge'
import { appPlatform, isNativeShell } from '../platform'

export type DeviceInfoPlatform = 'web' | 'windows' | 'macos' | 'linux' | 'android' | 'ios'

export interface DeviceInfo {
  deviceName: string
  platform: DeviceInfoPlatform
}

function browserName(agent: string): string {
  if (agent.includes('Edg/')) return 'Edge'
  if (agent.includes('OPR/')) return 'Opera'
  if (agent.includes('Chrome/')) return 'Chrome'
  if (agent.includes('Firefox/')) return 'Firefox'
  if (agent.includes('Safari/')) return 'Safari'
  return 'Tarayıcı'
}

function systemName(agent: string): string | null {
  if (agent.includes('Windows')) return 'Windows'
  if (agent.includes('Android')) return 'Android'
  if (agent.includes('iPhone') || agent.includes('iPad')) return 'iOS'
  if (agent.includes('Mac OS')) return 'macOS'
  if (agent.includes('Linux')) return 'Linux'
  return null
}

/** The name a plain browser gives itself: browser and system, or the browser alone. */
export function webDeviceName(agent: string): string {
  const system = systemName(agent)
  return system ? `${browserName(agent)} · ${system}` : browserName(agent)
}

function platformFromAnswer(answer: string): DeviceInfoPlatform {
  if (answer.startsWith('windows')) return 'windows'
  if (answer.startsWith('darwin') || answer.startsWith('macos')) return 'macos'
  if (answer.startsWith('android')) return 'android'
  if (answer.startsWith('ios')) return 'ios'
  return 'linux'
}

// The sync configuration's command belongs to the sync area, which types it; only two fields matter here.
type SyncConfigView = { deviceId?: number | null; name?: string | null; deviceName?: string | null }
const untypedInvoke = invoke as unknown as (cmd: string, args?: object) => Promise<unknown>

async function shellDeviceInfo(): Promise<DeviceInfo> {
  let platform: DeviceInfoPlatform = 'linux'
  try {
    platform = platformFromAnswer(await appPlatform())
  } catch {
    // A shell that cannot say is taken for the desktop build.
  }
  let name = ''
  try {
    const config = (await untypedInvoke('sync_config')) as SyncConfigView | null
    if (config && config.deviceId != null) name = config.name || config.deviceName || ''
  } catch {
    // Not registered for sync, or no sync in this build.
  }
  if (!name) {
    try {
      name = String(await invoke('app_hostname'))
    } catch {
      // Falls back to the fixed names below.
    }
  }
  if (!name) name = platform === 'android' ? 'Android cihaz' : platform === 'ios' ? 'iPhone' : 'Bu bilgisayar'
  return { deviceName: name, platform }
}

let cached: Promise<DeviceInfo> | null = null

/** This device's name and platform, worked out once per page load. */
export function getDeviceInfo(): Promise<DeviceInfo> {
  if (!cached) {
    cached = isNativeShell()
      ? shellDeviceInfo()
      : Promise.resolve({ deviceName: webDeviceName(navigator.userAgent), platform: 'web' })
  }
  return cached
}

/** The device headers of sign-in requests. */
export async function deviceHeaders(): Promise<Record<string, string>> {
  const info = await getDeviceInfo()
  return { 'X-Device-Name': info.deviceName, 'X-Device-Platform': info.platform }
}

/** Forgets the worked-out record; for tests. */
export function resetDeviceInfoForTests(): void {
  cached = null
}
