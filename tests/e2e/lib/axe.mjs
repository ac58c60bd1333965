// axe-core run inside the window's page: the accessibility findings of what the page shows now.

import { readFileSync } from 'node:fs'
import { createRequire } from 'node:module'

const source = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8')

// The serious and critical findings of the page as shown, each as "rule: target (summary)". The
// viewport's zoom rule is left out: the window's page is not zoomed by pinching.
export async function seriousFindings(driver) {
  const found = await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1]
     if (!window.axe) (0, eval)(arguments[0])
     window.axe.run(document, { resultTypes: ['violations'], rules: { 'meta-viewport': { enabled: false } } }).then(
       (r) => done(r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical').flatMap((v) => v.nodes.map((n) => v.id + ': ' + n.target.join(' ') + ' (' + (n.failureSummary || '').split('\\n').slice(1, 2).join('').trim() + ')'))),
       (e) => done(['axe failed: ' + e]),
     )`,
    source,
  )
  return found
}
