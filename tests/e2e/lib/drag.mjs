// Drag and drop onto the window as a person does it, for the tests and benchmarks: files dragged from
// another program (drag_files.py: a real X drag and drop, the pointer moved through XTest), and which
// processes read a file.

import { execFile } from 'node:child_process'
import { readFileSync, readdirSync, readlinkSync } from 'node:fs'
import path from 'node:path'
import { pathToFileURL } from 'node:url'
import { promisify } from 'node:util'

const helper = path.join(path.dirname(new URL(import.meta.url).pathname), 'drag_files.py')
// Debian's own Python, which has the GTK bindings (python3 on the PATH may be another one).
const python = '/usr/bin/python3'

// Drags the files (paths) onto the middle of the element from a program of its own, as a file manager
// does; with `from` (a point of the page, in its CSS pixels) the drag starts there in the page itself
// and carries no files. Answers what the helper saw: {dropped, asked, released}.
export async function dragOnto(driver, css, { files = [], uris = files.map((f) => pathToFileURL(f).href), from = null } = {}) {
  const rect = await driver.manage().window().getRect()
  const at = await driver.executeScript(
    `const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)]`,
    css,
  )
  const args = [helper]
  if (from) args.push('--from', `${rect.x + from[0]},${rect.y + from[1]}`)
  args.push(String(rect.x + at[0]), String(rect.y + at[1]), ...uris)
  const { stdout } = await promisify(execFile)(python, args, { timeout: 40000 })
  return JSON.parse(stdout.trim().split('\n').at(-1))
}

// The names of the processes that have the file open (the program's own process is "zemlor-ostrel";
// WebKit's are "WebKitWebProces" and "WebKitNetworkP"); only `pids` are looked at when given.
export function openedBy(file, pids = null) {
  const names = new Set()
  for (const pid of pids ?? readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    let fds
    try {
      fds = readdirSync(`/proc/${pid}/fd`)
    } catch {
      continue
    }
    for (const fd of fds) {
      try {
        if (readlinkSync(`/proc/${pid}/fd/${fd}`) === file) names.add(readFileSync(`/proc/${pid}/comm`, 'utf8').trim())
      } catch {
        // closed meanwhile
      }
    }
  }
  return [...names]
}
