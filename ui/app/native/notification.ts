// Desktop notifications; on the plain web the browser's Notification interface.
import { invoke } from './bridge'
import { isNativeShell } from './shell'

function browserNotifications(): typeof Notification | null {
  return typeof Notification === 'undefined' ? null : Notification
}

export async function isPermissionGranted(): Promise<boolean> {
  if (isNativeShell()) return invoke('notification|is_permission_granted')
  return browserNotifications()?.permission === 'granted'
}

export async function requestPermission(): Promise<'granted' | 'denied'> {
  if (isNativeShell()) return invoke('notification|request_permission')
  const api = browserNotifications()
  if (!api) return 'denied'
  return (await api.requestPermission()) === 'granted' ? 'granted' : 'denied'
}

export async function notify(title: string, body: string): Promise<void> {
  if (isNativeShell()) {
    await invoke('notification|notify', { title, body })
    return
  }
  const api = browserNotifications()
  if (api?.permission === 'granted') new api(title, { body })
}
