// Whether the page runs inside the desktop or mobile shell: true once the shell has injected its bridge
// object. Kept apart from the reactive platform state so the service modules can ask without it.

export function isNativeShell(): boolean {
  return typeof window !== 'undefined' && window.__zemlor != null
}
