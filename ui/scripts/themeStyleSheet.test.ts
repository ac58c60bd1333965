import { readdirSync, readFileSync } from 'node:fs'
import path from 'node:path'
import { describe, expect, it } from 'vitest'
import { createApp, h, withDirectives } from 'vue'
import PrimeVue from 'primevue/config'
import Tooltip from 'primevue/tooltip'
import { themeOptions, themePreset } from '../app/theme'
import { buildThemeStyleSheet, THEMED_LIBRARY_PARTS } from './themeStyleSheet'

const uiRoot = path.resolve(__dirname, '..')

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const full = path.join(dir, entry.name)
    if (entry.isDirectory()) return ['node_modules', 'dist'].includes(entry.name) ? [] : sources(full)
    return /\.(ts|vue)$/.test(entry.name) && !entry.name.endsWith('.test.ts') ? [full] : []
  })
}

describe('the theme style sheet built with the UI', () => {
  it('holds the very rules the component library builds in the page from the preset, in its order', async () => {
    // The library left to build the theme itself, as the page did before: a tooltip on a button makes
    // it write its common tokens and the tooltip's rules into <style> elements of the head.
    const app = createApp({ render: () => withDirectives(h('button', 'x'), [[Tooltip, 'ipucu']]) })
    app.use(PrimeVue, { theme: { preset: themePreset, options: themeOptions } })
    app.directive('tooltip', Tooltip)
    const root = document.createElement('div')
    document.body.append(root)
    app.mount(root)
    const injected = [...document.head.querySelectorAll<HTMLStyleElement>('style[data-primevue-style-id]')]
    app.unmount()
    // Its own core rules (not the theme) the library still writes when it has no theme.
    const themed = injected.filter((s) => s.dataset.primevueStyleId !== 'base')
    expect(themed.map((s) => s.dataset.primevueStyleId)).toContain('tooltip-directive-style')
    expect(await buildThemeStyleSheet()).toBe(themed.map((s) => s.textContent).join('\n'))
  })

  it('defines every token of the library that the UI styles use, with the brand colours', async () => {
    const sheet = await buildThemeStyleSheet()
    const used = new Set(sources(uiRoot).flatMap((file) => [...readFileSync(file, 'utf8').matchAll(/var\((--p-[a-z0-9-]+)/g)].map((m) => m[1])))
    expect(used.size).toBeGreaterThan(0)
    for (const token of used) expect(sheet, token).toContain(`${token}:`)
    expect(sheet).toMatch(/\.app-dark\{[^}]*--p-primary-color:#2dd4bf;/i)
  })

  it('covers every part of the component library that the UI imports', () => {
    const imported = new Set(
      sources(uiRoot).flatMap((file) => [...readFileSync(file, 'utf8').matchAll(/from '(primevue\/[a-z]+)'/g)].map((m) => m[1])),
    )
    imported.delete('primevue/config')
    expect([...imported].sort()).toEqual(Object.keys(THEMED_LIBRARY_PARTS).sort())
  })
})
