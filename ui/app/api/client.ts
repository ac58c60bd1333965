// The one client of the service's REST API. Every call resolves to a result object and never rejects:
// views branch on `ok` and show `error` (or `mapApiError`). Inside the shell requests leave through the
// shell's HTTP service; on the plain web through the page's fetch.
import { shellFetch, writeBodyToFile, type ShellBody, type ShellResponse } from '../native/http'
import { isNativeShell } from '../native/shell'
import { emitWindowEvent } from '../util/events'
import { API_BASE, ready } from './config'
import { tokenStore } from './tokenStore'
import { errorText } from '../util/errorText'

export * from './config'
export { mapApiError, isTakedown, takedownText, TOO_MANY_TEXT, UNREACHABLE_TEXT } from './errors'

/** Path prefixes where a 401 is an ordinary answer, not a lost sign-in. */
export const AUTH_PATHS = [
  '/auth/login',
  '/auth/register',
  '/auth/verify-email',
  '/auth/verify-ip',
  '/auth/2fa/verify',
  '/auth/forgot-password',
  '/auth/resend-email-verification',
  '/auth/register-status',
  '/auth/verify-ip-token',
  '/auth/reset-password',
] as const

export const REQUEST_FAILED_TEXT = 'İstek başarısız'
export const UPLOAD_FAILED_TEXT = 'Yükleme başarısız'
export const DOWNLOAD_FAILED_TEXT = 'İndirilemedi'

export interface ApiSuccess<T> {
  ok: true
  status: number
  data?: T
}

export interface ApiFailure {
  ok: false
  status: number
  error: string
  body?: unknown
  authReason?: string
  retryAfter?: number
}

export type ApiResult<T = unknown> = ApiSuccess<T> | ApiFailure

export type BlobResult =
  | { ok: true; status: number; blob: Blob; contentType: string }
  | { ok: false; status: number; error: string }

export type DownloadResult =
  | { ok: true; status: number; bytes: Uint8Array; total: number; contentType: string }
  | { ok: false; status: number; aborted: true; bytes: Uint8Array; total?: number; contentType?: string }
  | { ok: false; status: number; error: string }

export type DownloadStreamResult =
  | { ok: true; status: number; total: number; loaded: number }
  | { ok: false; status: number; aborted: true; loaded: number }
  | { ok: false; status: number; refused: true }
  | { ok: false; status: number; error: string }

export interface DownloadOptions {
  offset?: number
  onProgress?: (received: number, total: number) => void
  signal?: AbortSignal
}

/** The head of a streamed download's answer, before its body is read. */
export interface DownloadHead {
  status: number
  header(name: string): string | null
}

export interface DownloadStreamOptions {
  onChunk?: (bytes: Uint8Array) => void | Promise<void>
  onProgress?: (loaded: number, total: number) => void
  signal?: AbortSignal
  /** Extra request headers (a resumed download's Range and If-Range). */
  headers?: Record<string, string>
  /** Sees a 2xx head before the body; false refuses the answer without reading it. */
  onHead?: (head: DownloadHead) => boolean | Promise<boolean>
  /**
   * Inside the shell: the id of a file open for writing, asked after the head; the body then goes
   * into it inside the shell instead of through `onChunk`. Null reads the body as usual.
   */
  fileRid?: () => number | null
}

export type ProgressCallback = (loaded: number, total: number) => void

/** What the native upload bridge answers: the HTTP status and the body text. */
export interface NativeUploadAnswer {
  status: number
  body: string
}

export type NativeUploader = (
  form: FormData,
  options: { url: string; method: string; headers: Record<string, string>; onProgress?: ProgressCallback; jobId?: string },
) => Promise<NativeUploadAnswer>

let nativeUploader: NativeUploader | null = null

/** Installs the native upload bridge; inside the shell single-file uploads go through it from then on. */
export function setNativeUploader(uploader: NativeUploader | null): void {
  nativeUploader = uploader
}

/** True when exactly one of the form's values is a File. */
export function hasSingleFile(form: FormData): boolean {
  let files = 0
  form.forEach((value) => {
    if (typeof File !== 'undefined' && value instanceof File) files++
  })
  return files === 1
}

