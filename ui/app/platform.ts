// Which setting the page runs in (desktop shell, mobile shell or plain web). Every module that may touch
// the native side asks here first.
import { ref } from 'vue'
import { invoke } from './native/bridge'
import { isNativeShell } from './native/shell'

export { isNativeShell }

export type Platform = 'web' | 'desktop' | 'android' | 'ios'

function guessFromUserAgent(): Platform {
  if (!isNativeShell()) return 'web'
  const agent = typeof navigator === 'undefined' ? '' : navigator.userAgent
  if (/android/i.test(agent)) return 'android'
  if (/iPhone|iPad|iPod/.test(agent)) return 'ios'
  return 'desktop'
}

/** "web", "desktop", "android" or "ios"; changes at most once, when `initPlatform` answers. */
export const platform = ref<Platform>(guessFromUserAgent())

/** True once `initPlatform` has settled `platform`; true from the start on the plain web. */
export const platformReady = ref<boolean>(!isNativeShell())

function fromAnswer(answer: string): Platform {
  if (answer.startsWith('android')) return 'android'
  if (answer.startsWith('ios')) return 'ios'
  return 'desktop'
}

let answer: Promise<string> | null = null

/**
 * The shell's `app_platform` answer ("linux-x86_64", "android-…"), asked once per page load and shared
 * by everyone who needs it; a failed call rejects every caller with the same error. Outside the shell
 * the answer is "web".
 */
export function appPlatform(): Promise<string> {
  if (!answer) answer = isNativeShell() ? invoke('app_platform').then((value) => String(value)) : Promise.resolve('web')
  return answer
}

/** Settles `platform` from the shell's `app_platform` answer; a failed call keeps the guess. */
export async function initPlatform(): Promise<Platform> {
  if (!isNativeShell()) {
    platform.value = 'web'
    platformReady.value = true
    return platform.value
  }
  try {
    platform.value = fromAnswer(await appPlatform())
  } catch {
    // The user-agent guess stays.
  }
  platformReady.value = true
  return platform.value
}

export const isDesktop = (): boolean => platform.value === 'desktop'
export const isWeb = (): boolean => platform.value === 'web'
export const isDesktopApp = (): boolean => isNativeShell() && isDesktop()
export const isAndroid = (): boolean => isNativeShell() && platform.value === 'android'

/** Re-reads the setting; for tests that install or remove the fake bridge. */
export function resetPlatformForTests(): void {
  answer = null
  platform.value = guessFromUserAgent()
  platformReady.value = !isNativeShell()
}
