// Transfer benchmark: a large upload through the page's upload bridge and the native multipart send,
// and a large download through the download manager into the download folder, both to and from the
// stand-in service on loopback in the real window, beside curl doing the same in the same run: for the
// uploads once before the program and once after it, for the download in rounds that alternate with
// curl (TRANSFER_BENCH_ROUNDS, at least and by default 3), so that a change of the machine's load meets
// both; during our downloads the page times the shell's answers to a question every 50 ms. Prints
// MiB/s, the ratio to curl (aim: at least 0.5 for the uploads, 0.8 for the download) and, for the web process and the native
// process, the resident memory when idle after sign-in and the peak during the transfers (aim: each
// peak within 128 MiB above its idle size).
// The upload is of a file the user chose in the window's file chooser, which the native side reads
// itself. WebDriver cannot click through the desktop's chooser (and hands the page its files past it),
// so the test switch ZEMLOR_TEST_CHOSEN_FILES records the file as chosen, as the chooser would, and
// WebDriver puts the same file into the page's file input. Everything after the choice is the user's
// road. Then a copy is dropped on the file manager from another program, as from a file manager (a
// real X drag and drop, tests/e2e/lib/drag_files.py), and goes up by the drop's handle; its time runs
// from the release of the button to the service holding the file. Last, a copy that was neither chosen
// nor dropped (as a file the page made) goes the page's slice road, for comparison; the memory aim is
// read before it.
// Run: dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" node bench/transfer/run.mjs
// (from the repository root, after the program is built in build/). TRANSFER_BENCH_MIB sets the size
// (default 1024).

import { execFile, execFileSync } from 'node:child_process'
import { promisify } from 'node:util'
import { createHash } from 'node:crypto'
import { closeSync, openSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync, writeSync } from 'node:fs'
import path from 'node:path'
import { createRequire } from 'node:module'
import { pathToFileURL } from 'node:url'

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..')
const require = createRequire(path.join(root, 'tests/e2e/package.json'))
const { By, until } = require('selenium-webdriver')
const { startApp, makeProfile } = await import(pathToFileURL(path.join(root, 'tests/e2e/lib/harness.mjs')))
const { startService } = await import(pathToFileURL(path.join(root, 'tests/e2e/lib/service.mjs')))
const { dragOnto, openedBy } = await import(pathToFileURL(path.join(root, 'tests/e2e/lib/drag.mjs')))

const mib = Number(process.env.TRANSFER_BENCH_MIB ?? 1024)
const bytes = mib * 1024 * 1024
const USER = 'tasiyici'
const PASSWORD = 'parola123'

function sha256File(file) {
  const hash = createHash('sha256')
  const fd = openSync(file, 'r')
  const buffer = Buffer.alloc(8 << 20)
  try {
    for (;;) {
      const n = require('node:fs').readSync(fd, buffer, 0, buffer.length, null)
      if (n === 0) break
      hash.update(buffer.subarray(0, n))
    }
  } finally {
    closeSync(fd)
  }
  return hash.digest('hex')
}

// The processes started by a process (by any of its threads).
function childrenOf(pid) {
  let children = ''
  try {
    children = readdirSync(`/proc/${pid}/task`).map((t) => readFileSync(`/proc/${pid}/task/${t}/children`, 'utf8')).join(' ')
  } catch {
    // gone meanwhile
  }
  return children.split(/\s+/).filter(Boolean).map(Number)
}

// Calls `visit` with a process and every process below it.
function eachProcess(pid, visit) {
  visit(pid)
  for (const c of childrenOf(pid)) eachProcess(c, visit)
}

const nameOf = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim()
  } catch {
    return ''
  }
}

// Resident memory in MiB (VmHWM, the peak, or VmRSS, now) of a process and of the processes below it, by name.
function peaks(pid, field = 'VmHWM') {
  const out = {}
  eachProcess(pid, (p) => {
    let status
    try {
      status = readFileSync(`/proc/${p}/status`, 'utf8')
    } catch {
      return
    }
    const name = /^Name:\s+(.*)$/m.exec(status)?.[1] ?? String(p)
    const hwm = Number(new RegExp(`^${field}:\\s+(\\d+) kB$`, 'm').exec(status)?.[1] ?? 0) / 1024
    out[name] = Math.max(out[name] ?? 0, hwm)
  })
  return out
}

