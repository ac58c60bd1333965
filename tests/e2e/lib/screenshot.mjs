// Screenshots of the program's window that cost the test little. ImageMagick's `import` grabbed and encoded
// on the test's path, at 0.4–0.8 s a shot. Here the test only waits for the window's pixels:
// - when the run's Xvfb keeps its screen in a file (scripts/test starts it with -fbdir and names the file in
//   ZEMLOR_E2E_FRAMEBUFFER), they are read from that file: no X client runs for the grab;
// - otherwise xwd dumps the window.
// Both are XWD pictures; the PNG is encoded from them in the background, on a worker thread.

import { execFile } from 'node:child_process'
import { mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { promisify } from 'node:util'
import { isMainThread, parentPort, Worker, workerData } from 'node:worker_threads'
import { crc32, deflate } from 'node:zlib'
import { x11 } from './x11.mjs'

const run = promisify(execFile)
const compress = promisify(deflate)

// The last shown top-level window of that title (the program also has an unmapped one of the same title,
// and its native dialogs are titled alike): its id and its place on the screen.
export async function visibleWindow(title) {
  const answer = await x11('geometry', title)
  const [id, x, y, width, height] = answer.split(' ')
  if (answer === 'none') throw new Error(`no visible window is titled ${title}`)
  if ([x, y, width, height].some((v) => !/^-?\d+$/.test(v ?? ''))) throw new Error(`lib/x11_window.py gave no geometry: ${answer}`)
  return { id, x: Number(x), y: Number(y), width: Number(width), height: Number(height) }
}

// The window's pixels as an XWD picture and the part of it that is the window.
export async function grabWindow(win, framebuffer = process.env.ZEMLOR_E2E_FRAMEBUFFER) {
  if (framebuffer) return { dump: readFileSync(framebuffer), region: win }
  // Through a file: read from a pipe, the 4 MB came in a third slower.
  const dir = mkdtempSync(path.join(tmpdir(), 'zemlor-xwd-'))
  try {
    const file = path.join(dir, 'window.xwd')
    await run('xwd', ['-id', win.id, '-silent', '-out', file])
    return { dump: readFileSync(file), region: null }
  } finally {
    rmSync(dir, { recursive: true, force: true })
  }
}

// XWD's header: 25 32-bit fields, most significant byte first, then the window's name and the colour map.
const XWD_VERSION = 7
const Z_PIXMAP = 2
const TRUE_COLOR = 4
const DIRECT_COLOR = 5
const XWD_COLOR_BYTES = 12

// Decodes a ZPixmap dump of a true-colour window with 8 bits a channel (what Xvfb's 24-bit screens give)
// into rows of 8-bit RGB. Other formats throw: the tests' X servers do not have them, and a silently wrong
// picture is worse.
// `region` ({x, y, width, height}) takes a part of the picture (a window on the whole screen); by default all.
export function decodeXwd(dump, region = null) {
  const field = (i) => dump.readUInt32BE(i * 4)
  const [headerSize, version, format, , pictureWidth, pictureHeight, , byteOrder] = [0, 1, 2, 3, 4, 5, 6, 7].map(field)
  const { x: left, y: top, width, height } = region ?? { x: 0, y: 0, width: pictureWidth, height: pictureHeight }
  if (left < 0 || top < 0 || left + width > pictureWidth || top + height > pictureHeight) {
    throw new Error(`the window (${width}×${height} at ${left},${top}) reaches outside the ${pictureWidth}×${pictureHeight} picture`)
  }
  const bitsPerPixel = field(11)
  const bytesPerLine = field(12)
  const visualClass = field(13)
  const masks = [field(14), field(15), field(16)]
  const colors = field(19)
  if (version !== XWD_VERSION || format !== Z_PIXMAP || ![24, 32].includes(bitsPerPixel) || ![TRUE_COLOR, DIRECT_COLOR].includes(visualClass)) {
    throw new Error(`xwd gave a picture this reader does not know: version ${version}, format ${format}, ${bitsPerPixel} bits a pixel, visual class ${visualClass}`)
  }
  const start = headerSize + colors * XWD_COLOR_BYTES
  if (dump.length < start + bytesPerLine * pictureHeight) throw new Error(`the XWD dump is cut short: ${dump.length} bytes`)
  const bytes = bitsPerPixel / 8
  // Where each channel's byte sits in a pixel: masks of one whole byte each are all this reader takes.
  const byteOf = (mask) => {
    const k = [0, 1, 2].find((i) => mask === 0xff << (8 * i))
    return k === undefined ? -1 : byteOrder === 0 ? k : bytes - 1 - k
  }
  const [r, g, b] = masks.map(byteOf)
  if (r < 0 || g < 0 || b < 0) throw new Error(`xwd gave colour masks this reader does not know: ${masks.map((m) => m.toString(16)).join(', ')}`)
  const rows = Buffer.alloc(height * width * 3)
  for (let y = 0, out = 0; y < height; y++) {
    for (let x = 0, at = start + (top + y) * bytesPerLine + left * bytes; x < width; x++, at += bytes, out += 3) {
      rows[out] = dump[at + r]
      rows[out + 1] = dump[at + g]
      rows[out + 2] = dump[at + b]
    }
  }
  return { width, height, rows }
}

function chunk(type, data) {
  const head = Buffer.alloc(8)
  head.writeUInt32BE(data.length, 0)
  head.write(type, 4, 'latin1')
  const crc = Buffer.alloc(4)
  crc.writeUInt32BE(crc32(data, crc32(head.subarray(4))), 0)
  return Buffer.concat([head, data, crc])
}

// An 8-bit RGB PNG of the decoded rows, each row with PNG's "Up" filter (its difference from the row above:
// a window's flat areas and repeated rows become runs of zeros).
export async function encodePng({ width, height, rows }) {
  const stride = width * 3
  const filtered = Buffer.alloc(height * (stride + 1))
  for (let y = 0; y < height; y++) {
    const line = y * (stride + 1)
    filtered[line] = 2
    for (let i = 0, at = y * stride; i < stride; i++, at++) filtered[line + 1 + i] = y ? rows[at] - rows[at - stride] : rows[at]
  }
  const header = Buffer.alloc(13)
  header.writeUInt32BE(width, 0)
  header.writeUInt32BE(height, 4)
  header.set([8, 2, 0, 0, 0], 8) // 8 bits a channel, RGB, deflate, adaptive filtering, no interlace
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', await compress(filtered)),
    chunk('IEND', Buffer.alloc(0)),
  ])
}

