// @vitest-environment jsdom
// The sanitiser is tested on jsdom: happy-dom's node iterator stops early when DOMPurify removes a node,
// which would hide what the real web view does.
import { describe, expect, it } from 'vitest'
import { renderMarkdown, sanitizeHtml } from './markdown'

describe('renderMarkdown', () => {
  it('renders GitHub-flavoured Markdown and keeps single line breaks', () => {
    const html = renderMarkdown('**kalın**\nikinci satır\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n~~eski~~')
    expect(html).toContain('<strong>kalın</strong><br>ikinci satır')
    expect(html).toContain('<table>')
    expect(html).toContain('<del>eski</del>')
  })

  it('keeps ordinary links and code', () => {
    const html = renderMarkdown('[site](https://zemlor.test/a) `kod`')
    expect(html).toContain('<a href="https://zemlor.test/a">site</a>')
    expect(html).toContain('<code>kod</code>')
  })
})

describe('the sanitiser', () => {
  it.each([
    { title: 'script elements', input: 'a<script>alert(1)</script>b', absent: ['<script', 'alert'] },
    { title: 'event handlers', input: '<img src="x.png" onerror="alert(1)">', absent: ['onerror'] },
    { title: 'javascript: links in Markdown', input: '[tık](javascript:alert(1))', absent: ['javascript:'] },
    { title: 'javascript: links in HTML', input: '<a href="JaVaScRiPt:alert(1)">x</a>', absent: ['javascript', 'JaVaScRiPt'] },
    { title: 'iframes and forms', input: '<iframe src="https://x"></iframe><form><input name=a></form>', absent: ['<iframe', '<form'] },
    { title: 'style attributes and tags', input: '<p style="position:fixed">x</p><style>*{}</style>', absent: ['style'] },
    { title: 'svg with handlers', input: '<svg onload="alert(1)"><circle/></svg>', absent: ['onload', '<svg'] },
    { title: 'data URLs in links', input: '<a href="data:text/html,<script>1</script>">x</a>', absent: ['data:'] },
    { title: 'SVG animate rewriting a link', input: '<svg><a><animate attributeName="href" values="javascript:alert(1)"/><text>x</text></a></svg>', absent: ['<animate', 'javascript:', '<svg'] },
    { title: 'meta refresh', input: '<meta http-equiv="refresh" content="0;url=javascript:alert(1)">', absent: ['<meta', 'refresh'] },
    { title: 'base elements', input: '<base href="https://kotu.example/">[a](x)', absent: ['<base', 'kotu.example'] },
    { title: 'forms with actions and buttons', input: '<form action="https://kotu.example"><button formaction="javascript:alert(1)">x</button></form>', absent: ['<form', '<button', 'formaction', 'javascript:'] },
    { title: 'objects and embeds', input: '<object data="x.swf"></object><embed src="x.swf">', absent: ['<object', '<embed'] },
    { title: 'entity-spelled javascript: links', input: '<a href="jav&#x09;ascript:alert(1)">x</a><a href="&#106;avascript:alert(1)">y</a>', absent: ['javascript', 'ascript:'] },
  ])('drops $title', ({ input, absent }) => {
    const html = renderMarkdown(input)
    for (const bad of absent) expect(html).not.toContain(bad)
  })

  it('keeps allowed markup as it is', () => {
    expect(sanitizeHtml('<p>a <em>b</em> <a href="mailto:x@y.test">m</a></p>')).toBe(
      '<p>a <em>b</em> <a href="mailto:x@y.test">m</a></p>',
    )
  })
})

describe('raw HTML as text', () => {
  it('shows HTML written into the text as written, only for the call that asks, with Markdown still rendered', () => {
    const text = 'fixed a <script>x</script> bug in **<b>bold</b>**'
    const escaped = renderMarkdown(text, { escapeRawHtml: true })
    expect(escaped).toContain('&lt;script&gt;')
    expect(escaped).toContain('<strong>&lt;b&gt;')
    // The option ends with its call: the next rendering sanitises the markup instead.
    expect(renderMarkdown('<b>bold</b>')).toBe('<p><b>bold</b></p>\n')
  })
})

// Notes and assistant answers come from other people: an image in them would tell its host who read it and
// when, so images load only from the service itself or from the text.
describe('images in Markdown from other people', () => {
  const service = 'https://zemlor.test'
  it.each([
    { title: 'a remote image', input: '![iz](http://127.0.0.1:9/p.gif)' },
    { title: 'a remote image in HTML', input: '<img src="http://127.0.0.1:9/p.gif">' },
    { title: 'a protocol-relative image', input: '<img src="//127.0.0.1:9/p.gif">' },
    { title: 'an image of another port of the same host', input: '![x](https://zemlor.test:8443/p.gif)' },
    { title: 'an image set', input: '<img src="data:image/png;base64,AA==" srcset="http://127.0.0.1:9/p.gif 2x">' },
    { title: 'an image input', input: '<input type="image" src="http://127.0.0.1:9/p.gif">' },
    { title: 'a style', input: '<p>a</p><p style="background:url(http://127.0.0.1:9/p.gif)">x</p><style>p{background:url(http://127.0.0.1:9/q.gif)}</style>' },
  ])('drops $title', ({ input }) => {
    const html = renderMarkdown(input, { imageOrigin: service })
    expect(html).not.toContain('127.0.0.1')
    expect(html).not.toContain('8443')
  })
  it('keeps the service\'s own images, inline images and remote links', () => {
    const html = renderMarkdown(
      '![a](https://zemlor.test/api/notes/1/images/2) ![b](data:image/png;base64,AA==) [site](https://example.test/x)',
      { imageOrigin: service },
    )
    expect(html).toContain('src="https://zemlor.test/api/notes/1/images/2"')
    expect(html).toContain('src="data:image/png;base64,AA=="')
    expect(html).toContain('href="https://example.test/x"')
  })
  it('without an origin to trust only inline images stay', () => {
    const html = renderMarkdown('![a](https://zemlor.test/a.png) ![b](data:image/png;base64,AA==)', { imageOrigin: '' })
    expect(html).not.toContain('zemlor.test')
    expect(html).toContain('data:image/png;base64,AA==')
  })
})
