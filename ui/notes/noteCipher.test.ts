// @vitest-environment node
import { webcrypto } from 'node:crypto'
import { describe, expect, it, vi } from 'vitest'
import { base64ToBytes } from '../app/util/base64'
import { CIPHER_MARKER, UNSAVABLE_TEXT, decipher, encipher, isEnciphered } from './noteCipher'

// The body as another implementation would write it, from Node's own crypto: the format is what peers rely on.
async function encipherWithNode(text: string, password: string, salt: Uint8Array<ArrayBuffer>, iv: Uint8Array<ArrayBuffer>): Promise<string> {
  const subtle = webcrypto.subtle
  const material = await subtle.importKey('raw', new TextEncoder().encode(password), 'PBKDF2', false, ['deriveKey'])
  const key = await subtle.deriveKey({ name: 'PBKDF2', hash: 'SHA-256', salt, iterations: 100_000 }, material, { name: 'AES-GCM', length: 256 }, false, ['encrypt'])
  const sealed = new Uint8Array(await subtle.encrypt({ name: 'AES-GCM', iv }, key, new TextEncoder().encode(text)))
  return CIPHER_MARKER + Buffer.concat([salt, iv, sealed]).toString('base64')
}

const large = 'Çok uzun bir not satırı — ğüşıöç 🎉\n'.repeat(20_000)

describe('noteCipher', () => {
  it.each([
    ['an empty text', ''],
    ['non-ASCII text', 'Şifre: ğüşıöç İĞÜŞÖÇ — 日本語 🎉'],
    ['a large body (encoded in chunks)', large],
  ])('round-trips %s, with a fresh salt and vector every time', async (_name, text) => {
    const a = await encipher(text, 'parola')
    const b = await encipher(text, 'parola')
    expect(a.startsWith(CIPHER_MARKER)).toBe(true)
    expect(a).not.toBe(b)
    expect(await decipher(a, 'parola')).toBe(text)
    expect(await decipher(b, 'parola')).toBe(text)
  }, 60_000)

  it('writes the body of an empty text as exactly 44 bytes: salt, vector and tag', async () => {
    const body = await encipher('', 'x')
    expect(base64ToBytes(body.slice(CIPHER_MARKER.length))).toHaveLength(44)
  })

  it('reads a body written by another implementation of the format', async () => {
    const salt = Uint8Array.from({ length: 16 }, (_, i) => i)
    const iv = Uint8Array.from({ length: 12 }, (_, i) => 200 + i)
    const body = await encipherWithNode('Merhaba dünya', 'gizli', salt, iv)
    expect(await decipher(body, 'gizli')).toBe('Merhaba dünya')
    // And the other way: what this module writes, Node reads with the documented layout.
    const ours = base64ToBytes((await encipher('içerik', 'gizli')).slice(CIPHER_MARKER.length))
    const subtle = webcrypto.subtle
    const material = await subtle.importKey('raw', new TextEncoder().encode('gizli'), 'PBKDF2', false, ['deriveKey'])
    const key = await subtle.deriveKey({ name: 'PBKDF2', hash: 'SHA-256', salt: ours.slice(0, 16), iterations: 100_000 }, material, { name: 'AES-GCM', length: 256 }, false, ['decrypt'])
    const plain = await subtle.decrypt({ name: 'AES-GCM', iv: ours.slice(16, 28) }, key, ours.slice(28))
    expect(new TextDecoder().decode(plain)).toBe('içerik')
  })

  it.each([
    ['a wrong password', async () => decipher(await encipher('gizli not', 'doğru'), 'yanlış')],
    ['a payload that is not Base64', async () => decipher(`${CIPHER_MARKER}bu base64 değil!`, 'p')],
    ['a payload too short to hold a tag', async () => decipher(`${CIPHER_MARKER}AAAA`, 'p')],
    ['a damaged ciphertext', async () => {
      const body = await encipher('not', 'p')
      const last = body.at(-3) === 'A' ? 'B' : 'A'
      return decipher(body.slice(0, -3) + last + body.slice(-2), 'p')
    }],
  ])('gives null for %s', async (_name, run) => {
    expect(await run()).toBeNull()
  })

  it('leaves a body without the marker as it is, and tells enciphered bodies apart', async () => {
    expect(await decipher('düz metin [ENC:v1]', 'p')).toBe('düz metin [ENC:v1]')
    expect(isEnciphered(`${CIPHER_MARKER}abc`)).toBe(true)
    for (const body of ['', null, undefined, ' [ENC:v1]x', '[ENC:v2]x']) expect(isEnciphered(body)).toBe(false)
  })

  it.each([
    ['a leading byte-order mark', '\uFEFFilk satır'],
    ['byte-order marks inside and at the end', 'a\uFEFFb\uFEFF'],
  ])('gives back %s exactly as it was saved', async (_name, text) => {
    expect(await decipher(await encipher(text, 'p'), 'p')).toBe(text)
  })

  it.each([
    ['a lone high surrogate', 'not \uD83D sonu'],
    ['a lone low surrogate at the start', '\uDE00baş'],
  ])('refuses to encipher %s instead of saving U+FFFD in its place', async (_name, text) => {
    await expect(encipher(text, 'p')).rejects.toThrow(UNSAVABLE_TEXT)
  })

  it('enciphers and deciphers with an empty password on a web view that refuses an empty raw key', async () => {
    // A body that another implementation made with the empty password (Node accepts an empty key).
    const salt = Uint8Array.from({ length: 16 }, (_, i) => 3 * i)
    const iv = Uint8Array.from({ length: 12 }, (_, i) => 100 + i)
    const foreign = await encipherWithNode('dışarıdan', '', salt, iv)
    // WebKit's PBKDF2 refuses a zero-length key ("OperationError"): the page's crypto behaves so here.
    const subtle = crypto.subtle
    const importKey = subtle.importKey.bind(subtle)
    const strict = vi.spyOn(subtle, 'importKey').mockImplementation(((format: string, key: BufferSource, ...rest: unknown[]) => {
      if (format === 'raw' && (key as ArrayBufferView).byteLength === 0) return Promise.reject(new DOMException('empty key', 'OperationError'))
      return (importKey as (...a: unknown[]) => Promise<CryptoKey>)(format, key, ...rest)
    }) as typeof subtle.importKey)
    const ours = await encipher('boş şifreli', '')
    expect(await decipher(ours, '')).toBe('boş şifreli')
    expect(await decipher(foreign, '')).toBe('dışarıdan')
    strict.mockRestore()
    // And ours opens with the plain empty key.
    const payload = base64ToBytes(ours.slice(CIPHER_MARKER.length))
    const node = webcrypto.subtle
    const material = await node.importKey('raw', new Uint8Array(0), 'PBKDF2', false, ['deriveKey'])
    const key = await node.deriveKey({ name: 'PBKDF2', hash: 'SHA-256', salt: payload.slice(0, 16), iterations: 100_000 }, material, { name: 'AES-GCM', length: 256 }, false, ['decrypt'])
    const plain = await node.decrypt({ name: 'AES-GCM', iv: payload.slice(16, 28) }, key, payload.slice(28))
    expect(new TextDecoder().decode(plain)).toBe('boş şifreli')
  })
})