// Writes the dump as a PNG file; a reader never sees a file half written.
export async function writePng(file, { dump, region }) {
  const png = await encodePng(decodeXwd(dump, region))
  const partial = `${file}.partial`
  writeFileSync(partial, png)
  renameSync(partial, file)
}

// The same on a worker thread of this process, so that decoding and encoding keep off the test's event
// loop. The worker holds the process open only while it has a picture to write.
let worker = null
let pending = new Map()
let next = 0
export function writePngInBackground(file, { dump, region }) {
  if (!worker) {
    worker = new Worker(new URL(import.meta.url), { workerData: { pngWriter: true } })
    worker.unref()
    worker.on('message', ({ id, error }) => {
      const { resolve, reject } = pending.get(id)
      pending.delete(id)
      if (!pending.size) worker.unref()
      if (error) reject(new Error(`writing a screenshot: ${error}`))
      else resolve()
    })
    worker.on('error', (error) => {
      for (const { reject } of pending.values()) reject(error)
      pending = new Map()
      worker = null
    })
  }
  const id = next++
  // The dump's bytes move to the worker; a buffer that shares its memory with others is copied first.
  const own = dump.byteOffset === 0 && dump.byteLength === dump.buffer.byteLength ? dump : Buffer.from(dump)
  const done = new Promise((resolve, reject) => pending.set(id, { resolve, reject }))
  worker.ref()
  worker.postMessage({ id, file, dump: own, region }, [own.buffer])
  return done
}

if (!isMainThread && workerData?.pngWriter) {
  parentPort.on('message', ({ id, file, dump, region }) => {
    writePng(file, { dump: Buffer.from(dump.buffer, dump.byteOffset, dump.byteLength), region }).then(
      () => parentPort.postMessage({ id }),
      (error) => parentPort.postMessage({ id, error: error.message }),
    )
  })
}
