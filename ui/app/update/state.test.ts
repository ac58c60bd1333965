import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { apiClient, resetConfigForTests, type ApiResult } from '../api/client'
import { resetPlatformForTests } from '../platform'
import { installFakeBridge, uninstallFakeBridge, type FakeBridge } from '../testing/fakeBridge'
import {
  CHECK_EVERY_MS,
  checkForUpdate,
  dismissUpdate,
  dismissedVersion,
  hardBlock,
  installUpdate,
  installUpdaterSchedule,
  NO_PACKAGE_TEXT,
  prepareUpdateCheck,
  relaunchApp,
  resetUpdateStateForTests,
  update,
  updError,
  updErrorDetail,
  updProgress,
  updState,
  type UpdateCheckAnswer,
} from './state'

let fake: FakeBridge
const HANDLE = { rid: 4, version: '1.3.0', currentVersion: '1.2.0', date: '2025-03-01', body: 'paketin notları' }
const ok = (data: UpdateCheckAnswer): ApiResult<UpdateCheckAnswer> => ({ ok: true, status: 200, data })
const offer: UpdateCheckAnswer = {
  updateAvailable: true,
  version: '1.3.0',
  pubDate: '2025-03-02T10:00:00Z',
  notes: '## Yenilikler',
  hard: false,
  minSupported: '1.0.0',
}

function serviceAnswers(answer: ApiResult<UpdateCheckAnswer>) {
  return vi.spyOn(apiClient, 'get').mockResolvedValue(answer as ApiResult<unknown>)
}

beforeEach(() => {
  resetUpdateStateForTests()
  fake = installFakeBridge()
  resetPlatformForTests()
  fake.answer('app|version', '1.2.0').answer('app_platform', 'linux-x86_64').answer('updater|check', HANDLE)
})

afterEach(() => {
  uninstallFakeBridge()
  resetPlatformForTests()
  resetUpdateStateForTests()
  vi.useRealTimers()
})

