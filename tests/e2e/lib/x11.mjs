// Questions about the top-level windows of this process's X server (./display.mjs), answered by one
// long-lived lib/x11_window.py: a process started for each answer takes longer than the answer, and the
// tests ask at every screenshot and while they wait for a window to show or go.

import { spawn } from 'node:child_process'
import path from 'node:path'
import { createInterface } from 'node:readline'
import { fileURLToPath } from 'node:url'

const script = path.join(path.dirname(fileURLToPath(import.meta.url)), 'x11_window.py')

let server = null

function start() {
  const child = spawn('/usr/bin/python3', [script, 'serve'], { stdio: ['pipe', 'pipe', 'pipe'] })
  const waiting = []
  const errors = []
  const state = { child, waiting, ended: null }
  child.stderr.setEncoding('utf8')
  child.stderr.on('data', (chunk) => errors.push(chunk))
  createInterface({ input: child.stdout }).on('line', (line) => {
    waiting.shift()?.resolve(line)
    if (!waiting.length) child.stdout.unref()
  })
  const end = (why) => {
    state.ended = new Error(`lib/x11_window.py ended (${why}): ${errors.join('').slice(-1000)}`)
    for (const { reject } of waiting.splice(0)) reject(state.ended)
    if (server === state) server = null
  }
  child.once('error', (e) => end(e.message))
  child.once('exit', (code, signal) => end(code ?? signal))
  // It keeps this process running only while an answer is awaited, and ends with its standard input.
  child.unref()
  for (const stream of child.stdio) stream.unref?.()
  return state
}

// One answer of lib/x11_window.py: "state", "close" or "geometry" of the windows titled `title`.
export function x11(command, title) {
  server ??= start()
  const { child, waiting } = server
  return new Promise((resolve, reject) => {
    waiting.push({ resolve, reject })
    child.stdout.ref()
    child.stdin.write(`${command} ${title}\n`)
  })
}
