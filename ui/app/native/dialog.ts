// The desktop's file chooser, save dialog and message box. A page cannot learn local paths, so on the
// plain web the choosers answer null; the message box falls back to the browser's alert.
import { invoke, type OpenDialogOptions, type SaveDialogOptions } from './bridge'
import { isNativeShell } from './shell'

export type { OpenDialogOptions, SaveDialogOptions }

/** One path, several paths (with `multiple`), or null when the user cancelled. */
export async function open(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return isNativeShell() ? invoke('dialog|open', options) : null
}

/** The chosen path, or null when the user cancelled. */
export async function save(options: SaveDialogOptions = {}): Promise<string | null> {
  return isNativeShell() ? invoke('dialog|save', options) : null
}

export async function message(
  text: string,
  options: { title?: string; kind?: 'info' | 'warning' | 'error' } = {},
): Promise<void> {
  if (isNativeShell()) {
    await invoke('dialog|message', { message: text, ...options })
  } else {
    window.alert(options.title ? `${options.title}\n\n${text}` : text)
  }
}
