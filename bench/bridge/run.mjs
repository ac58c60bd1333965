// Bridge benchmark: round trips per second of a small JSON command and MiB/s of 4 MiB raw-bytes calls in
// the page of the real window, each beside the floor of the same road (a message handler that answers at
// once, a scheme path that reads the body and answers a fixed text) and beside the same work in-process
// (bench_bridge). Measured twice: driven through WebDriver, and by the page itself with the program started
// under --bridge-bench=page_bench.js and no automation, so that the automation's own cost shows. Both run
// the page script in page_bench.js.
// Run: dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" node bench/bridge/run.mjs
// (from the repository root, after the program and bench_bridge are built in build/, or with
// ZEMLOR_APP=<folder>/src/zemlor-ostrel for another build folder, whose bench_bridge is then taken).

import { execFileSync, spawn } from 'node:child_process'
import { readFileSync } from 'node:fs'
import path from 'node:path'
import { createRequire } from 'node:module'
import { pathToFileURL } from 'node:url'

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..')
const require = createRequire(path.join(root, 'tests/e2e/package.json'))
const { By, until } = require('selenium-webdriver')
const { startApp, makeProfile, appBinary } = await import(pathToFileURL(path.join(root, 'tests/e2e/lib/harness.mjs')))

const pageScriptFile = path.join(root, 'bench/bridge/page_bench.js')
const pageScript = readFileSync(pageScriptFile, 'utf8')

async function throughWebDriver() {
  const app = await startApp()
  try {
    // A page of the frame that starts no work of its own; the frame settles before the measurement.
    await app.driver.get('zemlor://localhost/tools/archive')
    await app.driver.wait(until.elementLocated(By.css('.top-login, .top-username')), 20000)
    await new Promise((r) => setTimeout(r, 1000))
    await app.driver.manage().setTimeouts({ script: 300000 })
    // The same page script the program runs under --bridge-bench.
    return JSON.parse(await app.driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       (async () => { ${pageScript} })().then(done, (e) => done(JSON.stringify({ error: String(e) })));`,
    ))
  } finally {
    await app.stop()
  }
}

// The program measures in its own page and prints one JSON line, then exits.
async function withoutAutomation() {
  const profile = makeProfile()
  try {
    const child = spawn(appBinary, [`--bridge-bench=${pageScriptFile}`], { env: { ...process.env, ...profile.env }, stdio: ['ignore', 'pipe', 'inherit'] })
    let out = ''
    child.stdout.on('data', (d) => (out += d))
    const code = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        child.kill('SIGKILL')
        reject(new Error('the program did not finish the benchmark within 120 s'))
      }, 120000)
      child.on('exit', (c) => {
        clearTimeout(timer)
        resolve(c)
      })
    })
    if (code !== 0) throw new Error(`the program ended with ${code}: ${out}`)
    const line = out.split('\n').reverse().find((l) => l.startsWith('{"floorCallsPerSecond"'))
    if (!line) throw new Error(`no figures in the program's output: ${out}`)
    return JSON.parse(line)
  } finally {
    profile.remove()
  }
}

const driven = await throughWebDriver()
const alone = await withoutAutomation()

const out = execFileSync(path.join(path.dirname(appBinary), '../bench/bench_bridge'), ['--benchmark_format=json'], { encoding: 'utf8' })
const bench = JSON.parse(out).benchmarks
const inProcCalls = bench.find((b) => b.name === 'JsonCommand').items_per_second
const inProcMiB = bench.find((b) => b.name === 'RawBytes4MiB').bytes_per_second / (1024 * 1024)

const fmt = (n) => n.toFixed(0)
const ratio = (a, b) => (a / b).toFixed(2)
for (const [name, page] of [['through WebDriver', driven], ['without automation', alone]]) {
  console.log(`${name}:`)
  console.log(`  JSON round trips: floor ${fmt(page.floorCallsPerSecond)}/s, bridge ${fmt(page.callsPerSecond)}/s, ` +
    `bridge/floor ${ratio(page.callsPerSecond, page.floorCallsPerSecond)}, in-process ${fmt(inProcCalls)}/s`)
  console.log(`    floor with the page's JSON work ${fmt(page.floorJsonCallsPerSecond)}/s ` +
    `(${ratio(page.floorJsonCallsPerSecond, page.floorCallsPerSecond)} of the floor; bridge/this ` +
    `${ratio(page.callsPerSecond, page.floorJsonCallsPerSecond)})`)
  console.log(`  4 MiB raw calls:  floor ${fmt(page.floorMibPerSecond)} MiB/s, bridge ${fmt(page.mibPerSecond)} MiB/s, ` +
    `bridge/floor ${ratio(page.mibPerSecond, page.floorMibPerSecond)}, in-process ${fmt(inProcMiB)} MiB/s`)
}
const best = Math.max(driven.callsPerSecond, alone.callsPerSecond)
console.log(`targets: at least 4000 round trips/s (${best >= 4000 ? 'met' : 'NOT met'}), ` +
  `bridge at least 0.8 of the floor (${alone.callsPerSecond >= 0.8 * alone.floorCallsPerSecond ? 'met' : 'NOT met'})`)
