// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { plainBaseName, safeFileName, uniqueDiskPath, uniqueTaskName } from './fileNames'
import { etaText, percentOf, rowText, sizeText } from '../../storage/downloadsText'

describe('names for the disk', () => {
  it.each([
    ['a/b\\c', 'a_b_c'],
    ['a//\\\\b', 'a_b'],
    ['..hidden', '_hidden'],
    ['.env', '_env'],
    ['  rapor.pdf  ', 'rapor.pdf'],
    ['   ', 'indirilen-dosya'],
    ['', 'indirilen-dosya'],
    ['.', '_'],
    ['tab\there\u0000nul\u007f.txt', 'tab_here_nul_.txt'],
    ['satır\nsonu', 'satır_sonu'],
    ['Şirket Ödül.docx', 'Şirket Ödül.docx'],
  ])('safeFileName(%j) is %j', (name, safe) => {
    expect(safeFileName(name)).toBe(safe)
  })

  it('numbers a taken task name before its last extension', () => {
    const tasks = [{ name: 'report.pdf' }, { name: 'report (1).pdf' }, { name: 'notes' }, { name: '.env' }]
    expect(uniqueTaskName(tasks, 'report.pdf')).toBe('report (2).pdf')
    expect(uniqueTaskName(tasks, 'notes')).toBe('notes (1)')
    expect(uniqueTaskName(tasks, '.env')).toBe('.env (1)')
    expect(uniqueTaskName(tasks, 'arşiv.tar.gz')).toBe('arşiv.tar.gz')
    expect(uniqueTaskName([{ name: 'a.tar.gz' }], 'a.tar.gz')).toBe('a.tar (1).gz')
  })

  it('finds the first free path on disk, and none when every number is taken', async () => {
    const taken = new Set(['/d/x.txt', '/d/x (1).txt'])
    const join = async (f: string, n: string) => `${f}/${n}`
    expect(await uniqueDiskPath('/d', 'x.txt', async (p) => taken.has(p), join)).toBe('/d/x (2).txt')
    expect(await uniqueDiskPath('/d', 'y.txt', async (p) => taken.has(p), join)).toBe('/d/y.txt')
    expect(await uniqueDiskPath('/d', 'z', async () => true, join)).toBeNull()
  })
})

describe('row texts', () => {
  it.each([
    [0, '0 B'],
    [512, '512.0 B'],
    [1536, '1.5 KB'],
    [1572864, '1.5 MB'],
    [5 * 1024 ** 4, '5.0 TB'],
  ])('sizeText(%d) is %j', (bytes, text) => {
    expect(sizeText(bytes)).toBe(text)
  })

  it('shows progress, speed and time left, and the fixed texts of the other states', () => {
    expect(percentOf({ loaded: 50, total: 0 })).toBe(0)
    expect(percentOf({ loaded: 150, total: 100 })).toBe(100)
    expect(etaText(59)).toBe('59sn')
    expect(etaText(125)).toBe('2dk 5sn')
    const base = { id: 1, name: 'a', loaded: 512, total: 1024 }
    expect(rowText({ ...base, status: 'downloading', speed: 2048, eta: 70 })).toBe('50% · 2.0 KB/sn · ~1dk 10sn')
    expect(rowText({ ...base, total: 0, status: 'downloading' })).toBe('512.0 B')
    expect(rowText({ ...base, status: 'paused' })).toBe('Duraklatıldı · 50%')
    expect(rowText({ ...base, status: 'done' })).toBe('Tamamlandı · açmak için tıkla')
    expect(rowText({ ...base, status: 'error' })).toBe('Hata')
    expect(rowText({ ...base, status: 'error', error: 'HTTP 404' })).toBe('HTTP 404')
  })
})

describe('plainBaseName', () => {
  it.each([
    ['rapor.pdf', 'rapor.pdf'],
    ['../../.bashrc', '_bashrc'],
    ['C:\\Users\\x\\evil.exe', 'evil.exe'],
    ['dir/sub/', 'dosya'],
    ['..', 'dosya'],
    ['', 'dosya'],
    [null, 'dosya'],
    ['a\u0000b.txt', 'a_b.txt'],
  ])('reduces %j to %j', (name, base) => {
    expect(plainBaseName(name, 'dosya')).toBe(base)
  })
})