type Transport = (
  url: string,
  init: { method: string; headers: Record<string, string>; body?: ShellBody; signal?: AbortSignal; whole?: boolean },
) => Promise<ShellResponse | Response>

function transport(): Transport {
  // `whole` only means something to the shell, which then answers a small body with the head.
  return isNativeShell() ? shellFetch : (url, { whole: _, ...init }) => fetch(url, init as RequestInit)
}

function isAbort(error: unknown): boolean {
  return typeof error === 'object' && error !== null && (error as { name?: unknown }).name === 'AbortError'
}


function header(response: { headers: { get(name: string): string | null } }, lower: string, canonical: string): string | null {
  return response.headers.get(lower) ?? response.headers.get(canonical)
}

function serverText(body: unknown): string | undefined {
  if (!body || typeof body !== 'object') return undefined
  const { error, message } = body as { error?: unknown; message?: unknown }
  if (typeof error === 'string' && error) return error
  if (typeof message === 'string' && message) return message
  return undefined
}

function statusFallback(response: { status: number; statusText: string }): string {
  // HTTP/2 answers carry no reason phrase; the status number is still worth showing.
  return response.statusText || `HTTP ${response.status}`
}

function tryParse(text: string): unknown {
  if (!text) return undefined
  try {
    return JSON.parse(text)
  } catch {
    return undefined
  }
}

async function authHeaders(): Promise<{ headers: Record<string, string>; hadToken: boolean }> {
  const token = await tokenStore.get().catch(() => null)
  return token ? { headers: { Authorization: `Bearer ${token}` }, hadToken: true } : { headers: {}, hadToken: false }
}

// The settings and the token, asked of the shell together: neither needs the other, and at start-up
// each answer waits its turn on a busy page.
async function prepared(): Promise<{ headers: Record<string, string>; hadToken: boolean }> {
  const [, auth] = await Promise.all([ready(), authHeaders()])
  return auth
}

async function jsonRequest<T>(
  method: string,
  path: string,
  body: unknown,
  extra: Record<string, string> | undefined,
  signal?: AbortSignal,
): Promise<ApiResult<T>> {
  try {
    const auth = await prepared()
    const headers: Record<string, string> = { 'Content-Type': 'application/json', ...extra, ...auth.headers }
    // The body is read whole right below.
    const init: Parameters<Transport>[1] = { method, headers, whole: true }
    if (body !== undefined) init.body = JSON.stringify(body)
    if (signal) init.signal = signal
    const response = await transport()(API_BASE + path, init)
    emitWindowEvent('api:reach', true)
    const text = await response.text()
    const parsed: unknown = text ? JSON.parse(text) : undefined
    if (response.status >= 200 && response.status <= 299) {
      const ok: ApiSuccess<T> = { ok: true, status: response.status }
      if (parsed !== undefined) ok.data = parsed as T
      return ok
    }
    const failure: ApiFailure = { ok: false, status: response.status, error: '' }
    if (response.status === 401) {
      const reason = header(response, 'x-auth-reason', 'X-Auth-Reason')
      if (reason !== null) failure.authReason = reason
      if (auth.hadToken && !AUTH_PATHS.some((p) => path.startsWith(p))) {
        emitWindowEvent('auth:401', { reason: failure.authReason })
      }
    }
    let fallback = statusFallback(response)
    if (response.status === 429) {
      const seconds = Number(header(response, 'retry-after', 'Retry-After') ?? '')
      if (Number.isFinite(seconds) && seconds > 0) failure.retryAfter = seconds
      fallback = 'Çok fazla istek. ' + (failure.retryAfter ? `${failure.retryAfter} sn sonra` : 'Biraz sonra') + ' tekrar dene.'
    }
    failure.error = serverText(parsed) ?? fallback
    if (parsed !== undefined) failure.body = parsed
    return failure
  } catch (error) {
    if (!isAbort(error)) emitWindowEvent('api:reach', false)
    return { ok: false, status: 0, error: errorText(error, REQUEST_FAILED_TEXT) }
  }
}

