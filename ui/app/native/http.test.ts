import { afterEach, describe, expect, it } from 'vitest'
import { installFakeBridge, uninstallFakeBridge } from '../testing/fakeBridge'
import { bytesToBase64 } from '../util/base64'
import { shellFetch } from './http'

afterEach(() => uninstallFakeBridge())

function serve(chunks: string[]) {
  const fake = installFakeBridge()
  fake.answer('http|fetch', {
    rid: 5,
    status: 404,
    statusText: 'Not Found',
    url: 'https://api.zemlor.test/x',
    headers: [
      ['Content-Type', 'text/plain'],
      ['Set-Cookie', 'a=1'],
      ['set-cookie', 'b=2'],
    ],
  })
  const queue = [...chunks]
  fake.answer('http|fetch_read', () => new TextEncoder().encode(queue.shift() ?? ''))
  fake.answer('http|fetch_cancel', null)
  return fake
}

describe('shellFetch', () => {
  it('sends method, header pairs and a Base64 body, and answers a Response-like object', async () => {
    const fake = serve(['he', 'llo'])
    const response = await shellFetch('https://api.zemlor.test/x', {
      method: 'post',
      headers: { 'X-A': '1' },
      body: 'ğ',
    })
    expect(fake.callsOf('http|fetch')[0]!.args).toEqual({
      method: 'POST',
      url: 'https://api.zemlor.test/x',
      headers: [
        ['X-A', '1'],
        ['Content-Type', 'text/plain;charset=UTF-8'],
      ],
      body: bytesToBase64(new TextEncoder().encode('ğ')),
    })
    expect(response).toMatchObject({ status: 404, statusText: 'Not Found', ok: false, url: 'https://api.zemlor.test/x' })
    expect(response.headers.get('content-type')).toBe('text/plain')
    expect(response.headers.get('SET-COOKIE')).toBe('a=1, b=2')
    expect(response.headers.get('missing')).toBeNull()
    expect(await response.text()).toBe('hello')
    await expect(response.text()).rejects.toThrow(TypeError)
  })

  it('streams the body chunk by chunk', async () => {
    serve(['ab', 'cd', 'ef'])
    const response = await shellFetch('https://api.zemlor.test/x')
    const reader = response.body!.getReader()
    const seen: string[] = []
    for (let r = await reader.read(); !r.done; r = await reader.read()) seen.push(new TextDecoder().decode(r.value))
    expect(seen).toEqual(['ab', 'cd', 'ef'])
  })

  it('an abort in the middle of the body cancels the native request and errors the stream', async () => {
    const fake = serve(['ab', 'cd', 'ef'])
    const controller = new AbortController()
    const response = await shellFetch('https://api.zemlor.test/x', { signal: controller.signal })
    const reader = response.body!.getReader()
    await reader.read()
    controller.abort()
    await expect(reader.read()).rejects.toMatchObject({ name: 'AbortError' })
    expect(fake.callsOf('http|fetch_cancel')).toEqual([{ cmd: 'http|fetch_cancel', args: { rid: 5 } }])
  })

  it('an abort before the head arrives rejects at once and cancels the request when its id is known', async () => {
    const fake = installFakeBridge()
    let release: (v: unknown) => void = () => {}
    fake.answer('http|fetch', () => new Promise((r) => (release = r)))
    fake.answer('http|fetch_cancel', null)
    const controller = new AbortController()
    const pending = shellFetch('https://api.zemlor.test/x', { signal: controller.signal })
    await Promise.resolve()
    controller.abort()
    await expect(pending).rejects.toMatchObject({ name: 'AbortError' })
    release({ rid: 9, status: 200, statusText: 'OK', url: '', headers: [] })
    await new Promise((r) => setTimeout(r, 0))
    expect(fake.callsOf('http|fetch_cancel')).toEqual([{ cmd: 'http|fetch_cancel', args: { rid: 9 } }])
  })

  it('rejects with the shell refusal text', async () => {
    installFakeBridge().fail('http|fetch', 'url not allowed on the configured scope: https://evil.test/')
    await expect(shellFetch('https://evil.test/')).rejects.toBe('url not allowed on the configured scope: https://evil.test/')
  })
  // A caller that reads the body at once asks for it whole; the shell then answers a small body with the
  // head (rid 0, nothing to read), and a bigger one as usual, with an id to read it by.
  it.each([
    ['with the head', { rid: 0, body: bytesToBase64(new TextEncoder().encode('{"a":1}')) }, 0],
    ['through the reads', { rid: 5 }, 2],
  ])('a body asked for whole arrives %s', async (_, answer, reads) => {
    const fake = serve(['{"a"', ':1}'])
    fake.answer('http|fetch', { status: 200, statusText: 'OK', url: 'https://api.zemlor.test/x', headers: [], ...answer })
    const response = await shellFetch('https://api.zemlor.test/x', { whole: true })
    expect(fake.callsOf('http|fetch')[0]!.args).toMatchObject({ whole: true })
    expect(await response.json()).toEqual({ a: 1 })
    expect(fake.callsOf('http|fetch_read')).toHaveLength(reads === 0 ? 0 : reads + 1)
    expect(fake.callsOf('http|fetch_cancel')).toHaveLength(0)
  })

  it('an empty body that came with the head reads as empty', async () => {
    const fake = serve([])
    fake.answer('http|fetch', { rid: 0, status: 204, statusText: '', url: 'https://api.zemlor.test/x', headers: [], body: '' })
    const response = await shellFetch('https://api.zemlor.test/x', { method: 'DELETE', whole: true })
    expect([response.status, await response.text()]).toEqual([204, ''])
    expect(fake.callsOf('http|fetch_read')).toHaveLength(0)
  })

  it('a call that does not ask for the body whole does not say so', async () => {
    const fake = serve(['x'])
    await (await shellFetch('https://api.zemlor.test/x')).text()
    expect(fake.callsOf('http|fetch')[0]!.args).not.toHaveProperty('whole')
  })
})
