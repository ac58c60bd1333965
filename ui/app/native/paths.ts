// Local paths: the shell's own path operations; on the plain web "/"-separated text operations that
// behave the same for absolute Unix paths, and no base folders.
import { invoke, NO_SHELL_TEXT, type BaseDir } from './bridge'
import { isNativeShell } from './shell'

function normalizeText(path: string): string {
  if (path === '') return '.'
  const absolute = path.startsWith('/')
  const out: string[] = []
  for (const part of path.split('/')) {
    if (part === '' || part === '.') continue
    if (part === '..') {
      if (out.length && out[out.length - 1] !== '..') out.pop()
      else if (!absolute) out.push('..')
      continue
    }
    out.push(part)
  }
  const body = out.join('/')
  if (absolute) return '/' + body
  return body || '.'
}

function basenameText(path: string, ext?: string): string {
  const trimmed = path.replace(/\/+$/, '')
  let base = trimmed.slice(trimmed.lastIndexOf('/') + 1)
  if (ext && base.endsWith(ext) && base !== ext) base = base.slice(0, -ext.length)
  return base
}

function dirnameText(path: string): string {
  const trimmed = path.replace(/\/+$/, '')
  const cut = trimmed.lastIndexOf('/')
  if (cut < 0) return '.'
  if (cut === 0) return '/'
  return trimmed.slice(0, cut)
}

function extnameText(path: string): string {
  const base = basenameText(path)
  const dot = base.lastIndexOf('.')
  return dot > 0 ? base.slice(dot) : ''
}

export async function join(...parts: string[]): Promise<string> {
  return isNativeShell() ? invoke('path|join', { parts }) : normalizeText(parts.filter((p) => p !== '').join('/'))
}

export async function basename(path: string, ext?: string): Promise<string> {
  if (isNativeShell()) return invoke('path|basename', ext === undefined ? { path } : { path, ext })
  return basenameText(path, ext)
}

export async function dirname(path: string): Promise<string> {
  return isNativeShell() ? invoke('path|dirname', { path }) : dirnameText(path)
}

export async function extname(path: string): Promise<string> {
  return isNativeShell() ? invoke('path|extname', { path }) : extnameText(path)
}

export async function normalize(path: string): Promise<string> {
  return isNativeShell() ? invoke('path|normalize', { path }) : normalizeText(path)
}

export async function isAbsolute(path: string): Promise<boolean> {
  return isNativeShell() ? invoke('path|is_absolute', { path }) : path.startsWith('/')
}

export async function resolve(...parts: string[]): Promise<string> {
  if (isNativeShell()) return invoke('path|resolve', { parts })
  let path = '/'
  for (const part of parts) path = part.startsWith('/') ? part : path + '/' + part
  return normalizeText(path)
}

/** One of the user's or the application's folders; rejects on the plain web, which has none. */
export async function baseDir(dir: BaseDir): Promise<string> {
  if (!isNativeShell()) throw `${NO_SHELL_TEXT}: path|base_dir`
  return invoke('path|base_dir', { dir })
}

export const homeDir = () => baseDir('home')
export const downloadDir = () => baseDir('download')
export const documentDir = () => baseDir('document')
export const desktopDir = () => baseDir('desktop')
export const appDataDir = () => baseDir('appData')
export const appCacheDir = () => baseDir('appCache')
export const tempDir = () => baseDir('temp')
