import { afterEach, describe, expect, it, vi } from 'vitest'
import { installFakeBridge, uninstallFakeBridge } from '../testing/fakeBridge'
import { copyText } from './clipboard'

function browserClipboard(write: (t: string) => Promise<void> | undefined, secure = true) {
  Object.defineProperty(window, 'isSecureContext', { value: secure, configurable: true })
  const writeText = vi.fn(write)
  Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true })
  return writeText
}

function copyCommand(result: boolean | Error) {
  const exec = vi.fn((command: string) => {
    if (result instanceof Error) throw result
    expect(command).toBe('copy')
    expect(document.querySelector('textarea')).not.toBeNull()
    return result
  })
  Object.defineProperty(document, 'execCommand', { value: exec, configurable: true })
  return exec
}

afterEach(() => {
  uninstallFakeBridge()
  Object.defineProperty(navigator, 'clipboard', { value: undefined, configurable: true })
})

describe('copyText', () => {
  it('inside the shell uses the native clipboard first', async () => {
    const fake = installFakeBridge().answer('clip_write_text', null)
    const writeText = browserClipboard(async () => {})
    expect(await copyText('merhaba')).toBe(true)
    expect(fake.callsOf('clip_write_text')[0]!.args).toEqual({ text: 'merhaba' })
    expect(writeText).not.toHaveBeenCalled()
  })

  it('falls back to the browser clipboard when the native call fails', async () => {
    installFakeBridge().fail('clip_write_text', 'pano açılamadı')
    const writeText = browserClipboard(async () => {})
    expect(await copyText('x')).toBe(true)
    expect(writeText).toHaveBeenCalledWith('x')
  })

  it.each([
    { title: 'browser clipboard refused', secure: true, write: () => Promise.reject(new Error('denied')), exec: true, result: true },
    { title: 'not a secure context', secure: false, write: () => Promise.resolve(), exec: true, result: true },
    { title: 'copy command answers false', secure: false, write: () => Promise.resolve(), exec: false, result: false },
    { title: 'copy command throws', secure: false, write: () => Promise.resolve(), exec: new Error('x'), result: false },
  ])('$title', async ({ secure, write, exec, result }) => {
    const writeText = browserClipboard(write, secure)
    const command = copyCommand(exec)
    expect(await copyText('text')).toBe(result)
    expect(command).toHaveBeenCalledTimes(1)
    if (!secure) expect(writeText).not.toHaveBeenCalled()
    expect(document.querySelector('textarea')).toBeNull()
  })
})
