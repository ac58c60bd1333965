// The desktop notification of a new notice: inside the shell only, and only while the main window is
// not in front (hidden, unfocused or minimised). The permission is asked once per page load.
import { isNativeShell } from '../native/shell'
import { isPermissionGranted, notify, requestPermission } from '../native/notification'
import { isFocused, isMinimized, isVisible } from '../native/window'

const BODY_LIMIT = 200
const BODY_KEPT = 197

let permission: Promise<boolean> | null = null

/** The body as sent: longer than 200 characters gives the first 197 and "…". */
export function desktopBody(message: string): string {
  const chars = Array.from(message)
  return chars.length > BODY_LIMIT ? chars.slice(0, BODY_KEPT).join('') + '…' : message
}

async function windowInFront(): Promise<boolean> {
  const [visible, focused, minimized] = await Promise.all([isVisible(), isFocused(), isMinimized()])
  return visible && focused && !minimized
}

function permitted(): Promise<boolean> {
  if (!permission) {
    permission = (async () => (await isPermissionGranted()) || (await requestPermission()) === 'granted')()
    // A failed question is no answer: ask again next time.
    permission.catch(() => {
      permission = null
    })
  }
  return permission
}

/** Sends the notice to the desktop when the window is not in front; never throws. */
export async function sendDesktopNotice(title: string, message: string): Promise<void> {
  if (!isNativeShell()) return
  try {
    if (await windowInFront()) return
    if (!(await permitted())) return
    await notify(title, desktopBody(message))
  } catch {
    // A window that cannot be asked, or a notice the desktop refuses, is not worth bothering the user with.
  }
}

export function resetDesktopNoticeForTests(): void {
  permission = null
}
