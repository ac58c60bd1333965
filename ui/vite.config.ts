import type { Plugin } from 'vite'
import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'
import { themeStyleSheet } from './scripts/themeStyleSheet.ts'

// The icon font's style sheet offers the font in five formats. WebKitGTK reads WOFF2, so only that one is
// kept: the other four (the SVG one alone 334 KB) would be bundled into the program for nothing.
function iconFontWoff2Only(): Plugin {
  return {
    name: 'icon-font-woff2-only',
    enforce: 'pre',
    transform(code, id) {
      if (!id.replace(/\?.*$/, '').endsWith('/primeicons/primeicons.css')) return null
      const face = /@font-face\s*\{[^}]*\}/
      if (!face.test(code)) throw new Error('primeicons.css has no @font-face rule to reduce')
      return code.replace(
        face,
        `@font-face {
    font-family: "primeicons";
    font-display: block;
    src: url("./fonts/primeicons.woff2") format("woff2");
    font-weight: normal;
    font-style: normal;
}`,
      )
    },
  }
}

export default defineConfig({
  plugins: [vue(), iconFontWoff2Only(), themeStyleSheet()],
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
  },
  test: {
    // Each file still gets a worker of its own, and so its own modules and DOM. A thread starts in about
    // half the time a child process takes, which is most of a file's cost on two cores. Files that use no
    // DOM say `@vitest-environment node` at their top and skip building one. The vm pools, faster still,
    // made some files' results depend on the files run before them in the same worker.
    pool: 'threads',
    environment: 'happy-dom',
    setupFiles: ['./app/testing/setup.ts'],
    include: ['**/*.test.ts'],
    exclude: ['node_modules/**', 'dist/**'],
    restoreMocks: true,
  },
})