describe('checkForUpdate', () => {
  it.each([
    [true, 'uptodate'],
    [false, 'idle'],
  ])('with nothing due (manual %s) ends in %s and forgets an earlier offer', async (manual, state) => {
    const get = serviceAnswers(ok(offer))
    await checkForUpdate()
    expect(updState.value).toBe('available')
    get.mockResolvedValue(ok({ updateAvailable: false }) as ApiResult<unknown>)
    await checkForUpdate(manual)
    expect([updState.value, update.value, hardBlock.value]).toEqual([state, null, false])
    // The version and platform are read once and sent encoded.
    expect(get).toHaveBeenLastCalledWith('/app/updates/check?current=1.2.0&platform=linux-x86_64')
    expect(fake.callsOf('app|version')).toHaveLength(1)
    expect(fake.callsOf('app_platform')).toHaveLength(1)
  })

  it('falls back to 0.0.0 and "unknown" when the shell cannot say', async () => {
    fake.fail('app|version', 'no').fail('app_platform', 'no')
    const get = serviceAnswers(ok({ updateAvailable: false }))
    await checkForUpdate()
    expect(get).toHaveBeenCalledWith('/app/updates/check?current=0.0.0&platform=unknown')
  })

  // A mandatory update reaches its dialog sooner when the version and the platform are asked together;
  // the check goes on with whichever the shell answers first.
  it.each([
    ['the version', ['app|version', 'app_platform']],
    ['the platform', ['app_platform', 'app|version']],
  ])('asks the version and the platform at once, %s answered first', async (_, order) => {
    const held = new Map<string, (value: string) => void>()
    for (const [cmd, value] of [['app|version', '1.2.0'], ['app_platform', 'linux-x86_64']] as const)
      fake.answer(cmd, () => new Promise<string>((resolve) => held.set(cmd, () => resolve(value))))
    const get = serviceAnswers(ok({ updateAvailable: false }))
    const check = checkForUpdate()
    await vi.waitFor(() => expect([...held.keys()].sort()).toEqual(['app_platform', 'app|version']))
    for (const cmd of order) held.get(cmd)!('')
    await check
    expect(get).toHaveBeenCalledWith('/app/updates/check?current=1.2.0&platform=linux-x86_64')
    expect(updState.value).toBe('idle')
  })

  it('prepareUpdateCheck asks the version, the platform and the settings before the check, which asks none again', async () => {
    resetConfigForTests()
    fake.answer('app|settings', { apiOrigin: 'https://api.zemlor.test' })
    prepareUpdateCheck()
    expect(fake.calls.map((c) => c.cmd).sort()).toEqual(['app_platform', 'app|settings', 'app|version'])
    const get = serviceAnswers(ok({ updateAvailable: false }))
    await checkForUpdate()
    expect(get).toHaveBeenCalledWith('/app/updates/check?current=1.2.0&platform=linux-x86_64')
    expect(fake.calls.map((c) => c.cmd).sort()).toEqual(['app_platform', 'app|settings', 'app|version'])
  })

  it('an offer with a package is available, with the service details first', async () => {
    serviceAnswers(ok(offer))
    await checkForUpdate()
    expect(fake.callsOf('updater|check')[0]!.args).toEqual({ timeoutMs: 15000 })
    expect(updState.value).toBe('available')
    expect(update.value).toEqual({
      version: '1.3.0',
      currentVersion: '1.2.0',
      date: '2025-03-02T10:00:00Z',
      body: '## Yenilikler',
      hard: false,
      minSupported: '1.0.0',
    })
    expect(hardBlock.value).toBe(false)
  })

  it("takes the package's details where the service gives none, and blocks for a mandatory one", async () => {
    serviceAnswers(ok({ updateAvailable: true, hard: true }))
    await checkForUpdate()
    expect(update.value).toEqual({ version: '1.3.0', currentVersion: '1.2.0', date: '2025-03-01', body: 'paketin notları', hard: true, minSupported: '' })
    expect(hardBlock.value).toBe(true)
  })

  it.each([
    ['no package in the manifest', () => fake.answer('updater|check', null), NO_PACKAGE_TEXT, '?'],
    ['an updater failure', () => fake.fail('updater|check', 'imza doğrulanamadı'), 'imza doğrulanamadı', '?'],
  ])('an announced update with %s is an error the user can retry', async (_, arrange, text, version) => {
    arrange()
    serviceAnswers(ok({ updateAvailable: true, hard: true }))
    await checkForUpdate()
    expect([updState.value, updError.value, update.value?.version, hardBlock.value]).toEqual(['error', text, version, true])
  })

  // The shell's updater words its failures for the log; the user reads them in the UI's words, and the
  // shell's own text stays at hand as the detail.
  it.each([
    ['update check failed: HTTP 404', NO_PACKAGE_TEXT],
    ['update check failed: Could not connect to server', 'Kontrol edilemedi'],
    ['update manifest: not valid JSON', 'Kontrol edilemedi'],
  ])('an updater check failing with "%s" reads "%s"', async (raw, text) => {
    fake.fail('updater|check', raw)
    serviceAnswers(ok({ updateAvailable: true }))
    await checkForUpdate(true)
    expect([updState.value, updError.value, updErrorDetail.value]).toEqual(['error', text, raw])
  })

  it.each([
    [false, 'idle'],
    [true, 'error'],
  ])('a failed service check (manual %s) ends in %s with the error kept', async (manual, state) => {
    serviceAnswers({ ok: false, status: 0, error: 'Failed to fetch' })
    await checkForUpdate(manual)
    expect([updState.value, updError.value]).toEqual([state, 'Failed to fetch'])
  })

  it('an answer without data is "Kontrol edilemedi"', async () => {
    vi.spyOn(apiClient, 'get').mockResolvedValue({ ok: true, status: 204 })
    await checkForUpdate(true)
    expect([updState.value, updError.value]).toEqual(['error', 'Kontrol edilemedi'])
  })

  it.each(['downloading', 'installing', 'ready'] as const)('is ignored while %s', async (state) => {
    const get = serviceAnswers(ok(offer))
    updState.value = state
    await checkForUpdate(true)
    expect(get).not.toHaveBeenCalled()
    expect(updState.value).toBe(state)
  })

  it.each([
    [true, 'uptodate'],
    [false, 'idle'],
  ])('on the plain web (manual %s) only answers %s and asks nothing', async (manual, state) => {
    uninstallFakeBridge()
    resetPlatformForTests()
    const get = serviceAnswers(ok(offer))
    await checkForUpdate(manual)
    expect(updState.value).toBe(state)
    expect(get).not.toHaveBeenCalled()
  })
})

