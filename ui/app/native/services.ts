// The shell's services under the names the feature areas use. Each answers as the plain web does when
// the page runs outside the shell (see the module behind it).
import * as appInfo from './appInfo'
import * as dialog from './dialog'
import * as fs from './fs'
import * as opener from './opener'
import * as paths from './paths'
import { shellFetch } from './http'

export { shellFetch }

/** The shell's HTTP service: `fetch` with method, headers, body and abort signal. */
export const shellHttp = { fetch: shellFetch }

/** A file chooser: one path, a list of paths (with `multiple`), or null when cancelled. */
export const shellFileDialog = (options: dialog.OpenDialogOptions = {}) => dialog.open(options)

/** A save dialog with a default file name: a path, or null when cancelled. */
export const shellSaveDialog = (options: dialog.SaveDialogOptions = {}) => dialog.save(options)

export const shellPaths = {
  downloadDir: paths.downloadDir,
  join: paths.join,
  dirname: paths.dirname,
  basename: paths.basename,
}

export const shellFileSystem = {
  mkdir: (path: string) => fs.mkdir(path, { recursive: true }),
  writeFile: fs.writeFile,
  exists: fs.exists,
}

export const shellOpener = { openPath: opener.openPath, openUrl: opener.openUrl }

export const shellAppInfo = { getVersion: appInfo.getVersion, getName: appInfo.getName }
