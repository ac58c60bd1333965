// Whether the page that a component lives in is the one shown. The page cache keeps left pages alive,
// and with them what they teleported to the body (their dialogs): a dialog shows only while its page
// does, and comes back, as it was, when the page is opened again.
import { onActivated, onDeactivated, ref, type Ref } from 'vue'

/** True while the calling component's page is shown; always true outside the page cache. */
export function usePageShown(): Ref<boolean> {
  const shown = ref(true)
  onActivated(() => (shown.value = true))
  onDeactivated(() => (shown.value = false))
  return shown
}
