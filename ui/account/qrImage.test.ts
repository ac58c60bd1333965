// @vitest-environment node
// The QR image is decoded by an independent reader (zbarimg, installed by scripts/setup), so the test
// holds the drawn symbol itself to the key URI, not the library's own view of it.
import { execFileSync } from 'node:child_process'
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { describe, expect, it } from 'vitest'
import { qrDataUrl } from './qrImage'

function decode(dataUrl: string): string {
  const match = /^data:image\/(\w+);base64,(.+)$/.exec(dataUrl)
  expect(match, 'an image data URL').not.toBeNull()
  const dir = mkdtempSync(join(tmpdir(), 'qr-'))
  try {
    const file = join(dir, `code.${match![1]}`)
    writeFileSync(file, Buffer.from(match![2]!, 'base64'))
    try {
      return execFileSync('zbarimg', ['--quiet', '--raw', '-Sbinary', file], { encoding: 'utf8', timeout: 20_000, stdio: ['ignore', 'pipe', 'ignore'] }).replace(/\n$/, '')
    } catch (error) {
      throw new Error(`zbarimg could not read the QR image (is zbar-tools installed? scripts/setup installs it): ${String(error)}`)
    }
  } finally {
    rmSync(dir, { recursive: true, force: true })
  }
}

describe('qrDataUrl', () => {
  it.each([
    'otpauth://totp/Zemlor%3Aali?secret=JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP&issuer=Zemlor&algorithm=SHA1&digits=6&period=30',
    'otpauth://totp/Zemlor:çağrı?secret=ABC&issuer=Zemlor',
  ])(
    'draws a symbol that decodes to %j',
    (url) => {
      const image = qrDataUrl(url)
      expect(image).not.toBeNull()
      expect(decode(image!)).toBe(url)
    },
    // The reader is a separate program; a loaded machine may take seconds to start it.
    30_000,
  )

  it('gives no image for a text longer than any version holds', () => {
    expect(qrDataUrl('x'.repeat(4000))).toBeNull()
  })
})
