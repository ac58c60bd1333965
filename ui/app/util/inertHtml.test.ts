// @vitest-environment jsdom
// On jsdom: its parser follows the HTML parsing rules that decide where the policy lands.
import { describe, expect, it } from 'vitest'
import { INERT_POLICY, inertHtml } from './inertHtml'

// The policy only counts when the parser puts it into the head before anything that loads.
describe('inertHtml', () => {
  it.each([
    ['a fragment', '<b>kalın</b><img src="https://iz.example/p.gif">'],
    ['a whole document with its own head', '<!doctype html><html><head><link rel="stylesheet" href="https://iz.example/a.css"></head><body>x</body></html>'],
    ['a document whose own policy allows everything', '<html><head><meta http-equiv="Content-Security-Policy" content="default-src *"></head></html>'],
  ])('puts the policy first in the head of %s', (_name, html) => {
    const doc = new DOMParser().parseFromString(inertHtml(html), 'text/html')
    const first = doc.head.firstElementChild
    expect(first?.getAttribute('http-equiv')).toBe('Content-Security-Policy')
    expect(first?.getAttribute('content')).toBe(INERT_POLICY)
  })
})
