import { readFileSync, readdirSync } from 'node:fs'
import { join, relative } from 'node:path'
import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'

// Test files that replace modules (vi.mock) or re-import them need a fresh module graph each; every
// other file shares one, which saves most of the run's set-up time (a new DOM and a new import of Vue,
// PrimeVue and the frame per file). The list is read from the files themselves, so a new test that
// mocks a module is isolated without anyone remembering to say so.
const root = import.meta.dirname
function testFiles(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    if (e.name === 'node_modules' || e.name === 'dist' || e.name.startsWith('.')) return []
    const path = join(dir, e.name)
    if (e.isDirectory()) return testFiles(path)
    return e.name.endsWith('.test.ts') ? [relative(root, path)] : []
  })
}
const needsIsolation = /\bvi\.(mock|doMock|unmock|resetModules)\(/
const isolated = testFiles(root).filter((f) => needsIsolation.test(readFileSync(join(root, f), 'utf8')))

export default defineConfig({
  plugins: [vue()],
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
  },
  test: {
    environment: 'happy-dom',
    setupFiles: ['./app/testing/setup.ts'],
    exclude: ['node_modules/**', 'dist/**'],
    restoreMocks: true,
    projects: [
      { extends: true, test: { name: 'isolated', include: isolated, isolate: true } },
      { extends: true, test: { name: 'shared', include: ['**/*.test.ts'], exclude: ['node_modules/**', 'dist/**', ...isolated], isolate: false } },
    ],
  },
})
