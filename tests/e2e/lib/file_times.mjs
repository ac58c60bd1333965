// A node:test reporter that prints, once the run ends, each test file's wall time (its process from start
// to end, hooks and start-up included) in the order their first results came, their sum, and the run's wall time
// (files run at once, so that is less than the sum). Run it beside the
// usual reporter: --test-reporter=spec --test-reporter-destination=stdout
//                  --test-reporter=./lib/file_times.mjs --test-reporter-destination=stdout
import path from 'node:path'

export default async function* fileTimes(source) {
  const started = Date.now()
  // file -> { first, last, ms, failed }: the file's own test (named by its path) reports the process's
  // duration; the span of the file's events stands in where a runner does not report it.
  const files = new Map()
  for await (const event of source) {
    const file = event.data?.file
    if (!file) continue
    const now = Date.now()
    let seen = files.get(file)
    if (!seen) files.set(file, (seen = { first: now, last: now, ms: null, failed: false }))
    seen.last = now
    if (event.data.name === file && event.data.nesting === 0) {
      if (event.type === 'test:complete') seen.ms = event.data.details?.duration_ms ?? null
      if (event.type === 'test:fail') seen.failed = true
    }
    if (event.type === 'test:fail') seen.failed = true
  }
  if (!files.size) return
  const rows = [...files].map(([file, seen]) => ({ name: path.basename(file), ms: seen.ms ?? seen.last - seen.first, failed: seen.failed }))
  const total = rows.reduce((sum, row) => sum + row.ms, 0)
  const seconds = (ms) => (ms / 1000).toFixed(1).padStart(7)
  yield '\nTime of each test file:\n'
  for (const row of rows) yield `${seconds(row.ms)} s  ${row.name}${row.failed ? '  (failed)' : ''}\n`
  yield `${seconds(total)} s  in all, ${rows.length} files\n`
  yield `${seconds(Date.now() - started)} s  the run's wall time\n`
}
