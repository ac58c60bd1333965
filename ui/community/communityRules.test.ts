// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { averageRating, canCopy, canPreview, extensionOf, kindOf, mostLikedId, previewText, sizeText, webLink } from './communityRules'

describe('community rules', () => {
  it.each([
    ['notes.TXT', '.txt', 'text'],
    ['paket.tar.gz', '.tar.gz', 'other'],
    ['.bashrc', '', 'other'],
    ['resim.SVG', '.svg', 'image'],
    ['sayfa.html', '.html', 'text'],
    ['arsiv.zip', '.zip', 'archive'],
    ['kurulum.exe', '.exe', 'other'],
    ['adsiz', '', 'other'],
  ])('%j has the extension %j and the kind %j', (name, ext, kind) => {
    expect(extensionOf(name)).toBe(ext)
    expect(kindOf(name)).toBe(kind)
    expect(canPreview(name)).toBe(kind !== 'other')
  })

  it.each([
    ['a.txt', 2_097_152, true],
    ['a.txt', 2_097_153, false],
    ['a.zip', 10, false],
  ])('%j of %i bytes can be copied: %s', (name, size, copyable) => {
    expect(canCopy(name, size)).toBe(copyable)
  })

  it.each([
    [0, '0 B'],
    [undefined, '0 B'],
    [512, '512.0 B'],
    [1536, '1.5 KB'],
    [52_428_800, '50.0 MB'],
  ])('a size of %j reads %j', (size, text) => {
    expect(sizeText(size)).toBe(text)
  })

  it('cuts a text preview after 50,000 characters with the mark', () => {
    const shown = previewText('x'.repeat(60_000))
    expect(shown).toBe(`${'x'.repeat(50_000)}\n\n… (kesildi)`)
    expect(previewText('kısa')).toBe('kısa')
  })

  it('marks the first comment with the most likes, none when all have 0', () => {
    expect(mostLikedId([{ id: 1, comment: '', likeCount: 2 }, { id: 2, comment: '', likeCount: 5 }, { id: 3, comment: '', likeCount: 5 }])).toBe(2)
    expect(mostLikedId([{ id: 1, comment: '', likeCount: 0 }, { id: 2, comment: '' }])).toBeNull()
  })

  it('averages the given ratings to one decimal', () => {
    expect(averageRating([{ id: 1, comment: '', rating: 5 }, { id: 2, comment: '', rating: 4 }, { id: 3, comment: '', rating: null }])).toBe(4.5)
    expect(averageRating([{ id: 1, comment: '' }])).toBe(0)
  })

  it.each([
    ['https://github.com/a/b', 'https://github.com/a/b'],
    ['http://ornek.com', 'http://ornek.com/'],
    ['javascript:alert(1)', null],
    ['JaVaScRiPt:alert(1)', null],
    ['data:text/html,<script>1</script>', null],
    ['file:///etc/passwd', null],
    ['zemlor://localhost/home', null],
    ['github.com/a/b', null],
    ['', null],
  ])('the repository link %j opens %j', (url, link) => {
    expect(webLink(url)).toBe(link)
  })
})
