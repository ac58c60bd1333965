// The component library's theme as a static style sheet, built from the preset (app/theme.ts) once, when
// the UI is built. Left to the page, the library resolves every token of the preset in JavaScript and
// writes the result into <style> elements: that held the page's one thread for 0.4-0.5 s on a busy
// machine, on every start. The page imports `virtual:theme.css` and tells the library it has no theme
// ('none'), so it builds nothing.
//
// With no theme the library styles none of its parts by itself: a part the UI starts to use (a component
// or a directive) must be added to THEMED_LIBRARY_PARTS, whose test holds the list to the UI's imports.
import type { Plugin } from 'vite'
import { themeOptions, themePreset } from '../app/theme.ts'

/** The library's parts the UI imports, each with the module of its theme's style. */
export const THEMED_LIBRARY_PARTS: Record<string, string> = {
  'primevue/tooltip': 'primevue/tooltip/style',
}

interface StyleOptions {
  name: string
  document: Document
}

/** The library's style objects, as far as they are used here. */
interface LibraryStyle {
  name: string
  load(css: string | undefined, options: StyleOptions): unknown
  loadStyle(options: StyleOptions, style: string | undefined): unknown
  getCommonTheme(): { primitive?: { css?: string }; semantic?: { css?: string }; global?: { css?: string }; style?: string }
  getComponentTheme(): { css?: string; style?: string }
  getDirectiveTheme(): { css?: string; style?: string }
}

/**
 * The theme's rules as the library writes them into the page: its own loaders, called in the order its
 * components call them, write into a document of their own here instead of the page's.
 */
export async function buildThemeStyleSheet(): Promise<string> {
  const { Window } = await import('happy-dom')
  const { Theme } = await import('@primeuix/styled')
  const base = (await import('@primevue/core/base/style')).default as unknown as LibraryStyle
  const parts = await Promise.all(
    Object.values(THEMED_LIBRARY_PARTS).map(async (module) => (await import(/* @vite-ignore */ module)).default as LibraryStyle),
  )
  const window = new Window()
  const document = window.document as unknown as Document
  try {
    Theme.setTheme({ preset: themePreset, options: themeOptions })
    // Once for all parts: the tokens, and the rules every part relies on.
    const common = base.getCommonTheme()
    base.load(common.primitive?.css, { name: 'primitive-variables', document })
    base.load(common.semantic?.css, { name: 'semantic-variables', document })
    base.load(common.global?.css, { name: 'global-variables', document })
    base.loadStyle({ name: 'global-style', document }, common.style)
    // Each part: its own tokens and rules.
    for (const part of parts) {
      const { css, style } = part.name.endsWith('-directive') ? part.getDirectiveTheme() : part.getComponentTheme()
      part.load(css, { name: `${part.name}-variables`, document })
      part.loadStyle({ name: `${part.name}-style`, document }, style)
    }
    const rules = [...document.head.querySelectorAll('style')].map((element) => element.textContent ?? '')
    if (rules.length < 4 + 2 * parts.length || rules.some((text) => !text))
      throw new Error('the component library wrote fewer theme rules than it writes into the page')
    return rules.join('\n')
  } finally {
    await window.happyDOM.close()
  }
}

const ID = 'virtual:theme.css'
// Vite's style pipeline takes a module for a style sheet by the ending of its id.
const RESOLVED = '\0virtual:theme.css'

export function themeStyleSheet(): Plugin {
  return {
    name: 'theme-style-sheet',
    resolveId: (id) => (id === ID ? RESOLVED : null),
    load: (id) => (id === RESOLVED ? buildThemeStyleSheet() : null),
  }
}
