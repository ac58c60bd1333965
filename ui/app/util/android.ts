// Android-only platform functions. Each tests the platform first: on the desktop and the web they do
// nothing or answer as if the permission were granted, and no native call is made. None throws.
import { ref } from 'vue'
import { invoke } from '../native/bridge'
import { isAndroid } from '../platform'

export interface QuickFolder {
  path: string
  label: string
  icon: string
}

export const androidQuickFolders: readonly QuickFolder[] = [
  { path: '/storage/emulated/0/Documents', label: 'Belgeler', icon: 'pi pi-file' },
  { path: '/storage/emulated/0/Download', label: 'İndirilenler', icon: 'pi pi-download' },
  { path: '/storage/emulated/0/DCIM', label: 'Kamera (DCIM)', icon: 'pi pi-camera' },
  { path: '/storage/emulated/0/Pictures', label: 'Resimler', icon: 'pi pi-image' },
  { path: '/storage/emulated/0/Movies', label: 'Videolar', icon: 'pi pi-video' },
  { path: '/storage/emulated/0/Music', label: 'Müzik', icon: 'pi pi-volume-up' },
  { path: '/storage/emulated/0/Zemlor', label: 'Zemlor (uygulama klasörü)', icon: 'pi pi-box' },
]

export const BG_SYNC_KEY = 'bgSync'
export const BG_ASKED_KEY = 'bgAsked'
export const ANDROID_SETUP_DONE_KEY = 'androidSetupDone'

/** Shows the Android set-up dialog; set by the frame and the sync settings, cleared by the dialog. */
export const androidSetupOpen = ref(false)

async function quietly(run: () => Promise<unknown>): Promise<void> {
  try {
    await run()
  } catch {
    // Ignored by design: the Android shell's permission screens report nothing useful.
  }
}

async function flag(run: () => Promise<boolean>, onFailure: boolean): Promise<boolean> {
  try {
    return Boolean(await run())
  } catch {
    return onFailure
  }
}

export async function checkStorageAccess(): Promise<boolean> {
  if (!isAndroid()) return true
  return flag(() => invoke('android_storage_granted'), false)
}

export async function requestStorageAccess(): Promise<void> {
  if (isAndroid()) await quietly(() => invoke('android_storage_request'))
}

/** Re-checks storage access whenever the page becomes visible; returns the function that stops. */
export function watchStorageAccess(callback: (granted: boolean) => void): () => void {
  const onVisible = () => {
    if (document.visibilityState === 'visible') void checkStorageAccess().then(callback)
  }
  document.addEventListener('visibilitychange', onVisible)
  return () => document.removeEventListener('visibilitychange', onVisible)
}

export function bgSyncEnabled(): boolean {
  try {
    return localStorage.getItem(BG_SYNC_KEY) !== '0'
  } catch {
    return true
  }
}

export async function setBgSync(on: boolean): Promise<void> {
  try {
    localStorage.setItem(BG_SYNC_KEY, on ? '1' : '0')
  } catch {
    // The flag is a preference; losing it is harmless.
  }
  if (!isAndroid()) return
  await quietly(async () => {
    await invoke('android_bg_service', { enable: on })
    if (on) await invoke('android_battery_exempt')
  })
}

export async function startAndroidBackground(): Promise<void> {
  if (!isAndroid() || !bgSyncEnabled()) return
  try {
    await invoke('android_bg_service', { enable: true })
    let asked = false
    try {
      asked = localStorage.getItem(BG_ASKED_KEY) === '1'
    } catch {
      asked = false
    }
    if (!asked) await invoke('android_battery_exempt')
  } catch (error) {
    console.warn('bg_service', error)
  } finally {
    try {
      localStorage.setItem(BG_ASKED_KEY, '1')
    } catch {
      // See setBgSync.
    }
  }
}

export async function stopAndroidBackground(): Promise<void> {
  if (isAndroid()) await quietly(() => invoke('android_bg_service', { enable: false }))
}

export async function androidNotifGranted(): Promise<boolean> {
  if (!isAndroid()) return true
  return flag(() => invoke('android_notif_granted'), false)
}

export async function requestAndroidNotif(): Promise<void> {
  if (isAndroid()) await quietly(() => invoke('android_notif_request'))
}

export async function androidBatteryExempted(): Promise<boolean> {
  if (!isAndroid()) return true
  return flag(() => invoke('android_battery_status'), false)
}

export async function requestBatteryExemption(): Promise<void> {
  if (isAndroid()) await quietly(() => invoke('android_battery_exempt'))
}

export async function openAndroidAppSettings(): Promise<void> {
  if (isAndroid()) await quietly(() => invoke('android_open_app_settings'))
}

export async function androidManufacturer(): Promise<string> {
  if (!isAndroid()) return ''
  try {
    return String(await invoke('android_manufacturer')).toLowerCase()
  } catch {
    return ''
  }
}

/** Whether the set-up dialog was finished; a storage error counts as done. */
export function androidSetupDone(): boolean {
  try {
    return localStorage.getItem(ANDROID_SETUP_DONE_KEY) === '1'
  } catch {
    return true
  }
}

export function markAndroidSetupDone(): void {
  try {
    localStorage.setItem(ANDROID_SETUP_DONE_KEY, '1')
  } catch {
    // See androidSetupDone.
  }
  androidSetupOpen.value = false
}
