// Starts the stand-in of the online service (tests/service) on 127.0.0.1 for an end-to-end test: it
// prints "LISTENING <port>" once it accepts connections; until then we wait, with a deadline.

import { spawn } from 'node:child_process'
import path from 'node:path'
import { repoRoot } from './harness.mjs'

const standIn = path.join(repoRoot, 'tests/service/stand-in')

export async function startService({ args = [], timeout = 20000 } = {}) {
  const child = spawn(standIn, ['--host', '127.0.0.1', ...args], { stdio: ['ignore', 'pipe', 'pipe'] })
  const errors = []
  child.stderr.on('data', (chunk) => errors.push(chunk.toString()))
  const port = await new Promise((resolve, reject) => {
    let seen = ''
    const timer = setTimeout(() => {
      child.kill('SIGTERM')
      reject(new Error(`the stand-in did not start within ${timeout} ms: ${errors.join('')}`))
    }, timeout)
    child.stdout.on('data', (chunk) => {
      seen += chunk.toString()
      const match = /^LISTENING (\d+)$/m.exec(seen)
      if (match) {
        clearTimeout(timer)
        resolve(Number(match[1]))
      }
    })
    child.once('exit', (code) => {
      clearTimeout(timer)
      reject(new Error(`the stand-in ended with ${code}: ${errors.join('')}`))
    })
  })
  const origin = `http://127.0.0.1:${port}`

  // Calls one of the stand-in's /__control/ endpoints; answers the parsed JSON (or null).
  async function control(method, route, body) {
    const response = await fetch(origin + route, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    })
    if (!response.ok) throw new Error(`${method} ${route}: ${response.status} ${await response.text()}`)
    const text = await response.text()
    return text ? JSON.parse(text) : null
  }

  return {
    port,
    origin,
    control,
    requests: () => control('GET', '/__control/requests'),
    stop: async () => {
      if (child.exitCode !== null) return
      child.kill('SIGTERM')
      await new Promise((resolve) => child.once('exit', resolve))
    },
  }
}
