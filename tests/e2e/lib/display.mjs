// An X server and a D-Bus session bus of this process's own, started when the harness is first imported.
// Node's test runner gives each test file a process, so each file has its own screen: its window's focus
// and place, the clipboard, the screen's file that screenshots read, and the bus names a file claims (the
// desktop services window.test.mjs stands in for) are not shared with files that run at the same time.
// The process's environment then names them (DISPLAY, DBUS_SESSION_BUS_ADDRESS, ZEMLOR_E2E_FRAMEBUFFER),
// so the program, WebKitWebDriver and every tool a test runs use them; a display the run was started
// under is not used.

import { execFileSync, spawn } from 'node:child_process'
import { mkdtempSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'

// The screen the tests were written for.
export const SCREEN = '1280x800x24'
const START_MS = 30000

// One shell holds both servers and ends them once its standard input closes, which happens when this
// process ends, however it ends: a file killed in the middle leaves no server behind. Xvfb keeps its
// screen in a file in the folder given (-fbdir) and writes its display number to fd 3 once it accepts
// clients; dbus-daemon writes its address to fd 4 once it listens.
const HOLDER = `
Xvfb -displayfd 3 -screen 0 ${SCREEN} -fbdir "$1" -nolisten tcp -noreset 4>&- &
x=$!
dbus-daemon --session --nofork --nopidfile --print-address=4 3>&- &
d=$!
exec 3>&- 4>&-
read -r _
kill "$x" "$d" 2>/dev/null
wait
rm -rf "$1"
`

// The first line written to the stream, or the stream's end (null).
function firstLine(stream) {
  return new Promise((resolve) => {
    let seen = ''
    stream.setEncoding('utf8')
    stream.on('data', (chunk) => {
      seen += chunk
      const end = seen.indexOf('\n')
      if (end >= 0) resolve(seen.slice(0, end).trim())
    })
    stream.on('end', () => resolve(null))
  })
}

export async function startDisplay() {
  const dir = mkdtempSync(path.join(tmpdir(), 'zemlor-display-'))
  const holder = spawn('sh', ['-c', HOLDER, 'sh', dir], { stdio: ['pipe', 'ignore', 'pipe', 'pipe', 'pipe'] })
  const errors = []
  holder.stderr.setEncoding('utf8')
  holder.stderr.on('data', (chunk) => errors.push(chunk))
  let timer
  const failed = new Promise((_, reject) => {
    holder.once('error', reject)
    holder.once('exit', (code) => reject(new Error(`the display's servers ended with ${code}`)))
    timer = setTimeout(() => reject(new Error(`the display's servers did not start within ${START_MS} ms`)), START_MS)
  })
  try {
    const [display, bus] = await Promise.race([Promise.all([firstLine(holder.stdio[3]), firstLine(holder.stdio[4])]), failed])
    if (!/^\d+$/.test(display ?? '')) throw new Error(`Xvfb gave no display number: ${display}`)
    if (!bus) throw new Error('dbus-daemon gave no address')
    return { display: `:${display}`, bus, framebuffer: path.join(dir, 'Xvfb_screen0'), holder }
  } catch (e) {
    holder.kill('SIGKILL')
    throw new Error(`${e.message}\n${errors.join('')}`)
  } finally {
    clearTimeout(timer)
    failed.catch(() => {})
    // Only the end of this process ends the servers: nothing of the holder keeps it running.
    for (const stream of holder.stdio) stream?.unref?.()
    holder.stderr.resume()
    holder.unref()
  }
}

const own = await startDisplay()
// Without a window manager the X server gives the keyboard to the window under the pointer, which Xvfb
// starts at the screen's centre (640, 400): a window the tests make 640 px wide or less then no longer
// has the keyboard, the page is not focused and WebKit draws no focus ring. The pointer goes to the
// corner where the program's window lies at every size, as a desktop's window manager would give it the
// keyboard. The server runs with -noreset: it would otherwise start over (the pointer back in the
// centre) whenever its last client left, as the one that moved the pointer does.
execFileSync('xdotool', ['mousemove', '2', '2'], { env: { ...process.env, DISPLAY: own.display }, stdio: 'ignore' })
process.env.DISPLAY = own.display
process.env.DBUS_SESSION_BUS_ADDRESS = own.bus
process.env.ZEMLOR_E2E_FRAMEBUFFER = own.framebuffer
// The run's own display, its cookie and a Wayland session would be taken before this one.
delete process.env.XAUTHORITY
delete process.env.WAYLAND_DISPLAY
