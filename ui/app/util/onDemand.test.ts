// @vitest-environment node
import { describe, expect, it, vi } from 'vitest'
import { onDemand } from './onDemand'

function deferred<T>() {
  let resolve!: (value: T) => void
  let reject!: (error: unknown) => void
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)))
  return { promise, resolve, reject }
}

describe('onDemand', () => {
  it('loads the module on the first call, once, and runs every call in the order made', async () => {
    const module = deferred<{ log: string[] }>()
    const load = vi.fn(() => module.promise)
    const use = onDemand(load)
    expect(load).not.toHaveBeenCalled()
    // A stored session signs in and, before the module has loaded, out again: both steps still run,
    // the sign-in first.
    const signIn = use((m) => m.log.push('start'))
    const signOut = use((m) => m.log.push('stop'))
    const state = { log: [] as string[] }
    module.resolve(state)
    await Promise.all([signIn, signOut])
    await use((m) => m.log.push('pull'))
    expect(state.log).toEqual(['start', 'stop', 'pull'])
    expect(load).toHaveBeenCalledTimes(1)
  })

  it('answers what the call answered, and a failed load fails its calls and is tried again by the next', async () => {
    const load = vi.fn<() => Promise<{ n: number }>>().mockRejectedValueOnce(new Error('chunk missing')).mockResolvedValue({ n: 2 })
    const use = onDemand(load)
    await expect(use((m) => m.n)).rejects.toThrow('chunk missing')
    await expect(use(async (m) => m.n * 10)).resolves.toBe(20)
    expect(load).toHaveBeenCalledTimes(2)
  })

  it('offers the loaded module at once, for reads that cannot wait (a badge)', async () => {
    const use = onDemand(() => Promise.resolve({ n: 3 }))
    expect(use.loaded.value).toBeNull()
    await use(() => undefined)
    expect(use.loaded.value).toEqual({ n: 3 })
  })

  it('ifStarted runs only for a module asked for before, in the order of the calls, and loads nothing else', async () => {
    const module = deferred<{ log: string[] }>()
    const load = vi.fn(() => module.promise)
    const use = onDemand(load)
    // A page that starts signed out: its sign-out step finds nothing to undo.
    await use.ifStarted((m) => m.log.push('stop'))
    expect(load).not.toHaveBeenCalled()
    // Signed in, then out before the module has loaded: both steps run, the sign-in first.
    const signIn = use((m) => m.log.push('start'))
    const signOut = use.ifStarted((m) => m.log.push('stop'))
    const state = { log: [] as string[] }
    module.resolve(state)
    await Promise.all([signIn, signOut])
    expect(state.log).toEqual(['start', 'stop'])
    expect(load).toHaveBeenCalledTimes(1)
  })
})
