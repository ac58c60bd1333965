// A second device beside the window: the headless command runner (build/tests/command-runner) with a
// home, data folder, user and machine id of its own, driven with one JSON line per command. It keeps
// every event it prints, so that a test can wait on what the device reports.

import { spawn } from 'node:child_process'
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { createInterface } from 'node:readline'
import { endProcess, repoRoot, waitFor, withDeadline } from './harness.mjs'

export const runnerBinary = process.env.ZEMLOR_COMMAND_RUNNER ?? path.join(repoRoot, 'build/tests/command-runner')

// How long one command may take before the test fails (a pass of the engine runs beside it).
const ANSWER_MS = 60000

export function startRunner({ name = 'runner', machineId = `e2e-${name}-${process.pid}-${Date.now()}` } = {}) {
  const home = mkdtempSync(path.join(tmpdir(), `zemlor-e2e-${name}-`))
  mkdirSync(path.join(home, 'data'), { recursive: true })
  const child = spawn(runnerBinary, [], {
    env: { ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, 'data'), USER: name, OSTREL_MACHINE_ID: machineId },
    stdio: ['pipe', 'pipe', 'pipe'],
  })
  const events = []
  const waiting = new Map()
  const errors = []
  let nextId = 0
  let ended = null
  child.stderr.on('data', (chunk) => errors.push(chunk.toString()))
  child.once('exit', (code, signal) => {
    ended = `the command runner ended (${code ?? signal}): ${errors.join('').slice(-2000)}`
    for (const { reject } of waiting.values()) reject(new Error(ended))
    waiting.clear()
  })
  createInterface({ input: child.stdout }).on('line', (line) => {
    let doc
    try {
      doc = JSON.parse(line)
    } catch {
      return
    }
    if (doc.event !== undefined) {
      events.push(doc)
      return
    }
    const pending = waiting.get(doc.id)
    if (pending) {
      waiting.delete(doc.id)
      pending.resolve(doc)
    }
  })

  // The command's answer line: {ok, value} or {ok: false, error}.
  function run(cmd, args = {}) {
    if (ended) return Promise.reject(new Error(ended))
    const id = ++nextId
    const answer = new Promise((resolve, reject) => waiting.set(id, { resolve, reject }))
    child.stdin.write(`${JSON.stringify({ id, cmd, args })}\n`)
    return withDeadline(answer, ANSWER_MS, `the runner's answer to ${cmd}`)
  }

  // The command's value; throws with its error text.
  async function value(cmd, args = {}) {
    const answer = await run(cmd, args)
    if (!answer.ok) throw new Error(`${cmd} failed on ${name}: ${answer.error}`)
    return answer.value
  }

  return {
    home,
    events,
    run,
    value,
    // Waits until an event after position `from` satisfies the test; answers it.
    waitEvent: (test, { from = 0, timeout = 90000, what = 'an event' } = {}) =>
      waitFor(() => events.slice(from).find(test), { timeout, interval: 200, what: `${what} on ${name}` }),
    stop: async () => {
      if (child.exitCode === null && child.signalCode === null) {
        child.stdin.end()
        await endProcess(child, `the command runner ${name}`).catch(() => {})
      }
      rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 })
    },
  }
}
