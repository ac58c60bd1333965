// Copying text: the native clipboard inside the shell, else the browser's clipboard, else the old
// copy command on a hidden text area. Never throws.
import { invoke } from '../native/bridge'
import { isNativeShell } from '../native/shell'

/** True when the text reached the clipboard by one of the three ways. */
export async function copyText(text: string): Promise<boolean> {
  if (isNativeShell()) {
    try {
      await invoke('clip_write_text', { text })
      return true
    } catch {
      // Fall through to the browser's ways.
    }
  }
  try {
    if (typeof navigator !== 'undefined' && navigator.clipboard && window.isSecureContext) {
      await navigator.clipboard.writeText(text)
      return true
    }
  } catch {
    // Fall through to the copy command.
  }
  try {
    const area = document.createElement('textarea')
    area.value = text
    area.setAttribute('readonly', '')
    area.style.position = 'fixed'
    area.style.top = '0'
    area.style.left = '0'
    area.style.opacity = '0'
    document.body.appendChild(area)
    try {
      area.select()
      return document.execCommand('copy')
    } finally {
      area.remove()
    }
  } catch {
    return false
  }
}
