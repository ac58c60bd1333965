// Rules of the community pages made from data: file kinds by extension, what may be previewed or
// copied, sizes, the most liked comment, average ratings, the text preview's cut, and safe links.
import type { Comment } from './communityApi'
import { failureText as apiFailureText } from '../app/api/errors'

export type FileKind = 'image' | 'text' | 'archive' | 'other'

const IMAGE = ['.jpg', '.jpeg', '.png', '.gif', '.webp', '.svg', '.bmp', '.ico']
const TEXT = ['.txt', '.md', '.json', '.xml', '.html', '.css', '.js', '.ts', '.vue', '.py', '.sh', '.bat', '.sql', '.yml', '.yaml', '.ini', '.conf', '.log', '.csv']

export const MAX_COPY_BYTES = 2 * 1024 * 1024
export const MAX_UPLOAD_BYTES = 50 * 1024 * 1024
export const PREVIEW_CHARS = 50_000

/** ".tar.gz" for such names; else from the last dot unless it is the first character; else "". */
export function extensionOf(name: string): string {
  const lower = name.toLowerCase()
  if (lower.endsWith('.tar.gz')) return '.tar.gz'
  const dot = lower.lastIndexOf('.')
  return dot > 0 ? lower.slice(dot) : ''
}

export function kindOf(name: string): FileKind {
  const ext = extensionOf(name)
  if (IMAGE.includes(ext)) return 'image'
  if (TEXT.includes(ext)) return 'text'
  if (ext === '.zip') return 'archive'
  return 'other'
}

export const canPreview = (name: string) => kindOf(name) !== 'other'
export const canCopy = (name: string, size: number | null | undefined) => kindOf(name) === 'text' && (size ?? 0) <= MAX_COPY_BYTES

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB', 'PB'] as const

/** Steps of 1024 with one decimal in every unit; "0 B" for none. */
export function sizeText(size: number | null | undefined): string {
  if (!size || !Number.isFinite(size) || size <= 0) return '0 B'
  const i = Math.min(UNITS.length - 1, Math.floor(Math.log(size) / Math.log(1024)))
  return `${(size / 1024 ** i).toFixed(1)} ${UNITS[i]}`
}

export { dateText } from '../app/util/format'

/** The id of the first comment with the highest like count above 0, or null. */
export function mostLikedId(comments: readonly Comment[]): number | null {
  let best: Comment | null = null
  for (const c of comments) if ((c.likeCount ?? 0) > (best?.likeCount ?? 0)) best = c
  return best && (best.likeCount ?? 0) > 0 ? best.id : null
}

/** The mean of the given ratings to one decimal; 0 when none is rated. */
export function averageRating(comments: readonly Comment[]): number {
  const rated = comments.map((c) => c.rating).filter((r): r is number => typeof r === 'number' && r > 0)
  if (!rated.length) return 0
  return Math.round((rated.reduce((a, b) => a + b, 0) / rated.length) * 10) / 10
}

/** The text of a text preview: at most 50,000 characters, then the cut mark. */
export function previewText(text: string): string {
  return text.length > PREVIEW_CHARS ? `${text.slice(0, PREVIEW_CHARS)}\n\n… (kesildi)` : text
}

/** The link itself when it is an http or https address, else null: other people's links open nothing else. */
export function webLink(url: string | null | undefined): string | null {
  if (!url) return null
  try {
    const parsed = new URL(url.trim())
    return parsed.protocol === 'http:' || parsed.protocol === 'https:' ? parsed.href : null
  } catch {
    return null
  }
}

export const CATEGORY_ICONS: Readonly<Record<string, string>> = {
  script: 'pi-code',
  config: 'pi-cog',
  tool: 'pi-wrench',
  game: 'pi-flag',
  web: 'pi-globe',
  bot: 'pi-android',
  other: 'pi-box',
}

export function categoryIcon(value: string | null | undefined): string {
  return (value && Object.hasOwn(CATEGORY_ICONS, value) ? CATEGORY_ICONS[value] : undefined) ?? 'pi-file'
}

/** The service's text of a failed result, else the fallback. */
export function failureText(result: { ok: boolean; status?: number; error?: string }, fallback: string): string {
  return apiFailureText(result, fallback)
}
