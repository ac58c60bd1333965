// @vitest-environment jsdom
// On jsdom: happy-dom lets DOMPurify through with what it should remove, which would hide what the web view does.
import { describe, expect, it } from 'vitest'
import {
  buildQuote,
  cleanMailHtml,
  clampPage,
  composeBody,
  composeTitle,
  defaultPort,
  defaultSender,
  escapeHtml,
  findLinkedMessage,
  folderCount,
  formatSize,
  frameDocument,
  orderFolders,
  pageCount,
  quotaPercent,
  replySender,
  senderChoices,
} from './mailText'
import type { MailFolder } from './mailApi'

const folder = (name: string, flags: Partial<MailFolder> = {}): MailFolder => ({
  name, unreadCount: 0, totalCount: 0, isInbox: false, isSent: false, isDrafts: false, isSpam: false, isTrash: false, ...flags,
})

describe('the quote of a reply or forward', () => {
  it('escapes every text it builds itself, however hostile', () => {
    const quote = buildQuote('Önceki mesaj', {
      uniqueId: '1',
      from: { name: '<img src=x onerror="alert(1)">', email: 'a"b@x><script>' },
      subject: '"><script>alert(2)</script>&',
      date: 'not a date <b>',
      textBody: 'line 1\n</pre><script>alert(3)</script>',
    })
    expect(quote).not.toMatch(/<script|<img|onerror="/)
    expect(quote).toContain('Kimden: &lt;img src=x onerror=&quot;alert(1)&quot;&gt; &lt;a&quot;b@x&gt;&lt;script&gt;&gt;')
    expect(quote).toContain('Konu: &quot;&gt;&lt;script&gt;alert(2)&lt;/script&gt;&amp;')
    expect(quote).toContain('Tarih: not a date &lt;b&gt;')
    expect(quote).toContain('<pre style="white-space:pre-wrap;font-family:inherit;margin:0">line 1\n&lt;/pre&gt;&lt;script&gt;')
    expect(quote.startsWith('<br><div style="border-left:2px solid #ccc;padding-left:12px;margin-top:8px">')).toBe(true)
    expect(quote).toContain('<div style="font-size:12px;color:#666;margin-bottom:10px">---------- Önceki mesaj ----------<br>')
  })

  it('keeps the quoted mail\'s own HTML without its scripts, and an empty sender line without a sender', () => {
    const quote = buildQuote('İletilen mesaj', {
      uniqueId: '1',
      subject: 'S',
      htmlBody: '<p style="color:red">Merhaba</p><script>alert(1)</script><img src="https://x.test/a.png" onerror="alert(2)">',
      textBody: 'x',
    })
    expect(quote).toContain('Kimden: <br>Konu: S')
    expect(quote).toContain('<p style="color:red">Merhaba</p><img src="https://x.test/a.png"></div>')
    expect(quote).not.toMatch(/script|onerror/)
    expect(quote).not.toContain('<pre')
  })

  it('puts the escaped note with line breaks above the quote and sends HTML', () => {
    expect(composeBody('a <b>\nb', '<q>', false)).toEqual({ body: '<div>a &lt;b&gt;<br>b</div><q>', isHtml: true })
    expect(composeBody('plain\ntext', '', false)).toEqual({ body: 'plain\ntext', isHtml: false })
    expect(composeBody('<i>x</i>', '', true)).toEqual({ body: '<i>x</i>', isHtml: true })
    expect(escapeHtml(`&<>"'`)).toBe(`&amp;&lt;&gt;&quot;'`)
  })

  it('titles the dialog by the subject', () => {
    expect([composeTitle('Fwd: a'), composeTitle('Re: a'), composeTitle('a Re:')]).toEqual(['Yönlendir', 'Yanıtla', 'Yeni Mesaj'])
  })
})

describe('folders and pages', () => {
  it('orders the special folders by flag and the rest by Turkish collation', () => {
    const list = [folder('Zeta'), folder('Çöp', { isTrash: true }), folder('çalışma'), folder('Gelen', { isInbox: true }), folder('INBOX2', { isInbox: true }), folder('Ilık'), folder('Sent', { isSent: true })]
    const { special, other } = orderFolders(list)
    expect(special.map((f) => f.name)).toEqual(['Gelen', 'Sent', 'Çöp'])
    expect(other.map((f) => f.name)).toEqual(['çalışma', 'Ilık', 'INBOX2', 'Zeta'])
  })

  it('counts unread mail, or the total of drafts, spam and trash', () => {
    expect(folderCount(folder('a', { unreadCount: 2, totalCount: 9 }))).toBe(2)
    expect(folderCount(folder('a', { totalCount: 9 }))).toBe(0)
    expect(folderCount(folder('t', { isTrash: true, totalCount: 9 }))).toBe(9)
    expect(folderCount(folder('d', { isDrafts: true, totalCount: 4 }))).toBe(4)
  })

  it('pages by 50 and keeps the page in range', () => {
    expect([pageCount(0), pageCount(50), pageCount(51), pageCount(101)]).toEqual([1, 1, 2, 3])
    expect([clampPage(4, 101), clampPage(0, 101), clampPage(2, 101)]).toEqual([3, 1, 2])
  })
})

describe('senders', () => {
  const sessions = [{ id: 'a', email: 'ali@x.test' }, { id: 'b' }, { id: 'c', email: 'ME@posta.test' }]
  const saved = [
    { id: 1, email: 'me@posta.test', isManaged: true },
    { id: 2, email: 'ALI@x.test', isManaged: false },
    { id: 3, email: 'veli@y.test', isManaged: false },
  ]
  it('lists sessions, then saved accounts not listed yet, managed first', () => {
    expect(senderChoices(sessions, saved, 'me@posta.test')).toEqual([
      { key: 'sid:c', address: 'ME@posta.test', managed: true },
      { key: 'sid:a', address: 'ali@x.test', managed: false },
      { key: 'sid:b', address: 'b', managed: false },
      { key: 'acc:3', address: 'veli@y.test', managed: false },
    ])
    expect(senderChoices([], saved, undefined).map((c) => c.key)).toEqual(['acc:1', 'acc:2', 'acc:3'])
  })
  it('a new mail goes from the managed box, a reply from the current account', () => {
    const choices = senderChoices(sessions, saved, 'me@posta.test')
    expect(defaultSender(choices, 'a')).toBe('sid:c')
    expect(replySender(choices, 'a')).toBe('sid:a')
    expect(replySender(choices, 'gone')).toBe('sid:c')
    const plain = senderChoices([{ id: 'a', email: 'ali@x.test' }], [], undefined)
    expect(defaultSender(plain, 'a')).toBe('sid:a')
  })
})

describe('small rules', () => {
  it('default ports by protocol and SSL', () => {
    expect([defaultPort('imap', true), defaultPort('imap', false), defaultPort('pop3', true), defaultPort('pop3', false)]).toEqual([993, 143, 995, 110])
  })
  it('sizes in steps of 1024, one decimal below 10', () => {
    const cases: [number, string][] = [[0, '0 B'], [512, '512 B'], [1536, '1.5 KB'], [10 * 1024, '10 KB'], [15.6 * 1024 * 1024, '16 MB'], [1024 ** 3, '1.0 GB']]
    for (const [bytes, text] of cases) expect(formatSize(bytes)).toBe(text)
    expect([quotaPercent(50, 200), quotaPercent(500, 200), quotaPercent(5, 0)]).toEqual([25, 100, 0])
  })
  it('finds the linked message by message id, unique id, then subject', () => {
    const list = [
      { uniqueId: '7', id: 7, messageId: '<a@x>', subject: 'Fatura', isRead: false },
      { uniqueId: '8', id: 8, messageId: '<b@x>', subject: 'Fatura', isRead: false },
    ]
    expect(findLinkedMessage(list, '<b@x>', undefined)?.uniqueId).toBe('8')
    expect(findLinkedMessage(list, '7', undefined)?.uniqueId).toBe('7')
    expect(findLinkedMessage(list, 'unknown', 'Fatura')?.uniqueId).toBe('7')
    expect(findLinkedMessage(list, 'unknown', 'Yok')).toBeUndefined()
  })
  it('the frame document forbids every load from the network before anything else in it', () => {
    const doc = frameDocument('<p>x</p>')
    const policy = /^<!doctype html><html><head><meta http-equiv="Content-Security-Policy" content="([^"]+)">/.exec(doc)
    expect(policy, doc).not.toBeNull()
    const directives = new Map(policy![1]!.split(';').map((d) => d.trim().split(/\s+/)).map(([k, ...v]) => [k!, v]))
    expect(directives.get('default-src')).toEqual(["'none'"])
    expect(directives.get('img-src')).toEqual(['data:'])
    expect(directives.get('style-src')).toEqual(["'unsafe-inline'"])
  })
  it('the frame document opens links in a new window and carries the theme', () => {
    const doc = frameDocument('<a href="https://x.test">x</a>')
    expect(doc).toContain('<meta charset="utf-8"><base target="_blank">')
    expect(doc.indexOf('Content-Security-Policy')).toBeLessThan(doc.indexOf('<base'))
    expect(doc).toContain('background:#161922')
    expect(doc.endsWith('<a href="https://x.test">x</a></body></html>')).toBe(true)
  })
})

