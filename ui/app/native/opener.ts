// Hands URLs to the desktop's browser and files to their default application.
import { invoke, NO_SHELL_TEXT } from './bridge'
import { isNativeShell } from './shell'

/** Opens an http(s) URL outside the application; on the plain web in a new tab without opener. */
export async function openUrl(url: string): Promise<void> {
  if (isNativeShell()) {
    await invoke('opener|open_url', { url })
  } else {
    window.open(url, '_blank', 'noopener,noreferrer')
  }
}

/** Opens a local file or folder; rejects on the plain web, which cannot reach local files. */
export async function openPath(path: string): Promise<void> {
  if (!isNativeShell()) throw `${NO_SHELL_TEXT}: opener|open_path`
  await invoke('opener|open_path', { path })
}
