// The main window's state and operations; on the plain web the document's equivalents.
import { invoke } from './bridge'
import { isNativeShell } from './shell'

export async function isVisible(): Promise<boolean> {
  return isNativeShell() ? invoke('window|is_visible') : document.visibilityState === 'visible'
}

export async function isFocused(): Promise<boolean> {
  return isNativeShell() ? invoke('window|is_focused') : document.hasFocus()
}

export async function isMinimized(): Promise<boolean> {
  return isNativeShell() ? invoke('window|is_minimized') : document.visibilityState === 'hidden'
}

export async function isFullscreen(): Promise<boolean> {
  return isNativeShell() ? invoke('window|is_fullscreen') : document.fullscreenElement != null
}

export async function isMaximized(): Promise<boolean> {
  return isNativeShell() ? invoke('window|is_maximized') : false
}

export async function show(): Promise<void> {
  if (isNativeShell()) await invoke('window|show')
}

export async function hide(): Promise<void> {
  if (isNativeShell()) await invoke('window|hide')
}

export async function setFocus(): Promise<void> {
  if (isNativeShell()) await invoke('window|set_focus')
  else window.focus()
}

export async function unminimize(): Promise<void> {
  if (isNativeShell()) await invoke('window|unminimize')
}

export async function toggleMaximize(): Promise<void> {
  if (isNativeShell()) await invoke('window|toggle_maximize')
}

export async function setFullscreen(fullscreen: boolean): Promise<void> {
  if (isNativeShell()) {
    await invoke('window|set_fullscreen', { fullscreen })
  } else if (fullscreen) {
    await document.documentElement.requestFullscreen?.()
  } else if (document.fullscreenElement) {
    await document.exitFullscreen?.()
  }
}
