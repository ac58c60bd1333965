// Writing an export: inside the shell through its save dialog and file service, else as a browser download.
import { shellFileSystem, shellSaveDialog } from '../app/native/services'
import { isNativeShell } from '../app/platform'
import { saveBlob } from '../app/util/saveBlob'
import type { ExportFile } from './noteText'

/** "saved", "cancelled" (the dialog was closed) or "failed". */
export async function saveExport(file: ExportFile): Promise<'saved' | 'cancelled' | 'failed'> {
  if (!isNativeShell()) {
    saveBlob(new Blob([file.text], { type: file.type }), file.name)
    return 'saved'
  }
  try {
    const path = await shellSaveDialog({ defaultPath: file.name })
    if (!path) return 'cancelled'
    await shellFileSystem.writeFile(path, new TextEncoder().encode(file.text))
    return 'saved'
  } catch {
    return 'failed'
  }
}
