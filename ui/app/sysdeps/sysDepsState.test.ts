import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { installFakeBridge, uninstallFakeBridge, type FakeBridge } from '../testing/fakeBridge'
import { deferred } from '../../tools/testing'
import { resetSysDepsStateForTests, sysDepsState, useSysDepsState, type SysDeps } from './sysDepsState'

const missing: SysDeps = {
  ok: false,
  missing: ['libgstlibav.so', 'libgstisomp4.so'],
  distro: 'debian',
  install_cmd: "sudo sh -c 'apt-get update && apt-get install -y gstreamer1.0-libav'",
  can_install: true,
}
const complete: SysDeps = { ...missing, ok: true, missing: [], can_install: false }

let fake: FakeBridge

beforeEach(() => {
  resetSysDepsStateForTests()
  fake = installFakeBridge()
})

afterEach(() => uninstallFakeBridge())

describe('sysDepsState', () => {
  it('is one state for every user', () => {
    expect(useSysDepsState()).toBe(sysDepsState)
    expect(useSysDepsState()).toBe(useSysDepsState())
  })

  it('outside the shell only marks the check done and keeps the initial state', async () => {
    uninstallFakeBridge()
    const answer = await sysDepsState.check()
    expect(answer).toEqual({ ok: true, missing: [], distro: '', install_cmd: null, can_install: false })
    expect(sysDepsState.checked).toBe(true)
    expect(sysDepsState.dialogWanted).toBe(false)
  })

  it('check replaces the state, and a failing check keeps the last one', async () => {
    fake.answer('sysdeps_check', missing)
    expect(await sysDepsState.check()).toEqual(missing)
    expect(sysDepsState.checked).toBe(true)
    fake.fail('sysdeps_check', 'boom')
    expect(await sysDepsState.check()).toEqual(missing)
    expect(sysDepsState.state).toEqual(missing)
  })

  it('a failing first check leaves the notice hidden', async () => {
    fake.fail('sysdeps_check', 'Command sysdeps_check not found')
    await sysDepsState.check()
    expect(sysDepsState.checked).toBe(true)
    expect(sysDepsState.state.ok).toBe(true)
    expect(sysDepsState.dialogWanted).toBe(false)
  })

  it('an install that finds everything afterwards turns installed on', async () => {
    fake.answer('sysdeps_check', missing)
    await sysDepsState.check()
    fake.answer('sysdeps_install', 'done').answer('sysdeps_check', complete)
    expect(await sysDepsState.install()).toBe(true)
    expect(sysDepsState.installed).toBe(true)
    expect(sysDepsState.error).toBe('')
    expect(sysDepsState.installing).toBe(false)
    expect(fake.calls.map((c) => c.cmd)).toEqual(['sysdeps_check', 'sysdeps_install', 'sysdeps_check'])
  })

  it('an install whose check still misses plug-ins names them', async () => {
    fake.answer('sysdeps_install', '').answer('sysdeps_check', missing)
    expect(await sysDepsState.install()).toBe(false)
    expect(sysDepsState.installed).toBe(false)
    expect(sysDepsState.error).toBe(
      'Kurulum bitti ama eklentiler hâlâ bulunamadı: libgstlibav.so, libgstisomp4.so',
    )
  })

  it.each([
    ['a text', 'Kurulum iptal edildi', 'Kurulum iptal edildi'],
    ['an error with a message', new Error('pkexec çalıştırılamadı: No such file'), 'pkexec çalıştırılamadı: No such file'],
    ['anything else', { code: 1 }, 'Kurulum başarısız'],
  ])('a failed install shows %s', async (_name, failure, text) => {
    fake.answer('sysdeps_install', () => Promise.reject(failure))
    expect(await sysDepsState.install()).toBe(false)
    expect(sysDepsState.error).toBe(text)
    expect(sysDepsState.installing).toBe(false)
    expect(fake.callsOf('sysdeps_check')).toHaveLength(0)
  })

  it('a second install while one runs answers false without calling again, and clears the old error', async () => {
    sysDepsState.error = 'old failure'
    const pending = deferred<string>()
    fake.answer('sysdeps_install', () => pending.promise).answer('sysdeps_check', complete)
    const first = sysDepsState.install()
    expect(sysDepsState.installing).toBe(true)
    expect(sysDepsState.error).toBe('')
    expect(await sysDepsState.install()).toBe(false)
    expect(fake.callsOf('sysdeps_install')).toHaveLength(1)
    pending.resolve('ok')
    expect(await first).toBe(true)
  })

  it('restart calls app_restart and dismiss hides the dialog but not a restart prompt', async () => {
    fake.answer('app_restart', null).answer('sysdeps_check', missing)
    await sysDepsState.restart()
    expect(fake.callsOf('app_restart')).toHaveLength(1)
    await sysDepsState.check()
    expect(sysDepsState.dialogWanted).toBe(true)
    sysDepsState.dismiss()
    expect(sysDepsState.dismissed).toBe(true)
    expect(sysDepsState.dialogWanted).toBe(false)
    fake.answer('sysdeps_install', '').answer('sysdeps_check', complete)
    await sysDepsState.install()
    await flushPromises()
    expect(sysDepsState.dialogWanted).toBe(true)
  })
})