// Processor seconds (user and system) used so far by a process and the processes below it, by name.
function cpuSeconds(pid) {
  const out = {}
  const tick = 100 // USER_HZ on Linux
  eachProcess(pid, (p) => {
    let stat
    try {
      stat = readFileSync(`/proc/${p}/stat`, 'utf8')
    } catch {
      return
    }
    const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'))
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ')
    out[name] = (out[name] ?? 0) + (Number(fields[11]) + Number(fields[12])) / tick
  })
  return out
}
// Processor seconds of the program's own threads: its main (GTK) thread, and all the others.
function threadSeconds(pid) {
  const out = { main: 0, others: 0 }
  for (const tid of readdirSync(`/proc/${pid}/task`)) {
    let stat
    try {
      stat = readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8')
    } catch {
      continue
    }
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ')
    out[Number(tid) === pid ? 'main' : 'others'] += (Number(fields[11]) + Number(fields[12])) / 100
  }
  return out
}
const cpuSince = (before, pid) =>
  Object.entries(cpuSeconds(pid))
    .map(([k, v]) => `${k} ${(v - (before[k] ?? 0)).toFixed(1)} s`)
    .join(', ')

// Starts the peak (VmHWM) of a process and the processes below it afresh at their present size, so
// that the next reading is the peak of what came since.
function resetPeaks(pid) {
  eachProcess(pid, (p) => {
    try {
      writeFileSync(`/proc/${p}/clear_refs`, '5')
    } catch {
      // gone meanwhile, or not ours to reset
    }
  })
}

// The program this benchmark started: the topmost process of its name below this one (WebKitWebDriver,
// which the harness starts, starts it; its output reader and WebKit's processes run below it). A copy of
// the program that something else started is not below this process.
function appPid() {
  const found = []
  const walk = (pid, belowProgram) => {
    const program = nameOf(pid) === 'zemlor-ostrel'
    if (program && !belowProgram) found.push(pid)
    for (const c of childrenOf(pid)) walk(c, belowProgram || program)
  }
  walk(process.pid, false)
  if (found.length !== 1) throw new Error(`expected one program below this benchmark, found ${JSON.stringify(found)}`)
  return found[0]
}

const service = await startService()
await service.control('POST', '/__control/users', { username: USER, password: PASSWORD, email: 't@zemlor.test', verifiedEmail: true })
const login = await (await fetch(`${service.origin}/api/auth/login`, {
  method: 'POST',
  headers: { 'content-type': 'application/json' },
  body: JSON.stringify({ username: USER, password: PASSWORD }),
})).json()
const token = login.token

const profile = makeProfile()
const file = path.join(profile.home, 'large.bin')
{
  const fd = openSync(file, 'w')
  const chunk = Buffer.alloc(4 << 20)
  for (let at = 0; at < bytes; at += chunk.length) {
    for (let i = 0; i < chunk.length; i += 4) chunk.writeUInt32LE((at + i) * 2654435761 >>> 0, i)
    writeSync(fd, chunk, 0, Math.min(chunk.length, bytes - at))
  }
  closeSync(fd)
}
const want = sha256File(file)
const dropped = path.join(profile.home, 'dropped.bin')
execFileSync('cp', [file, dropped])
const sliced = path.join(profile.home, 'sliced.bin')
execFileSync('cp', [file, sliced])

// Runs the program without blocking this process, so that its idle connections to the stand-in stay
// usable; answers the seconds it took.
const seconds = async (program, args) => {
  const t = process.hrtime.bigint()
  await promisify(execFile)(program, args, { maxBuffer: 1 << 20 })
  return Number(process.hrtime.bigint() - t) / 1e9
}

// curl: the same upload and download; the first upload's copy is what the program downloads.
const curlUpload = () =>
  seconds('curl', ['-sS', '-o', '/dev/null', '-H', `Authorization: Bearer ${token}`, '-H', 'Expect:', '-F', `file=@${file}`, `${service.origin}/api/storage/upload`])