describe('installUpdate', () => {
  type Progress = { event: string; contentLength?: number | null; chunkLength?: number }
  function installer(): { send(e: Progress): void; finish(error?: string): void } {
    let done!: (v: unknown) => void
    let fail!: (e: unknown) => void
    fake.answer('updater|download_and_install', () => new Promise((resolve, reject) => ((done = resolve), (fail = reject))))
    return {
      send: (e) => fake.emit('updater://progress', { rid: HANDLE.rid, ...e }),
      finish: (error) => (error ? fail(error) : done(null)),
    }
  }

  it('follows the download and install to ready', async () => {
    serviceAnswers(ok(offer))
    await checkForUpdate()
    const run = installer()
    const installing = installUpdate()
    await vi.waitFor(() => expect(fake.callsOf('updater|download_and_install')).toHaveLength(1))
    expect([updState.value, updProgress.value]).toEqual(['downloading', 0])
    run.send({ event: 'Started', contentLength: 200 })
    run.send({ event: 'Progress', chunkLength: 50 })
    expect(updProgress.value).toBe(0.25)
    // Another update's progress is not ours.
    fake.emit('updater://progress', { rid: 99, event: 'Progress', chunkLength: 100 })
    run.send({ event: 'Progress', chunkLength: 100 })
    expect(updProgress.value).toBe(0.75)
    run.send({ event: 'Finished' })
    expect([updState.value, updProgress.value]).toEqual(['installing', 1])
    run.finish()
    await installing
    expect(updState.value).toBe('ready')
    expect(fake.callsOf('updater|download_and_install')[0]!.args).toEqual({ rid: 4 })
  })

  it('a download without a length shows 0% until it finishes', async () => {
    serviceAnswers(ok(offer))
    await checkForUpdate()
    const run = installer()
    const installing = installUpdate()
    await vi.waitFor(() => expect(fake.callsOf('updater|download_and_install')).toHaveLength(1))
    run.send({ event: 'Started', contentLength: null })
    run.send({ event: 'Progress', chunkLength: 500 })
    expect(updProgress.value).toBe(0)
    run.send({ event: 'Finished' })
    expect(updProgress.value).toBe(1)
    run.finish()
    await installing
  })

  it('an install error shows its text; a hub check during the download changes nothing', async () => {
    const get = serviceAnswers(ok(offer))
    await checkForUpdate()
    const run = installer()
    const installing = installUpdate()
    await vi.waitFor(() => expect(fake.callsOf('updater|download_and_install')).toHaveLength(1))
    await checkForUpdate()
    expect(get).toHaveBeenCalledTimes(1)
    expect(updState.value).toBe('downloading')
    run.finish('paket imzası geçersiz')
    await installing
    expect([updState.value, updError.value]).toEqual(['error', 'paket imzası geçersiz'])
  })

  it.each([
    ['update download failed: HTTP 500', 'Güncelleme indirilemedi'],
    ['update rejected: the package address is not HTTPS: file:///p', 'Güncelleme reddedildi: paket adresi güvenli değil'],
    ['signature verification failed', 'Güncelleme paketi doğrulanamadı'],
    ['update rejected: the signature was made with another key', 'Güncelleme paketi doğrulanamadı'],
  ])('an install failing with "%s" reads "%s", the detail kept', async (raw, text) => {
    serviceAnswers(ok(offer))
    await checkForUpdate()
    const run = installer()
    const installing = installUpdate()
    await vi.waitFor(() => expect(fake.callsOf('updater|download_and_install')).toHaveLength(1))
    run.finish(raw)
    await installing
    expect([updState.value, updError.value, updErrorDetail.value]).toEqual(['error', text, raw])
  })

  it('without a pending package checks first, and stops when there is still none', async () => {
    const get = serviceAnswers(ok({ updateAvailable: false }))
    await installUpdate()
    expect(get).toHaveBeenCalledTimes(1)
    expect(updState.value).toBe('uptodate')
    expect(fake.callsOf('updater|download_and_install')).toHaveLength(0)
  })
})

describe('dismissing, relaunching and the schedule', () => {
  it('"Sonra" postpones an optional update but not a mandatory one', async () => {
    const get = serviceAnswers(ok(offer))
    await checkForUpdate()
    dismissUpdate()
    expect([dismissedVersion.value, updState.value]).toEqual(['1.3.0', 'idle'])
    get.mockResolvedValue(ok({ ...offer, version: '1.4.0', hard: true }) as ApiResult<unknown>)
    await checkForUpdate()
    dismissUpdate()
    expect([dismissedVersion.value, updState.value]).toEqual(['1.3.0', 'available'])
  })

  it('relaunchApp restarts through the process service', async () => {
    fake.answer('process|restart', null)
    await relaunchApp()
    expect(fake.callsOf('process|restart')).toHaveLength(1)
  })

  it('checks at once, once however often it is installed, and again every 6 hours even after a check that hangs', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] })
    const get = vi.spyOn(apiClient, 'get').mockImplementation(() => new Promise(() => {}))
    const stop = installUpdaterSchedule()
    expect(installUpdaterSchedule()).toBe(stop)
    await vi.advanceTimersByTimeAsync(CHECK_EVERY_MS - 1)
    expect(get).toHaveBeenCalledTimes(1)
    expect(updState.value).toBe('checking')
    get.mockResolvedValue(ok({ updateAvailable: false }) as ApiResult<unknown>)
    await vi.advanceTimersByTimeAsync(1)
    expect(get).toHaveBeenCalledTimes(2)
    expect(updState.value).toBe('idle')
    // Stopped, it checks no more.
    stop()
    await vi.advanceTimersByTimeAsync(CHECK_EVERY_MS)
    expect(get).toHaveBeenCalledTimes(2)
  })

  it('on the plain web the schedule never checks', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] })
    uninstallFakeBridge()
    resetPlatformForTests()
    const get = vi.spyOn(apiClient, 'get')
    installUpdaterSchedule()
    await vi.advanceTimersByTimeAsync(CHECK_EVERY_MS)
    expect(get).not.toHaveBeenCalled()
    expect(updState.value).toBe('idle')
  })
})
