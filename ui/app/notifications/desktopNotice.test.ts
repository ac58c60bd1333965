import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { installFakeBridge, uninstallFakeBridge, type FakeBridge } from '../testing/fakeBridge'
import { desktopBody, resetDesktopNoticeForTests, sendDesktopNotice } from './desktopNotice'

let fake: FakeBridge

function windowState(visible: boolean, focused: boolean, minimized: boolean) {
  fake.answer('window|is_visible', visible).answer('window|is_focused', focused).answer('window|is_minimized', minimized)
}

beforeEach(() => {
  resetDesktopNoticeForTests()
  fake = installFakeBridge()
  fake.answer('notification|is_permission_granted', true)
  fake.answer('notification|request_permission', 'granted')
  fake.answer('notification|notify', null)
})

afterEach(() => uninstallFakeBridge())

describe('desktopBody', () => {
  it.each([
    ['a'.repeat(200), 'a'.repeat(200)],
    ['a'.repeat(201), 'a'.repeat(197) + '…'],
    ['b'.repeat(250), 'b'.repeat(197) + '…'],
    // Characters, not UTF-16 halves: an emoji is never cut in two.
    ['😀'.repeat(201), '😀'.repeat(197) + '…'],
  ])('body of %#', (message, body) => {
    expect(desktopBody(message)).toBe(body)
  })
})

describe('sendDesktopNotice', () => {
  it.each([
    ['visible, focused, not minimised', true, true, false, false],
    ['hidden to the tray', false, false, false, true],
    ['behind another window', true, false, false, true],
    ['minimised', true, true, true, true],
  ])('window %s: sent %s', async (_, visible, focused, minimized, sent) => {
    windowState(visible, focused, minimized)
    await sendDesktopNotice('Başlık', 'b'.repeat(250))
    const calls = fake.callsOf('notification|notify')
    expect(calls.length > 0).toBe(sent)
    if (sent) expect(calls[0]!.args).toEqual({ title: 'Başlık', body: 'b'.repeat(197) + '…' })
  })

  it('sends nothing when the window cannot be asked', async () => {
    fake.answer('window|is_visible', false).fail('window|is_focused', 'no window').answer('window|is_minimized', false)
    await sendDesktopNotice('t', 'm')
    expect(fake.callsOf('notification|notify')).toHaveLength(0)
  })

  it('asks for the permission once per page and remembers a refusal', async () => {
    windowState(false, false, false)
    fake.answer('notification|is_permission_granted', false).answer('notification|request_permission', 'denied')
    await sendDesktopNotice('t', 'm')
    await sendDesktopNotice('t', 'm')
    expect(fake.callsOf('notification|request_permission')).toHaveLength(1)
    expect(fake.callsOf('notification|notify')).toHaveLength(0)
  })

  it('a granted request lets the notices through', async () => {
    windowState(false, false, false)
    fake.answer('notification|is_permission_granted', false)
    await sendDesktopNotice('t', 'm')
    await sendDesktopNotice('t2', 'm2')
    expect(fake.callsOf('notification|request_permission')).toHaveLength(1)
    expect(fake.callsOf('notification|notify').map((c) => c.args)).toEqual([
      { title: 't', body: 'm' },
      { title: 't2', body: 'm2' },
    ])
  })

  it('a refused notice is swallowed', async () => {
    windowState(false, false, false)
    fake.fail('notification|notify', 'D-Bus unavailable')
    await expect(sendDesktopNotice('t', 'm')).resolves.toBeUndefined()
  })

  it('the plain web never sends one', async () => {
    uninstallFakeBridge()
    await sendDesktopNotice('t', 'm')
    expect(fake.calls).toHaveLength(0)
  })
})
