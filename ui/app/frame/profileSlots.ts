// The profile page's place for the assistant's access panel, which the agent area fills: the page shows
// its tab in the desktop application once a panel is set. The panel reports texts with a `flash` event.
import { markRaw, shallowRef, type Component } from 'vue'

export const agentAccessPanel = shallowRef<Component | null>(null)

export function setAgentAccessPanel(component: Component | null): void {
  agentAccessPanel.value = component === null ? null : markRaw(component)
}
