// Bridge benchmark: round trips per second of a small JSON command and MiB/s of 4 MiB raw-bytes calls,
// measured in the page of the real window, beside the same work done in-process (bench_bridge).
// Run: dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" node bench/bridge/run.mjs
// (from the repository root, after the program and bench_bridge are built in build/).

import { execFileSync } from 'node:child_process'
import path from 'node:path'
import { createRequire } from 'node:module'
import { pathToFileURL } from 'node:url'

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..')
const require = createRequire(path.join(root, 'tests/e2e/package.json'))
const { By, until } = require('selenium-webdriver')
const { startApp } = await import(pathToFileURL(path.join(root, 'tests/e2e/lib/harness.mjs')))

const calls = Number(process.env.BRIDGE_CALLS ?? 5000)
const rawCalls = Number(process.env.BRIDGE_RAW_CALLS ?? 64)

const app = await startApp()
let page
try {
  // A page of the frame that starts no work of its own; the frame settles before the measurement.
  await app.driver.get('zemlor://localhost/tools/archive')
  await app.driver.wait(until.elementLocated(By.css('.top-login, .top-username')), 20000)
  await new Promise((r) => setTimeout(r, 1000))
  page = await app.driver.executeAsyncScript(
    `const [calls, rawCalls, done] = arguments;
     (async () => {
       const b = window.__zemlor;
       for (let i = 0; i < 200; i++) await b.invoke('app_platform');
       let t = performance.now();
       for (let i = 0; i < calls; i++) await b.invoke('app_platform');
       const jsonSeconds = (performance.now() - t) / 1000;
       const chunk = new Uint8Array(4 * 1024 * 1024).fill(90);
       for (let i = 0; i < 4; i++) await b.invokeRaw('dbg_log', chunk).catch(() => {});
       t = performance.now();
       for (let i = 0; i < rawCalls; i++) await b.invokeRaw('dbg_log', chunk).catch(() => {});
       const rawSeconds = (performance.now() - t) / 1000;
       done({ callsPerSecond: calls / jsonSeconds, mibPerSecond: (rawCalls * 4) / rawSeconds });
     })();`,
    calls,
    rawCalls,
  )
} finally {
  await app.stop()
}

const out = execFileSync(path.join(root, 'build/bench/bench_bridge'), ['--benchmark_format=json'], { encoding: 'utf8' })
const bench = JSON.parse(out).benchmarks
const inProcCalls = bench.find((b) => b.name === 'JsonCommand').items_per_second
const inProcMiB = bench.find((b) => b.name === 'RawBytes4MiB').bytes_per_second / (1024 * 1024)

const fmt = (n) => n.toFixed(0)
console.log(`JSON command round trips: bridge ${fmt(page.callsPerSecond)}/s, in-process ${fmt(inProcCalls)}/s, ` +
  `bridge cost ratio ${(inProcCalls / page.callsPerSecond).toFixed(1)}x`)
console.log(`4 MiB raw-bytes calls:    bridge ${fmt(page.mibPerSecond)} MiB/s, in-process ${fmt(inProcMiB)} MiB/s, ` +
  `bridge cost ratio ${(inProcMiB / page.mibPerSecond).toFixed(1)}x`)
console.log(`targets: at least 4000 round trips/s (${page.callsPerSecond >= 4000 ? 'met' : 'NOT met'}), ` +
  `at least 200 MiB/s (${page.mibPerSecond >= 200 ? 'met' : 'NOT met'})`)
