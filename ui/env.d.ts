/// <reference types="vite/client" />

declare module '*.vue' {
  import type { DefineComponent } from 'vue'
  const component: DefineComponent<object, object, unknown>
  export default component
}

/** The component library's theme, built from app/theme.ts with the UI (scripts/themeStyleSheet.ts). */
declare module 'virtual:theme.css' {}

interface ImportMetaEnv {
  /** Development override of the service origin (for a local stand-in service). */
  readonly VITE_API_ORIGIN?: string
}