const curlDownload = async (fileId) => {
  const out = path.join(profile.root, 'curl.bin')
  const took = await seconds('curl', ['-sS', '-o', out, '-H', `Authorization: Bearer ${token}`, `${service.origin}/api/storage/download/${fileId}`])
  rmSync(out)
  return took
}
const curlUp = [await curlUpload()]
const stored = (await service.control('GET', '/__control/storage/files')).at(-1)
const loadBefore = readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')

const app = await startApp({ profile, env: { ZEMLOR_API_ORIGIN: service.origin, ZEMLOR_TEST_CHOSEN_FILES: JSON.stringify([file]) } })
// TRANSFER_BENCH_UPLOADS=0 times the download alone.
const uploads = process.env.TRANSFER_BENCH_UPLOADS !== '0'
const rounds = Math.max(3, Number(process.env.TRANSFER_BENCH_ROUNDS ?? 3))
const downRounds = []
const curlRounds = []
const curlWeb = [] // the web process's processor time while curl ran
const curlProbe = [] // the window's longest answer while curl ran
let downCpu
let up, memory, idle, slicedUp, slicedMemory, upMemory, droppedUp, droppedMemory, upCpu, droppedCpu, slicedCpu
try {
  const { driver } = app
  await driver.get('zemlor://localhost/')
  await driver.wait(until.elementLocated(By.css('.top-login')), 30000)
  await driver.findElement(By.css('.top-login')).click()
  await driver.wait(until.elementLocated(By.css('form.auth-form')), 20000)
  await driver.findElement(By.css('input[name="username"]')).sendKeys(USER)
  await driver.findElement(By.css('input[name="password"]')).sendKeys(PASSWORD)
  await driver.findElement(By.css('button[type="submit"]')).click()
  await driver.wait(until.elementLocated(By.css('.top-username')), 20000)
  // The file manager, where files are dropped.
  await driver.get('zemlor://localhost/storage/files')
  await driver.wait(until.elementLocated(By.css('[data-test="listing"]')), 30000)
  await driver.manage().setTimeouts({ script: 3600_000 })
  const program = appPid()
  idle = peaks(program, 'VmRSS')

  // Answers the seconds the upload of the file through a file input took; the stored copy is checked.
  const upload = async (which, id) => {
    await driver.executeScript(`const i = document.createElement('input'); i.type = 'file'; i.id = arguments[0]; document.body.appendChild(i)`, id)
    await driver.findElement(By.css(`#${id}`)).sendKeys(which)
    // Which road the upload takes: the chooser's table against the page's File.
    const choices = (await app.invoke('upload_chosen', {})).value ?? []
    const held = await driver.executeScript(`const f = document.querySelector('#' + arguments[0]).files[0]; return { name: f.name, size: f.size, modified: f.lastModified }`, id)
    // The page's rule (ui/storage/nativeUpload.ts): WebKit gives such a File its time in whole seconds.
    const sameTime = (m) => m === held.modified || (held.modified % 1000 === 0 && Math.floor(m / 1000) * 1000 === held.modified)
    const road = choices.filter((c) => c.name === held.name && c.size === held.size && sameTime(c.modified)).length === 1 ? 'chosen file' : 'slices'
    console.log(`upload of ${held.name}: ${road}${road === 'slices' ? ` (page ${JSON.stringify(held)}, chosen ${JSON.stringify(choices)})` : ''}`)
    const t = Date.now()
    const sent = await driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       window.__ostrelStorageTest.uploadInput(arguments[0], '/storage/upload').then(done, (e) => done({ failed: String(e) }))`,
      `#${id}`,
    )
    const took = (Date.now() - t) / 1000
    if (!sent.result?.ok) throw new Error(`upload failed: ${JSON.stringify(sent)}`)
    const uploaded = (await service.control('GET', '/__control/storage/files')).find((f) => f.fileId === sent.result.data.file.fileId)
    if (uploaded.sha256 !== want) throw new Error('the uploaded file differs')
    return took
  }
  resetPeaks(program)
  let cpu = cpuSeconds(program)
  if (uploads) {
    up = await upload(file, 'bench-file')
    upMemory = peaks(program)
    upCpu = cpuSince(cpu, program)
  }
  resetPeaks(program)

  // The download, in rounds that alternate with curl (curl first in odd rounds, ours first in even
  // ones), so that a change of the machine's load meets both. While ours runs, the page asks the shell
  // a cheap question every 50 ms and keeps the longest wait for its answer: the window must answer
  // within 100 ms throughout. The same is asked while curl runs, the window then idle, which shows
  // what the machine's load alone costs.
  const dir = (await app.invoke('path|base_dir', { dir: 'download' })).value
  const startProbe = () =>
    driver.executeScript(`
      const probe = { worst: 0, count: 0, stop: false }
      window.__benchProbe = probe
      ;(async () => {
        while (!probe.stop) {
          const t = performance.now()
          await window.__zemlor.invoke('path|base_dir', { dir: 'download' })
          probe.worst = Math.max(probe.worst, performance.now() - t)
          probe.count += 1
          await new Promise((r) => setTimeout(r, 50))
        }
      })()`)
  const stopProbe = () => driver.executeScript('window.__benchProbe.stop = true; return window.__benchProbe')
  const ourDownload = async (round) => {
    const name = `bench-${round}.bin`
    await startProbe()
    const threads = threadSeconds(program)
    const web = cpuSeconds(program).WebKitWebProces ?? 0
    const t = Date.now()
    const got = await driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       window.__ostrelStorageTest.startDownload(arguments[0], arguments[1]).then(done, (e) => done({ failed: String(e) }))`,
      `/storage/download/${stored.fileId}`,
      name,
    )
    const took = (Date.now() - t) / 1000
    const after = threadSeconds(program)
    const webAfter = cpuSeconds(program).WebKitWebProces ?? 0
    const probe = await stopProbe()
    if (!got.ok) throw new Error(`download failed: ${JSON.stringify(got)}`)
    const saved = path.join(dir, 'ostrel', name)
    if (statSync(saved).size !== bytes || sha256File(saved) !== want) throw new Error('the downloaded file differs')
    rmSync(saved)
    return { took, worst: probe.worst, probes: probe.count, main: after.main - threads.main, others: after.others - threads.others, web: webAfter - web }
  }
  resetPeaks(program)
  cpu = cpuSeconds(program)
  for (let round = 1; round <= rounds; round++) {
    const ours = async () => downRounds.push({ round, ...(await ourDownload(round)) })
    const theirs = async () => {
      const web = cpuSeconds(program).WebKitWebProces ?? 0
      await startProbe()
      curlRounds.push(await curlDownload(stored.fileId))
      curlProbe.push((await stopProbe()).worst)
      curlWeb.push((cpuSeconds(program).WebKitWebProces ?? 0) - web)
    }
    if (round % 2 === 1) {
      await theirs()
      await ours()
    } else {
      await ours()
      await theirs()
    }
  }
  downCpu = cpuSince(cpu, program)
  memory = peaks(program)
  resetPeaks(program)

  if (uploads) {
    // Dropped on the file manager: the drop's handle, read by the program itself (looked at while it goes).
    cpu = cpuSeconds(program)
    const dragging = dragOnto(driver, '[data-test="listing"]', { files: [dropped] })
    let readByProgram = false
    let arrived = null
    for (const deadline = Date.now() + 3600_000; !arrived && Date.now() < deadline; ) {
      readByProgram ||= openedBy(dropped, [program]).length > 0
      const found = (await service.control('GET', '/__control/storage/files')).find((f) => f.name === 'dropped.bin')
      if (found) arrived = { at: Date.now(), file: found }
      else await new Promise((resolve) => setTimeout(resolve, 20))
    }
    const drag = await dragging
    if (!arrived) throw new Error(`the dropped file never arrived: ${JSON.stringify(drag)}`)
    if (arrived.file.sha256 !== want) throw new Error('the dropped file differs')
    const handles = ((await app.invoke('upload_chosen', {})).value ?? []).filter((c) => c.name === 'dropped.bin')
    console.log(`upload of dropped.bin: ${readByProgram ? 'drop handle' : 'NOT read by the program'} (${JSON.stringify(handles)})`)
    droppedUp = (arrived.at - drag.released) / 1000
    droppedMemory = peaks(program)
    droppedCpu = cpuSince(cpu, program)
    resetPeaks(program)
    cpu = cpuSeconds(program)
    slicedUp = await upload(sliced, 'bench-sliced')
    slicedMemory = peaks(program)
    slicedCpu = cpuSince(cpu, program)
  }
} finally {
  try {
    await app.stop({ keepProfile: true })
  } finally {
    // curl again, once the program has ended, before the stand-in does; the profile holds the file.
    try {
      if (uploads) curlUp.push(await curlUpload())
    } finally {
      await service.stop()
      profile.remove()
    }
  }
}

const rate = (s) => mib / s
// Against the mean of curl's two times, with each of curl's rates shown.
const line = (what, ours, theirs) => {
  const mean = theirs.reduce((a, b) => a + b, 0) / theirs.length
  console.log(`${what}: ours ${rate(ours).toFixed(0)} MiB/s, curl ${theirs.map((t) => rate(t).toFixed(0)).join(' and ')} MiB/s (before and after), ratio ${(mean / ours).toFixed(2)} (aim: at least 0.50)`)
}
const growth = (m) => Object.entries(m ?? {}).map(([k, v]) => `${k} ${(idle?.[k] ?? 0).toFixed(0)} → ${v.toFixed(0)} (+${(v - (idle?.[k] ?? 0)).toFixed(0)})`).join(', ')
console.log(`transfer of ${mib} MiB on loopback`)
if (uploads) line('upload  ', up, curlUp)
{
  // Each round's ratio against curl's time in the same round, and the median of the rounds.
  const ratios = downRounds.map((r, i) => curlRounds[i] / r.took)
  const median = [...ratios].sort((a, b) => a - b)[Math.floor(ratios.length / 2)]
  for (const [i, r] of downRounds.entries())
    console.log(`download round ${r.round} (${r.round % 2 === 1 ? 'curl first' : 'ours first'}): ours ${rate(r.took).toFixed(0)} MiB/s, curl ${rate(curlRounds[i]).toFixed(0)} MiB/s, ratio ${ratios[i].toFixed(2)}; the window's longest answer ${r.worst.toFixed(0)} ms of ${r.probes} questions (aim: 100; while curl ran ${curlProbe[i].toFixed(0)} ms); the program's processor time per MiB: main thread ${((r.main * 1000) / mib).toFixed(1)} ms, other threads ${((r.others * 1000) / mib).toFixed(1)} ms, web process ${((r.web * 1000) / mib).toFixed(1)} ms (while curl ran: ${((curlWeb[i] * 1000) / mib).toFixed(1)} ms)`)
  console.log(`download: median ratio ${median.toFixed(2)} over ${ratios.length} rounds (aim: at least 0.80), range ${Math.min(...ratios).toFixed(2)}–${Math.max(...ratios).toFixed(2)}`)
  console.log(`processor time during the download rounds (${rounds} of ours, ${rounds} of curl in other processes): ${downCpu}`)
}
if (uploads) console.log('resident memory (MiB), idle after sign-in → peak during the upload (aim: at most 128 above idle): ' + growth(upMemory))
if (uploads) console.log(`processor time during the upload: ${upCpu}`)
console.log('resident memory (MiB), idle after sign-in → peak during the download (aim: at most 128 above idle): ' + growth(memory))
if (uploads) {
  line('upload of a file dropped on the window', droppedUp, curlUp)
  console.log('resident memory (MiB), idle after sign-in → peak during that upload (aim: at most 128 above idle): ' + growth(droppedMemory))
  console.log(`processor time during that upload: ${droppedCpu}`)
  line('upload of a file neither chosen nor dropped (slice road, for comparison)', slicedUp, curlUp)
  console.log('resident memory (MiB), idle after sign-in → peak during that upload: ' + growth(slicedMemory))
  console.log(`processor time during that upload: ${slicedCpu}`)
}
console.log(`load average before the program: ${loadBefore}, at the end: ${readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')} on ${require('node:os').cpus().length} cores`)
