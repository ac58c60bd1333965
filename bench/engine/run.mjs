// The page's script engine with the program's collection budget (JSC_gcMaxHeapSize, set by the program)
// beside the engine's own default (the variable given as 0), in the same run, the two taking turns to go
// first in each round. In the real window, the page first holds LIVE_MILLIONS million small objects, then
// makes 30 million short-lived ones; printed per round: the loop's time and the web process's size after
// it, for both, and the ratio of the times (budget / default: below 1 is faster). A flood of terminal
// output makes garbage like the loop does (bench/terminal measures that beside ssh -tt).
// Run (from the repository root, the program built): node bench/engine/run.mjs
// with ZEMLOR_APP=<folder>/src/zemlor-ostrel for a build folder other than build/.
// Environment: ENGINE_BENCH_ROUNDS (default 2), LIVE_MILLIONS (default 3).

import { loadavg } from 'node:os'
import path from 'node:path'
import { pathToFileURL } from 'node:url'

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..')
const lib = (name) => import(pathToFileURL(path.join(root, 'tests/e2e/lib', name)))
const { makeProfile, startApp } = await lib('harness.mjs')
const { memoryMiB, webProcessOf } = await lib('terminal.mjs')

const rounds = Number(process.env.ENGINE_BENCH_ROUNDS ?? 2)
const live = Number(process.env.LIVE_MILLIONS ?? 3)

// One program, one measure: the loop's milliseconds and the web process's resident size after it.
async function measure(budget) {
  const profile = makeProfile()
  const app = await startApp({ profile, env: budget ? {} : { JSC_gcMaxHeapSize: '0' } })
  try {
    await app.driver.manage().setTimeouts({ script: 600000 })
    const web = webProcessOf(profile)
    if (!web) throw new Error('bench: the web process of the window was not found')
    const ms = await app.driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1]
      window.__live = []
      for (let i = 0; i < arguments[0] * 1e6; i++) window.__live.push({ a: i, b: 'x' + i, c: [i, i + 1] })
      let kept = 0
      const start = performance.now()
      for (let k = 0; k < 3e7; k++) { const t = { k, s: [k, k] }; kept += t.s.length }
      done(kept > 0 ? performance.now() - start : -1)`,
      live,
    )
    return { ms, rss: memoryMiB(web, 'VmRSS') }
  } finally {
    await app.stop()
  }
}

console.log(`script engine: ${live} million live objects, then 30 million short-lived ones, ${rounds} rounds`)
const ratios = []
for (let round = 1; round <= rounds; round++) {
  const load0 = loadavg()[0].toFixed(2)
  const first = round % 2 ? 'budget' : 'default'
  const a = await measure(first === 'budget')
  const b = await measure(first !== 'budget')
  const [withBudget, without] = first === 'budget' ? [a, b] : [b, a]
  ratios.push(withBudget.ms / without.ms)
  console.log(
    `round ${round} (${first} first): budget ${withBudget.ms.toFixed(0)} ms, ${withBudget.rss.toFixed(0)} MiB; ` +
      `default ${without.ms.toFixed(0)} ms, ${without.rss.toFixed(0)} MiB; ratio ${ratios.at(-1).toFixed(2)}; load ${load0} → ${loadavg()[0].toFixed(2)}`,
  )
}
console.log(`ratios: ${ratios.map((r) => r.toFixed(2)).join(', ')}`)
