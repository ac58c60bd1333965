import { beforeEach, describe, expect, it } from 'vitest'
import { rememberReturnTo, returnTarget } from './returnTarget'

beforeEach(() => sessionStorage.clear())

describe('returnTarget', () => {
  it.each([
    [null, '/home'],
    ['/storage/files?folder=3', '/storage/files?folder=3'],
    ['/register?ref=x', '/home'],
    ['/login', '/home'],
    ['/verify/extra', '/home'],
    ['/forgot?x', '/home'],
    ['/loginhelp', '/loginhelp'],
    ['/locked', '/locked'],
  ])('stored %s gives %s', (stored, target) => {
    if (stored !== null) rememberReturnTo(stored)
    expect(returnTarget()).toBe(target)
  })
})