async function upload<T>(path: string, form: FormData, method = 'POST', onProgress?: ProgressCallback, jobId?: string): Promise<ApiResult<T>> {
  try {
    const { headers } = await prepared()
    const url = API_BASE + path
    if (isNativeShell() && nativeUploader && hasSingleFile(form)) {
      const answer = await nativeUploader(form, { url, method, headers, ...(onProgress ? { onProgress } : {}), ...(jobId ? { jobId } : {}) })
      const data = tryParse(answer.body)
      if (answer.status < 200 || answer.status > 299) {
        return { ok: false, status: answer.status, error: serverText(data) ?? `HTTP ${answer.status}` }
      }
      const ok: ApiSuccess<T> = { ok: true, status: answer.status }
      if (data !== undefined) ok.data = data as T
      return ok
    }
    const response = await transport()(url, { method, headers, body: form })
    const data = tryParse(await response.text())
    if (response.status < 200 || response.status > 299) {
      return { ok: false, status: response.status, error: serverText(data) ?? statusFallback(response) }
    }
    const ok: ApiSuccess<T> = { ok: true, status: response.status }
    if (data !== undefined) ok.data = data as T
    return ok
  } catch (error) {
    return { ok: false, status: 0, error: errorText(error, UPLOAD_FAILED_TEXT) }
  }
}

async function readBlob(response: ShellResponse | Response): Promise<Blob> {
  const type = response.headers.get('content-type') ?? ''
  try {
    return await response.blob()
  } catch {
    return new Blob([await response.arrayBuffer()], { type })
  }
}

async function uploadBlob(path: string, body: ShellBody): Promise<BlobResult> {
  try {
    const { headers } = await prepared()
    const response = await transport()(API_BASE + path, { method: 'POST', headers, body })
    const contentType = response.headers.get('content-type') ?? ''
    if (!response.ok || contentType.includes('application/json')) {
      const text = await response.text().catch(() => '')
      return { ok: false, status: response.status, error: serverText(tryParse(text)) ?? `HTTP ${response.status}` }
    }
    const blob = await readBlob(response)
    return { ok: true, status: response.status, blob, contentType: contentType || 'application/octet-stream' }
  } catch (error) {
    return { ok: false, status: 0, error: errorText(error, UPLOAD_FAILED_TEXT) }
  }
}

async function getBlob(path: string): Promise<BlobResult> {
  try {
    const { headers } = await prepared()
    const response = await transport()(API_BASE + path, { method: 'GET', headers })
    if (!response.ok) return { ok: false, status: response.status, error: `HTTP ${response.status}` }
    const contentType = response.headers.get('content-type') || 'application/octet-stream'
    return { ok: true, status: response.status, blob: await readBlob(response), contentType }
  } catch (error) {
    return { ok: false, status: 0, error: errorText(error, DOWNLOAD_FAILED_TEXT) }
  }
}

function joinChunks(chunks: Uint8Array[], size: number): Uint8Array {
  const out = new Uint8Array(size)
  let at = 0
  for (const c of chunks) {
    out.set(c, at)
    at += c.length
  }
  return out
}

async function download(path: string, options: DownloadOptions = {}): Promise<DownloadResult> {
  const offset = options.offset ?? 0
  const signal = options.signal
  const chunks: Uint8Array[] = []
  let received = 0
  let status = 0
  let total = 0
  let contentType = 'application/octet-stream'
  const aborted = (): DownloadResult => ({ ok: false, status, aborted: true, bytes: joinChunks(chunks, received), total, contentType })
  try {
    const { headers } = await prepared()
    if (offset > 0) headers.Range = `bytes=${offset}-`
    const response = await transport()(API_BASE + path, { method: 'GET', headers, ...(signal ? { signal } : {}) })
    status = response.status
    if (!response.ok) return { ok: false, status, error: `HTTP ${status}` }
    contentType = response.headers.get('content-type') || 'application/octet-stream'
    const range = response.headers.get('content-range')
    const afterSlash = range ? range.slice(range.lastIndexOf('/') + 1).trim() : ''
    const fromRange = afterSlash ? Number(afterSlash) : NaN
    if (Number.isFinite(fromRange) && fromRange > 0) {
      total = fromRange
    } else {
      total = Number(response.headers.get('content-length') ?? 0) || 0
      if (status === 206 && offset > 0) total += offset
    }
    if (response.body) {
      const reader = response.body.getReader()
      for (;;) {
        if (signal?.aborted) {
          await reader.cancel().catch(() => {})
          return aborted()
        }
        const { value, done } = await reader.read()
        if (done) break
        chunks.push(value)
        received += value.length
        options.onProgress?.(offset + received, total)
      }
    } else {
      const all = new Uint8Array(await response.arrayBuffer())
      chunks.push(all)
      received = all.length
      options.onProgress?.(offset + received, total)
    }
    return { ok: true, status, bytes: joinChunks(chunks, received), total, contentType }
  } catch (error) {
    if (signal?.aborted || isAbort(error)) return aborted()
    return { ok: false, status: 0, error: errorText(error, DOWNLOAD_FAILED_TEXT) }
  }
}

