// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { basename, baseDir, dirname, extname, isAbsolute, join, normalize, resolve } from './paths'
import { NO_SHELL_TEXT } from './bridge'

// On the plain web the path operations are text operations with the shell's answers for Unix paths.
describe('paths on the plain web', () => {
  it.each([
    [() => join('/home/a', 'b', '../c'), '/home/a/c'],
    [() => join('a', '', 'b'), 'a/b'],
    [() => basename('/x/y/report.pdf'), 'report.pdf'],
    [() => basename('/x/y/report.pdf', '.pdf'), 'report'],
    [() => basename('/x/y/'), 'y'],
    [() => dirname('/x/y/z.txt'), '/x/y'],
    [() => dirname('/x'), '/'],
    [() => dirname('file'), '.'],
    [() => extname('/a/b.tar.gz'), '.gz'],
    [() => extname('/a/.bashrc'), ''],
    [() => normalize('/a/./b//../c/'), '/a/c'],
    [() => normalize('/../a'), '/a'],
    [() => normalize('../a'), '../a'],
    [() => isAbsolute('/a'), true],
    [() => isAbsolute('a'), false],
    [() => resolve('/a', 'b', '/c', 'd'), '/c/d'],
  ])('%s', async (run, expected) => {
    expect(await run()).toBe(expected)
  })

  it('has no base folders', async () => {
    await expect(baseDir('download')).rejects.toBe(`${NO_SHELL_TEXT}: path|base_dir`)
  })
})
