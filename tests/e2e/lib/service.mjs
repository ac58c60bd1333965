// Starts the stand-in of the online service (tests/service) on a loopback address (127.0.0.1 unless told) for an end-to-end test: it
// prints "LISTENING <port>" once it accepts connections; until then we wait, with a deadline.

import { spawn } from 'node:child_process'
import { readFileSync } from 'node:fs'
import { request } from 'node:https'
import path from 'node:path'
import { repoRoot } from './harness.mjs'

const standIn = path.join(repoRoot, 'tests/service/stand-in')

// `tls` ({cert, key, ca}: files as tests/service/make-test-ca writes them) serves HTTPS; the control calls
// then trust `ca`. `host` is another loopback address to listen on (the voice test's server needs a fixed
// UDP port, so it takes an address of its own).
export async function startService({ args = [], timeout = 20000, tls = null, host = '127.0.0.1' } = {}) {
  const tlsArgs = tls ? ['--https', '--cert', tls.cert, '--key', tls.key] : []
  const child = spawn(standIn, ['--host', host, ...tlsArgs, ...args], { stdio: ['ignore', 'pipe', 'pipe'] })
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
  const origin = `${tls ? 'https' : 'http'}://${host}:${port}`
  const ca = tls ? readFileSync(tls.ca) : null

  // fetch() cannot be given an authority of its own, so HTTPS control calls go through node:https.
  function fetchTrusting(url, { method, headers, body }) {
    return new Promise((resolve, reject) => {
      const req = request(url, { method, headers, ca }, (res) => {
        const chunks = []
        res.on('data', (c) => chunks.push(c))
        res.on('end', () => {
          const text = Buffer.concat(chunks).toString('utf8')
          resolve({ ok: res.statusCode >= 200 && res.statusCode < 300, status: res.statusCode, text: async () => text })
        })
      })
      req.on('error', reject)
      req.end(body)
    })
  }

  // Calls one of the stand-in's /__control/ endpoints; answers the parsed JSON (or null).
  async function control(method, route, body) {
    const response = await (tls ? fetchTrusting : fetch)(origin + route, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    })
    if (!response.ok) throw new Error(`${method} ${route}: ${response.status} ${await response.text()}`)
    const text = await response.text()
    return text ? JSON.parse(text) : null
  }

  // Signs `username` in at the service as a client would: answers its token and user record.
  async function signInAs(username, password) {
    const answer = await fetch(`${origin}/api/auth/login`, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ username, password }) })
    if (!answer.ok) throw new Error(`signing ${username} in: ${answer.status} ${await answer.text()}`)
    return answer.json()
  }

  // Calls the service's API with `token` (plain HTTP: the stand-in of these tests); answers the parsed
  // JSON (or null), and throws on a failure.
  async function api(token, method, apiPath, body) {
    const answer = await fetch(`${origin}/api${apiPath}`, {
      method,
      headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    })
    const text = await answer.text()
    if (!answer.ok) throw new Error(`${method} ${apiPath}: ${answer.status} ${text}`)
    return text ? JSON.parse(text) : null
  }

  return {
    port,
    origin,
    control,
    signInAs,
    api,
    requests: () => control('GET', '/__control/requests'),
    stop: async () => {
      if (child.exitCode !== null) return
      child.kill('SIGTERM')
      await new Promise((resolve) => child.once('exit', resolve))
    },
  }
}