async function downloadStream(path: string, options: DownloadStreamOptions = {}): Promise<DownloadStreamResult> {
  const signal = options.signal
  let loaded = 0
  let status = 0
  try {
    const { headers } = await prepared()
    Object.assign(headers, options.headers ?? {})
    const response = await transport()(API_BASE + path, { method: 'GET', headers, ...(signal ? { signal } : {}) })
    status = response.status
    if (!response.ok) return { ok: false, status, error: `HTTP ${status}` }
    if (options.onHead && !(await options.onHead({ status, header: (name) => response.headers.get(name) }))) {
      await response.body?.cancel().catch(() => {})
      return { ok: false, status, refused: true }
    }
    const total = Number(response.headers.get('content-length') ?? 0) || 0
    const fileRid = options.fileRid?.() ?? null
    const piped = fileRid === null ? null : await writeBodyToFile(response, fileRid, signal, (written) => {
      loaded = written
      options.onProgress?.(loaded, total)
    })
    if (piped !== null) {
      loaded = piped
    } else if (response.body) {
      const reader = response.body.getReader()
      for (;;) {
        if (signal?.aborted) {
          await reader.cancel().catch(() => {})
          return { ok: false, status, aborted: true, loaded }
        }
        const { value, done } = await reader.read()
        if (done) break
        await options.onChunk?.(value)
        loaded += value.length
        options.onProgress?.(loaded, total)
      }
    } else {
      const all = new Uint8Array(await response.arrayBuffer())
      await options.onChunk?.(all)
      loaded = all.length
      options.onProgress?.(loaded, total)
    }
    return { ok: true, status, total, loaded }
  } catch (error) {
    if (signal?.aborted || isAbort(error)) return { ok: false, status, aborted: true, loaded }
    return { ok: false, status: 0, error: errorText(error, DOWNLOAD_FAILED_TEXT) }
  }
}

/**
 * The address and headers (the sign-in header among them) of a GET of the API path, for a transfer
 * that the shell runs itself.
 */
async function requestTarget(path: string): Promise<{ url: string; headers: Record<string, string> }> {
  const { headers } = await prepared()
  return { url: API_BASE + path, headers: { ...headers } }
}

export const apiClient = {
  get: <T = unknown>(path: string, headers?: Record<string, string>) => jsonRequest<T>('GET', path, undefined, headers),
  post: <T = unknown>(path: string, body?: unknown, headers?: Record<string, string>) =>
    jsonRequest<T>('POST', path, body, headers),
  postAbortable: <T = unknown>(path: string, body: unknown, signal?: AbortSignal) =>
    jsonRequest<T>('POST', path, body, undefined, signal),
  put: <T = unknown>(path: string, body?: unknown, headers?: Record<string, string>) =>
    jsonRequest<T>('PUT', path, body, headers),
  del: <T = unknown>(path: string, headers?: Record<string, string>) => jsonRequest<T>('DELETE', path, undefined, headers),
  upload: <T = unknown>(path: string, form: FormData, method = 'POST', onProgress?: ProgressCallback) =>
    upload<T>(path, form, method, onProgress),
  uploadPut: <T = unknown>(path: string, form: FormData) => upload<T>(path, form, 'PUT'),
  /** `jobId`: the running-jobs entry that already lists the upload, which the shell's upload then uses. */
  uploadWithProgress: <T = unknown>(path: string, form: FormData, onProgress: ProgressCallback, jobId?: string) =>
    upload<T>(path, form, 'POST', onProgress, jobId),
  uploadBlob,
  getBlob,
  download,
  downloadStream,
  requestTarget,
}

export type ApiClient = typeof apiClient