// A mail that calls its sender when it is opened (a tracking pixel, a remote style): every remote load goes,
// inline images and styles stay.
describe('cleanMailHtml', () => {
  const remote = 'http://127.0.0.1:9/'
  it.each([
    { title: 'an image', input: `<img src="${remote}p.gif" alt="x">` },
    { title: 'an image set', input: `<img srcset="${remote}a.png 1x, ${remote}b.png 2x">` },
    { title: 'a picture source', input: `<picture><source srcset="${remote}a.webp"><img src="data:image/png;base64,AA=="></picture>` },
    { title: 'a background attribute', input: `<table background="${remote}bg.png"><tr><td background="${remote}c.png">x</td></tr></table>` },
    { title: 'a style attribute', input: `<div style="color:red;background:url(${remote}s.png)">x</div>` },
    { title: 'a style attribute with quotes and escapes', input: `<div style="background-image:URL( '${remote}q.png' )">x</div><p style="background:u\\72l(${remote}e.png)">y</p>` },
    { title: 'a style element', input: `<p>a</p><style>p{background:url("${remote}t.png")}@import url(${remote}i.css);@import "${remote}j.css";</style><p>x</p>` },
    { title: 'a font face', input: `<p>a</p><style>@font-face{font-family:f;src:url(${remote}f.woff)}</style>` },
    { title: 'a video poster and media', input: `<video poster="${remote}v.png" src="${remote}v.mp4"></video><audio src="${remote}a.mp3"></audio>` },
    { title: 'a linked style sheet and a refresh', input: `<link rel="stylesheet" href="${remote}l.css"><meta http-equiv="refresh" content="0;url=${remote}r">` },
    { title: 'an embedded object', input: `<object data="${remote}o.swf"></object><embed src="${remote}e.swf"><iframe src="${remote}f"></iframe>` },
    { title: 'an SVG image', input: `<svg><image href="${remote}s.png"/><image xlink:href="${remote}x.png"/></svg>` },
    { title: 'an image set in a style', input: `<div style='background-image:image-set("${remote}a.png" 1x)'>x</div>` },
    { title: 'a form', input: `<form action="${remote}f"><input type="image" src="${remote}b.png"></form>` },
  ])('drops $title', ({ input }) => {
    const out = cleanMailHtml(input)
    expect(out).not.toContain('127.0.0.1')
  })
  it('keeps inline images, inline styles and links', () => {
    const out = cleanMailHtml(
      '<p style="color:red;background:url(data:image/png;base64,AA==)">x</p><img src="data:image/gif;base64,R0lGOD==" alt="i">' +
        '<style>p{color:blue}</style><a href="https://zemlor.test/a">a</a>',
    )
    expect(out).toContain('src="data:image/gif;base64,R0lGOD=="')
    expect(out).toContain('url(data:image/png;base64,AA==)')
    expect(out).toContain('color:red')
    expect(out).toContain('p{color:blue}')
    expect(out).toContain('href="https://zemlor.test/a"')
  })
})
