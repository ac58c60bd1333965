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

async function deriveKey(password: string, salt: Uint8Array<ArrayBuffer>, use: KeyUsage): Promise<CryptoKey> {
  const material = await crypto.subtle.importKey('raw', encoder.encode(password), 'PBKDF2', false, ['deriveKey'])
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

/** The enciphered body of `text`; a fresh salt and vector each time, so equal texts give different bodies. */
export async function encipher(text: string, password: string): Promise<string> {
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
    return new TextDecoder('utf-8', { fatal: true }).decode(plain)
  } catch {
    return null
  }
}

export const noteCipher = { isEnciphered, encipher, decipher }
