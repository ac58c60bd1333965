// The optional cipher of a note's body: the service stores only "[ENC:v1]" and the Base64 of salt (16
// bytes), initialisation vector (12 bytes) and the AES-256-GCM ciphertext with its tag; the key comes
// from the user's password through PBKDF2-HMAC-SHA-256 with 100,000 iterations. Everything runs on the
// web view's own cryptography service, which exists only in a secure context (the app's scheme is one).
import { base64ToBytes, bytesToBase64 } from '../app/util/base64'

export const CIPHER_MARKER = '[ENC:v1]'
const SALT_BYTES = 16
const IV_BYTES = 12
const ITERATIONS = 100_000

const encoder = new TextEncoder()

/** Why a text cannot be enciphered: UTF-8 has no form for half of a surrogate pair. */
export const UNSAVABLE_TEXT = 'Not metninde kaydedilemeyen bir karakter var (eşi olmayan vekil karakter)'

// PBKDF2 uses the password only as an HMAC key, and HMAC pads a key shorter than its block with zero
// bytes, so the empty password and a single zero byte derive the same key. WebKit refuses an empty raw
// key, so the empty password is given in that equal form.
function passwordBytes(password: string): Uint8Array<ArrayBuffer> {
  const bytes = encoder.encode(password)
  return bytes.length ? bytes : new Uint8Array(1)
}

async function deriveKey(password: string, salt: Uint8Array<ArrayBuffer>, use: KeyUsage): Promise<CryptoKey> {
  const material = await crypto.subtle.importKey('raw', passwordBytes(password), 'PBKDF2', false, ['deriveKey'])
  return crypto.subtle.deriveKey(
    { name: 'PBKDF2', hash: 'SHA-256', salt, iterations: ITERATIONS },
    material,
    { name: 'AES-GCM', length: 256 },
    false,
    [use],
  )
}

/** True when the body is enciphered: it begins with the marker. A missing or empty body is not. */
export function isEnciphered(body: string | null | undefined): boolean {
  return typeof body === 'string' && body.startsWith(CIPHER_MARKER)
}

/**
 * The enciphered body of `text`; a fresh salt and vector each time, so equal texts give different bodies.
 * Rejects with `UNSAVABLE_TEXT` when the text holds a lone surrogate, which UTF-8 would turn into U+FFFD.
 */
export async function encipher(text: string, password: string): Promise<string> {
  if (/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/.test(text)) throw new Error(UNSAVABLE_TEXT)
  const salt = crypto.getRandomValues(new Uint8Array(SALT_BYTES))
  const iv = crypto.getRandomValues(new Uint8Array(IV_BYTES))
  const key = await deriveKey(password, salt, 'encrypt')
  const sealed = new Uint8Array(await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, key, encoder.encode(text)))
  const payload = new Uint8Array(SALT_BYTES + IV_BYTES + sealed.length)
  payload.set(salt, 0)
  payload.set(iv, SALT_BYTES)
  payload.set(sealed, SALT_BYTES + IV_BYTES)
  return CIPHER_MARKER + bytesToBase64(payload)
}

/**
 * The plain text of an enciphered body; a body without the marker comes back unchanged. Null for any
 * failure: a wrong password fails the tag check, a damaged payload fails to decode.
 */
export async function decipher(body: string, password: string): Promise<string | null> {
  if (!isEnciphered(body)) return body
  try {
    const payload = base64ToBytes(body.slice(CIPHER_MARKER.length))
    // Salt, vector and a tag at the least.
    if (payload.length < SALT_BYTES + IV_BYTES + 16) return null
    const salt = payload.slice(0, SALT_BYTES)
    const iv = payload.slice(SALT_BYTES, SALT_BYTES + IV_BYTES)
    const key = await deriveKey(password, salt, 'decrypt')
    const plain = await crypto.subtle.decrypt({ name: 'AES-GCM', iv }, key, payload.slice(SALT_BYTES + IV_BYTES))
    // A byte-order mark at the start is part of the user's text, not a signature to drop.
    return new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }).decode(plain)
  } catch {
    return null
  }
}

export const noteCipher = { isEnciphered, encipher, decipher }
