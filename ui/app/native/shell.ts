// Shared by the service modules: whether the shell is there, without importing the reactive platform state.

export function inShell(): boolean {
  return typeof window !== 'undefined' && window.__zemlor != null
}
