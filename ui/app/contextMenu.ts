// The browser's own context menu is suppressed except where the user edits text.

/** True when a right-click on `target` should keep the browser's menu (text fields and editable content). */
export function keepsNativeContextMenu(target: EventTarget | null): boolean {
  let node = target instanceof Node ? target : null
  if (node && !(node instanceof Element)) node = node.parentElement
  for (let el = node as Element | null; el; el = el.parentElement) {
    const tag = el.tagName
    if (tag === 'INPUT' || tag === 'TEXTAREA') return true
    if (el.getAttribute('contenteditable') === 'true') return true
  }
  return false
}

/** Installs the document-wide suppression; returns the function that removes it. */
export function suppressContextMenu(doc: Document = document): () => void {
  const handler = (e: Event) => {
    if (!keepsNativeContextMenu(e.target)) e.preventDefault()
  }
  doc.addEventListener('contextmenu', handler)
  return () => doc.removeEventListener('contextmenu', handler)
}
