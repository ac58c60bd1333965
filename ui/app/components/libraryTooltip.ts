// The one part of the component library the UI uses, its tooltip, with the library's configuration (told
// it has no theme: the theme is a style sheet built with the UI). Loaded on first use (lazyTooltip.ts).
import type { App, Directive } from 'vue'
import PrimeVue from 'primevue/config'
import Tooltip from 'primevue/tooltip'

/** Installs the library on `app` and gives its tooltip directive. */
export function installLibraryTooltip(app: App): Directive<HTMLElement, unknown> {
  app.use(PrimeVue, { theme: 'none' })
  return Tooltip as Directive<HTMLElement, unknown>
}
